// One answer of a service as the tester reports it. The JSON document is the stable form
// (README "qiva-tester"); the human form is rendered from it.
//
//   {"service": S, "instance": I, "method": M, "ok": true, "result": {...}}
//   {"service": S, "instance": I, "method": M, "ok": false,
//    "error": {"name": N, "code": C[, "data": {...}]}}
//
// Routine results and data-identifier reads also name their bytes: "routine_status" (routine
// results only) and "core_result", each {"name", "code"}; when they make the answer negative
// the document carries both "result" and "error".
#pragma once

#include <string>

#include "tools/qiva-tester/error_names.h"
#include "tools/qiva-tester/value_json.h"

namespace qiva::tester {

struct Call_site {
    std::string service_id;
    std::string instance;
    std::string method;
};

// How a positive reply is judged.
enum class Answer_kind {
    plain,                 // a reply is a positive answer
    routine_results,       // negative unless the routine status says it succeeded
    data_identifier_read,  // negative unless the core result is 0
};

struct Answer {
    bool ok;
    Json document;
};

// A reply with code 0 and its decoded result record (an empty object for no result).
Answer reply_answer(const Call_site& site, Answer_kind kind, Json result);
// An error reply, or a refusal by the transport.
Answer error_answer(const Call_site& site, const Error_info& error);

}  // namespace qiva::tester
