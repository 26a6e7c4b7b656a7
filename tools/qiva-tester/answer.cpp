/*
 * Builds the JSON document and the ok flag for one service answer: reply_answer handles a reply
 * with code 0, and error_answer handles an error reply or a transport refusal. Both start from
 * head, which writes the service, instance, method and ok keys. reply_answer then judges the
 * result record by its Answer_kind. It reads the record's "result" and "status" bytes through
 * byte_member and names them with core_result_name and routine_status_name.
 */
#include "tools/qiva-tester/answer.h"

#include <cstdint>
#include <stdexcept>

#include "diag/common/routine_status.h"

namespace qiva::tester {
namespace {

Json head(const Call_site& site, bool ok) {
    Json document = Json::object();
    document["service"] = site.service_id;
    document["instance"] = site.instance;
    document["method"] = site.method;
    document["ok"] = ok;
    return document;
}

Json error_json(const Error_info& error) {
    Json object = Json::object();
    object["name"] = error.name;
    // An Error_info without a code still writes "code", as null, so every error object has the
    // key.
    object["code"] = error.code ? Json(*error.code) : Json(nullptr);
    if (!error.data.is_null()) {
        object["data"] = error.data;
    }
    return object;
}

Json named(const std::string& name, std::uint8_t code) {
    Json object = Json::object();
    object["name"] = name;
    object["code"] = code;
    return object;
}

// A byte member of a result record; a record without it is a reply the tester cannot judge.
std::uint8_t byte_member(const Json& result, const char* member) {
    const auto found = result.find(member);
    // A member that is missing, is not an unsigned number, or is above 255 throws instead of being
    // clamped; {"result": 256} throws.
    if (found == result.end() || !found->is_number_unsigned() || found->get<unsigned>() > 0xFF) {
        throw std::logic_error(std::string("result record has no byte member '") + member + "'");
    }
    return found->get<std::uint8_t>();
}

std::string routine_status_name(std::uint8_t status) {
    switch (status) {
        case zet::services::diag::routine_succeeded:
            return "succeeded";
        case zet::services::diag::routine_failed:
            return "failed";
        default:
            return unknown_error_name;
    }
}

}  // namespace

Answer reply_answer(const Call_site& site, Answer_kind kind, Json result) {
    // A plain reply is positive whatever its record holds, and the record is never read.
    if (kind == Answer_kind::plain) {
        Json document = head(site, true);
        document["result"] = std::move(result);
        return {true, std::move(document)};
    }
    const std::uint8_t core_result = byte_member(result, "result");
    bool ok = core_result == 0;
    Json status;
    // For routine results the routine status replaces the core-result verdict: status succeeded
    // with core result 5 is positive, yet the core result is still required and still named below.
    if (kind == Answer_kind::routine_results) {
        const std::uint8_t routine_status = byte_member(result, "status");
        ok = routine_status == zet::services::diag::routine_succeeded;
        status = named(routine_status_name(routine_status), routine_status);
    }
    Json document = head(site, ok);
    document["result"] = std::move(result);
    if (!status.is_null()) {
        document["routine_status"] = std::move(status);
    }
    document["core_result"] = named(core_result_name(core_result), core_result);
    // The error names the core result byte even when a routine result failed only by its status.
    if (!ok) {
        document["error"] = named(core_result_name(core_result), core_result);
    }
    return {ok, std::move(document)};
}

Answer error_answer(const Call_site& site, const Error_info& error) {
    Json document = head(site, false);
    document["error"] = error_json(error);
    return {false, std::move(document)};
}

}  // namespace qiva::tester
