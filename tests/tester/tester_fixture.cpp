/*
 * Holds the fixture code shared by the tester tests. Shared_text is a streambuf that appends every
 * write under a mutex and wakes threads waiting for a piece of text. Tester_test::run calls
 * run_tester synchronously with string streams and returns its exit code and both outputs.
 * Offered_services builds three interface implementations and ten diagnostic adapters over the
 * shared fake core, offers each one, then offers one monitor skeleton per monitor instance.
 */
#include "tests/tester/tester_fixture.h"

#include "tests/diag/adapter_harness.h"
#include "tools/qiva-tester/watch_table.h"

namespace qiva::tester::testing {

std::string Shared_text::text() const {
    std::lock_guard<std::mutex> lock(text_mutex_);
    return text_;
}

bool Shared_text::wait_for(const std::string& part, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(text_mutex_);
    // The predicate is evaluated under the lock, so a write that lands before the wait begins is
    // still seen; the result is false only if the part is still absent at the time-out.
    return grown_.wait_for(lock, timeout, [&] { return text_.find(part) != std::string::npos; });
}

// Routes a single character through xsputn, so every write uses one path for locking and
// notification.
Shared_text::int_type Shared_text::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const char one = traits_type::to_char_type(c);
        xsputn(&one, 1);
    }
    // not_eof reports success for any input, including eof.
    return traits_type::not_eof(c);
}

std::streamsize Shared_text::xsputn(const char* data, std::streamsize count) {
    {
        std::lock_guard<std::mutex> lock(text_mutex_);
        text_.append(data, static_cast<std::size_t>(count));
    }
    // Waiters are notified after the lock is released, so a woken waiter can take the lock at
    // once.
    grown_.notify_all();
    return count;
}

Run_result Tester_test::run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    // Called with null stop and last pointers, the run has no outside stop request and ends on its
    // own.
    const int exit_code = run_tester(args, {out, err, nullptr, nullptr});
    return {exit_code, out.str(), err.str()};
}

Offered_services::Offered_services() {
    diag_ = std::make_unique<interfaces::diagservices::DiagServices_impl>("1", core_);
    type_ids_ = std::make_unique<interfaces::typeidaccess::Typeidaccess_impl>("1", core_);
    appl_ = std::make_unique<interfaces::applservices::ApplServices_impl>("1", core_);
    diag_->OfferService();
    type_ids_->OfferService();
    appl_->OfferService();
    using diag::testing::Adapter;
    for (const Adapter adapter :
         {Adapter::handle_dlc, Adapter::check_verification_hash, Adapter::identity_hash,
          Adapter::pss_hash, Adapter::state, Adapter::debug, Adapter::vin,
          Adapter::training_counter, Adapter::missing_keys, Adapter::key_list}) {
        adapters_.push_back(diag::testing::make_adapter(adapter, "1", core_));
        adapters_.back()->OfferService();
    }
    for (const std::string& instance : monitor_instances()) {
        monitors_.push_back(std::make_unique<ac::dm::dem::DiagnosticMonitorSkeleton_impl>(
            instance, ac::com::cpp_binding::Method_call_processing_mode::parallel));
        monitors_.back()->OfferService();
    }
}

// Offers are withdrawn in reverse order of offering.
Offered_services::~Offered_services() {
    for (auto& adapter : adapters_) {
        adapter->StopOfferService();
    }
    appl_->StopOfferService();
    type_ids_->StopOfferService();
    diag_->StopOfferService();
}

}  // namespace qiva::tester::testing
