// Everything the tester writes: answers and events on stdout, one JSON document per line with
// --json or a short human form otherwise; notes and errors on stderr, one line each, after
// "qiva-tester: ". Lines from several threads (event subscriptions) never interleave.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "platform/com/service_handle.h"
#include "tools/qiva-tester/answer.h"
#include "tools/qiva-tester/value_json.h"

namespace qiva::tester {

class Printer {
public:
    Printer(std::ostream& out, std::ostream& err, bool json) : out_(out), err_(err), json_(json) {}

    void answer(const Answer& answer);
    // {"service", "instance", "event", "sample"}
    void event(const Json& event);
    // {"services": [{"service", "instance", "endpoint"}, ...]}
    void services(const eb::com::runtime::Service_handle_container& handles);
    void note(const std::string& text);
    void text(const std::string& text);

private:
    std::mutex output_mutex_;  // guards out_ and err_
    std::ostream& out_;
    std::ostream& err_;
    bool json_;
};

// The human form of an answer document (without the final newline).
std::string human_answer(const Json& document);

}  // namespace qiva::tester
