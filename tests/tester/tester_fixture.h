// Runs the tester's entry function in this process against the thirteen services offered on
// the in-process transport over a scripted core, and the four diagnostic monitors.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "binding/skeleton.h"
#include "interfaces/applservices/applservices_impl.h"
#include "interfaces/dem/diagnostic_monitor_impl.h"
#include "interfaces/diagservices/diagservices_impl.h"
#include "interfaces/typeidaccess/typeidaccess_impl.h"
#include "platform/com/component_singleton.h"
#include "tests/interfaces/fake_core.h"
#include "tools/qiva-tester/tester.h"

namespace qiva::tester::testing {

// Text written from any thread, which a test can wait for.
class Shared_text : public std::streambuf {
public:
    std::string text() const;
    // True once the text contains `part`; false after `timeout`.
    bool wait_for(const std::string& part, std::chrono::milliseconds timeout) const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    mutable std::mutex text_mutex_;  // guards text_
    mutable std::condition_variable grown_;
    std::string text_;
};

struct Run_result {
    int exit_code;
    std::string out;
    std::string err;
};

// The runtime and nothing offered.
class Tester_test : public ::testing::Test {
protected:
    // Runs the tester to its end.
    Run_result run(const std::vector<std::string>& args);

    ac::com::runtime::Component_singleton runtime_{
        false, "tester-test", ac::com::runtime::Transport_setup::in_process_only};
};

// The runtime with every service the daemon offers, over a scripted core.
class Offered_services : public Tester_test {
protected:
    Offered_services();
    ~Offered_services() override;

    interfaces::testing::Fake_core core_;
    std::unique_ptr<interfaces::diagservices::DiagServices_impl> diag_;
    std::unique_ptr<interfaces::typeidaccess::Typeidaccess_impl> type_ids_;
    std::unique_ptr<interfaces::applservices::ApplServices_impl> appl_;
    std::vector<std::unique_ptr<ac::com::cpp_binding::skeleton::Skeleton_base>> adapters_;
    std::vector<std::unique_ptr<ac::dm::dem::DiagnosticMonitorSkeleton_impl>> monitors_;
};

}  // namespace qiva::tester::testing
