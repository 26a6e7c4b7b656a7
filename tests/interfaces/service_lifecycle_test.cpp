// The owner offers and withdraws the services; constructing and destroying them must be safe
// in every order the controller may use, also while a call is inside the core.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "interfaces/applservices/applservices_impl.h"
#include "interfaces/diagservices/diagservices_impl.h"
#include "interfaces/typeidaccess/typeidaccess_impl.h"
#include "tests/interfaces/fake_core.h"
#include "tests/interfaces/service_client.h"

namespace qiva::interfaces::testing {
namespace {

using applservices::ApplServices;
using diagservices::DiagServices;
using typeidaccess::TypeIdAccess;

using Lifecycle = Service_test;

// Builds one implementation on a fresh Fake_core and checks that it can be found only between
// OfferService and either StopOfferService or destruction, and that none of these steps calls the
// core.
template <typename Service>
void expect_offered_only_by_owner(const char* service_id, bool withdraw_first) {
    Fake_core core;
    auto service = std::make_unique<Service>("1", core);
    // Construction alone must not offer: find returns no instance before OfferService.
    EXPECT_TRUE(ac::com::Service_consumer::find(service_id).empty()) << "offered by itself";
    service->OfferService();
    EXPECT_EQ(ac::com::Service_consumer::find(service_id),
              std::vector<eb::com::runtime::Instance_id>{"1"});
    if (withdraw_first) {
        service->StopOfferService();
        EXPECT_TRUE(ac::com::Service_consumer::find(service_id).empty());
    }
    // When withdraw_first is false the service is still offered at this point, so the destructor
    // itself has to withdraw it.
    service.reset();
    EXPECT_TRUE(ac::com::Service_consumer::find(service_id).empty());
    EXPECT_EQ(core.calls.load(), 0) << "construction and teardown touch the core";
}

TEST_F(Lifecycle, OfferedOnlyByTheOwnerAndGoneAfterDestruction) {
    // Both teardown orders, for each of the three interfaces.
    for (const bool withdraw_first : {true, false}) {
        SCOPED_TRACE(withdraw_first);
        expect_offered_only_by_owner<diagservices::DiagServices_impl>(DiagServices::service_id,
                                                                      withdraw_first);
        expect_offered_only_by_owner<typeidaccess::Typeidaccess_impl>(TypeIdAccess::service_id,
                                                                      withdraw_first);
        expect_offered_only_by_owner<applservices::ApplServices_impl>(ApplServices::service_id,
                                                                      withdraw_first);
    }
}

// Destroyed without being withdrawn first, while a call waits inside the core: the call ends
// and is answered before the implementation goes.
TEST_F(Lifecycle, DestructionWaitsForTheCallInTheCore) {
    Fake_core core;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Runs inside the core during the call: it signals entry, then blocks until the test releases
    // it.
    core.on_call = [&] {
        entered.set_value();
        released.wait();
    };
    auto service = std::make_unique<diagservices::DiagServices_impl>("1", core);
    service->OfferService();
    Service_client client(DiagServices::service_id);
    eb::com::Future<Method_reply> reply = client.call_async(DiagServices::GetStatus::method_id);
    // Waiting here ensures the call is inside the core before destruction begins.
    entered.get_future().wait();

    // The reset runs on its own thread because it is expected to block until the call ends, and
    // only the test thread can release that call.
    std::thread destroyer([&] { service.reset(); });
    // The logged withdrawal shows the destructor has started while the call is still held in the
    // core.
    ASSERT_TRUE(capture_.wait_for("Stop_offer_service", kReplyTimeout));
    release.set_value();
    destroyer.join();

    // The reply is already set after join, so the call was answered before the implementation went
    // away.
    ASSERT_TRUE(reply.is_ready());
    EXPECT_EQ(reply.get().return_code, 0);
    EXPECT_EQ(core.calls.load(), 1);
}

}  // namespace
}  // namespace qiva::interfaces::testing
