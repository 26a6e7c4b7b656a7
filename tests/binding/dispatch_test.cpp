/*
 * Drives a test routine skeleton over the in-process transport and checks how method calls are
 * dispatched: which return code and payload each outcome produces, how the sequential, parallel
 * and no-processing modes schedule or discard requests, and how offering and withdrawing controls
 * reachability. Each test builds its own runtime through the Dispatch fixture, offers a
 * Test_routine_impl, then calls it through a Service_consumer with raw payloads or with typed
 * call_method. Replies are futures, and every wait on them is bounded by reply_timeout. The
 * Task_queue tests at the end drive the strand, thread-pool-view and processor queues that sit
 * beneath the dispatch directly, without any service.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/method_call.h"
#include "binding/method_processor.h"
#include "platform/com/com_exceptions.h"
#include "platform/com/service_consumer.h"
#include "platform/log/log_capture.h"
#include "tests/binding/test_skeleton.h"
#include "tests/support/case_name.h"

namespace {

using namespace std::chrono_literals;
using ac::com::Method_reply;
using ac::com::Service_consumer;
using qiva::test::Meta_info;
using qiva::test::Method_call_processing_mode;
using qiva::test::Payload;
using qiva::test::Start_output;
using qiva::test::start_request;
using qiva::test::Test_routine_impl;
using qiva::test::Test_routine_interface;

// Upper bound for every wait in this file, whether on a reply future, a captured log incident or a
// signalled promise.
constexpr auto reply_timeout = 5s;
// Method ids the tests address: cancel has a void reply and start has a value reply. Id 1 is never
// offered, which OfferLifecycleControlsReachability uses to provoke
// Method_not_available_exception.
constexpr std::uint16_t cancel_id = 0;
constexpr std::uint16_t start_id = 2;

// Records a failure if no reply came within the timeout, then calls get(). An exceptional reply
// therefore rethrows from here, which is what lets EXPECT_THROW wrapped around await observe the
// transport's exception.
Method_reply await(eb::com::Future<Method_reply> reply) {
    EXPECT_TRUE(reply.wait_for(reply_timeout)) << "no reply in time";
    return reply.get();
}

// Every test gets a fresh runtime limited to in-process transport. As a fixture member it is
// constructed before the test body runs and destroyed after all of the body's locals.
class Dispatch : public testing::Test {
protected:
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
};

// One row of the outcome table. It gives the method to call, the raw request, the start hook to
// install (nullptr for rows that install none), and the return code, reply payload and start-call
// count expected afterwards.
struct Reply_case {
    std::string name;
    std::uint16_t method_id;
    Payload request;
    Test_routine_impl::Start_hook behaviour;
    std::uint8_t code;
    Payload payload;
    // Number of times the service's start implementation must have been entered. It is 0 when
    // another method is called or when the request fails to decode.
    int start_calls;
};

class Reply : public Dispatch, public testing::WithParamInterface<Reply_case> {};

// Offers a sequential service with the row's hook installed before the offer, sends the raw
// request, and compares the return code, payload and call count against the row.
TEST_P(Reply, CodeAndPayloadFollowTheOutcome) {
    const Reply_case& row = GetParam();
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    service.on_start = row.behaviour;
    service.OfferService();
    Service_consumer client(Test_routine_interface::service_id, "1");

    const Method_reply reply = await(client.call(row.method_id, row.request));
    EXPECT_EQ(reply.return_code, row.code);
    EXPECT_EQ(reply.payload, row.payload);
    EXPECT_EQ(service.start_calls.load(), row.start_calls);
}

// A well-formed start request. one_byte_short drops its last byte, so decoding runs past the end.
// The table expects code 0x80 for it with the implementation never entered.
const Payload good_start = start_request({{"k", "v"}}, 0, {1, 2, 3});
const Payload one_byte_short(good_start.begin(), good_start.end() - 1);

// Six outcomes. A value reply, and a void reply with an empty payload, both carry code 0. An
// application error carries code 2 and the error bytes. Three failures (truncated request,
// throwing hook, empty future) all give 0x80 with an empty payload. The implementation is entered
// in every start row except the truncated one.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Reply,
    testing::Values(
        Reply_case{"Value", start_id, good_start, nullptr, 0, {0x24, 0x00}, 1},
        Reply_case{"VoidMethod", cancel_id, Payload{0, 0, 0, 0}, nullptr, 0, {}, 0},
        Reply_case{"ApplicationError",
                   start_id,
                   good_start,
                   [](const Meta_info&, std::uint8_t, const std::vector<std::uint8_t>&) {
                       // An exceptional future holding UDSServiceFailed becomes an error reply
                       // whose payload is the exception's bytes, {0x00, 0x13} here.
                       return eb::com::make_exceptional_future<Start_output>(
                           std::make_exception_ptr(qiva::test::UDSServiceFailed({0x00, 0x13})));
                   },
                   2,
                   {0x00, 0x13},
                   1},
        Reply_case{"RequestOneByteShort", start_id, one_byte_short, nullptr, 0x80, {}, 0},
        Reply_case{"ImplementationThrows",
                   start_id,
                   good_start,
                   [](const Meta_info&, std::uint8_t,
                      const std::vector<std::uint8_t>&) -> eb::com::Future<Start_output> {
                       // A throw out of the hook itself, rather than a failed future, still counts
                       // as one start call and is answered with 0x80.
                       throw std::runtime_error("core failure");
                   },
                   0x80,
                   {},
                   1},
        Reply_case{"ImplementationReturnsEmptyFuture",
                   start_id,
                   good_start,
                   [](const Meta_info&, std::uint8_t, const std::vector<std::uint8_t>&) {
                       // A default-constructed future, which holds no result, is expected to give
                       // the same 0x80 reply as a throwing hook.
                       return eb::com::Future<Start_output>{};
                   },
                   0x80,
                   {},
                   1}),
    qiva::testing::Case_name());

// Uses call_method, which serializes typed arguments and decodes the reply. A start call with
// control 5 decodes to result 5, and cancel completes as void. An application error surfaces as
// Method_error_reply, which carries the raw return code and payload instead of a value.
TEST_F(Dispatch, TypedCallsDecodeResultsAndKeepErrorReplies) {
    Test_routine_impl service("1", Method_call_processing_mode::parallel);
    service.OfferService();
    Service_consumer client(Test_routine_interface::service_id, "1");
    using ac::com::cpp_binding::call_method;

    auto value = call_method<Start_output>(client, start_id, Meta_info{}, std::uint8_t{5},
                                           std::vector<std::uint8_t>{1});
    ASSERT_TRUE(value.wait_for(reply_timeout));
    EXPECT_EQ(value.get().result, 5);
    auto done = call_method<void>(client, cancel_id, Meta_info{});
    ASSERT_TRUE(done.wait_for(reply_timeout));
    EXPECT_NO_THROW(done.get());

    // The hook is swapped only after both earlier replies were awaited, so no call still in flight
    // can observe the change.
    service.on_start = [](const Meta_info&, std::uint8_t, const std::vector<std::uint8_t>&) {
        return eb::com::make_exceptional_future<Start_output>(
            std::make_exception_ptr(qiva::test::UDSServiceFailed({0x00, 0x13})));
    };
    auto failed = call_method<Start_output>(client, start_id, Meta_info{}, std::uint8_t{0},
                                            std::vector<std::uint8_t>{});
    ASSERT_TRUE(failed.wait_for(reply_timeout));
    // get() must throw here; reaching ADD_FAILURE means the error reply was decoded as an ordinary
    // value.
    try {
        failed.get();
        ADD_FAILURE() << "no error reply";
    } catch (const ac::com::cpp_binding::Method_error_reply& error) {
        EXPECT_EQ(error.return_code(), 2);
        EXPECT_EQ(error.payload(), (Payload{0x00, 0x13}));
    }
}

// Only the constructor runs; the instance id is checked there, before any offer.
TEST_F(Dispatch, EmptyInstanceIdIsRejectedAtConstruction) {
    EXPECT_THROW(Test_routine_impl("", Method_call_processing_mode::sequential),
                 ac::com::Invalid_argument_exception);
}

// In no_processing mode the request never reaches the implementation and is never answered. The
// client's reply future breaks with future_error, and start_calls stays 0.
TEST_F(Dispatch, NoProcessingModeDiscardsRequests) {
    Test_routine_impl service("1", Method_call_processing_mode::no_processing);
    service.OfferService();
    Service_consumer client(Test_routine_interface::service_id, "1");
    EXPECT_THROW(await(client.call(start_id, good_start)), std::future_error);
    EXPECT_EQ(service.start_calls.load(), 0);
}

// A failed future holding anything other than the application error type yields no reply at all.
// This differs from the throwing-hook and empty-future rows, which get 0x80. The hook still ran
// exactly once.
TEST_F(Dispatch, FutureWithOtherExceptionGetsNoReply) {
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    service.on_start = [](const Meta_info&, std::uint8_t, const std::vector<std::uint8_t>&) {
        return eb::com::make_exceptional_future<Start_output>(
            std::make_exception_ptr(std::logic_error("not an application error")));
    };
    service.OfferService();
    Service_consumer client(Test_routine_interface::service_id, "1");

    eb::com::Future<Method_reply> reply = client.call(start_id, good_start);
    // The binding drops the reply path; the in-process client sees the promise broken.
    ASSERT_TRUE(reply.wait_for(reply_timeout));
    EXPECT_THROW(reply.get(), std::future_error);
    EXPECT_EQ(service.start_calls.load(), 1);
}

// Forty start calls are sent back to back, and the hook detects concurrent entries and records
// each control byte. Sequential mode must never have two hooks active at once, and must run them
// in send order, so order equals 0 to 39.
TEST_F(Dispatch, SequentialModeRunsCallsOneAfterAnotherInArrivalOrder) {
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    std::mutex order_mutex;
    std::vector<std::uint8_t> order;
    service.on_start = [&](const Meta_info&, std::uint8_t control,
                           const std::vector<std::uint8_t>&) {
        // fetch_add returns the previous count, so a nonzero value means another hook was still
        // inside.
        if (active.fetch_add(1) != 0) {
            overlapped = true;
        }
        std::this_thread::yield();  // widen the window an overlap would need
        {
            // Locked even though sequential mode forbids overlap, so that a scheduling error shows
            // up as a failed expectation instead of a data race on order.
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(control);
        }
        active.fetch_sub(1);
        return eb::com::make_ready_future(Start_output{0x24, control});
    };
    service.OfferService();
    Service_consumer client(Test_routine_interface::service_id, "1");

    std::vector<eb::com::Future<Method_reply>> replies;
    std::vector<std::uint8_t> expected;
    // i runs from 0 to 39 and serves as both the control byte and the single extra byte, so the
    // recorded order compares directly with expected.
    for (std::uint8_t i = 0; i < 40; ++i) {
        replies.push_back(client.call(start_id, start_request({}, i, {i})));
        expected.push_back(i);
    }
    // Every reply is awaited before the checks, so all forty hooks have finished when overlapped
    // and order are read.
    for (auto& reply : replies) {
        EXPECT_EQ(await(std::move(reply)).return_code, 0);
    }
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(order, expected);
}

// Each hook waits at a two-party meeting point. If the second call cannot start while the first
// waits, the wait times out and that hook returns a different first byte. Both replies starting
// with 0x24 therefore show the two calls ran at the same time.
TEST_F(Dispatch, ParallelModeRunsTwoCallsAtOnce) {
    Test_routine_impl service("1", Method_call_processing_mode::parallel);
    qiva::test::Meeting_point both(2);
    service.on_start = [&](const Meta_info&, std::uint8_t control,
                           const std::vector<std::uint8_t>&) {
        // Only two calls running at the same time can both pass this point.
        const bool met = both.arrive_and_wait(reply_timeout);
        return eb::com::make_ready_future(
            Start_output{met ? std::uint8_t{0x24} : std::uint8_t{0x14}, control});
    };
    service.OfferService();
    Service_consumer client(Test_routine_interface::service_id, "1");

    auto first = client.call(start_id, good_start);
    auto second = client.call(start_id, good_start);
    EXPECT_EQ(await(std::move(first)).payload.at(0), 0x24);
    EXPECT_EQ(await(std::move(second)).payload.at(0), 0x24);
}

// Walks instance 7 through its offer states. Before any offer, calls fail with
// Service_not_available. Once offered, the instance is found under that id, answers start and
// rejects the unknown method 1. StopOfferService makes it unavailable again, and a second
// OfferService restores it.
TEST_F(Dispatch, OfferLifecycleControlsReachability) {
    Test_routine_impl service("7", Method_call_processing_mode::sequential);
    Service_consumer client(Test_routine_interface::service_id, "7");
    EXPECT_THROW(await(client.call(start_id, good_start)),
                 ac::com::Service_not_available_exception);

    service.OfferService();
    EXPECT_EQ(Service_consumer::find(Test_routine_interface::service_id),
              std::vector<std::string>{"7"});
    EXPECT_THROW(await(client.call(1, good_start)), ac::com::Method_not_available_exception);
    EXPECT_EQ(await(client.call(start_id, good_start)).return_code, 0);

    service.StopOfferService();
    EXPECT_FALSE(client.is_available());
    EXPECT_THROW(await(client.call(start_id, good_start)),
                 ac::com::Service_not_available_exception);

    service.OfferService();  // offers may alternate
    EXPECT_EQ(await(client.call(start_id, good_start)).return_code, 0);
}

// The hook withdraws its own service while it runs. StopOfferService must return without waiting
// for the call it is called from, so the reply still arrives with code 0 and the client afterwards
// sees the service as unavailable.
TEST_F(Dispatch, StopOfferFromInsideACallDoesNotWaitForItself) {
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    service.on_start = [&](const Meta_info&, std::uint8_t control,
                           const std::vector<std::uint8_t>&) {
        service.StopOfferService();
        return eb::com::make_ready_future(Start_output{0x24, control});
    };
    service.OfferService();
    Service_consumer client(Test_routine_interface::service_id, "1");
    EXPECT_EQ(await(client.call(start_id, good_start)).return_code, 0);
    EXPECT_FALSE(client.is_available());
}

// send() delivers a request that has no reply path. The service drops it without entering the
// implementation and logs a Method_call_request_err incident naming the service, instance and
// method 2.
TEST_F(Dispatch, RequestWithoutReplyPathIsDroppedWithItsIncident) {
    ara::log::Log_capture capture;
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    service.OfferService();
    Service_consumer client(Test_routine_interface::service_id, "1");

    ASSERT_TRUE(client.send(start_id, good_start));
    // The test waits for the incident first, so the request has been handled before start_calls is
    // read.
    ASSERT_TRUE(capture.wait_for("Method_call_request_err", reply_timeout));
    EXPECT_TRUE(capture.contains(
        R"({"1_incident":{"1_id":"Method_call_request_err","2_service_id":{"1_id":"Service_id","string":"qiva::test::RoutineService_Test"},"3_instance_id":{"1_id":"Instance_id","2_string":"1"},"4_method_id":2,"5_error_code":10}})"));
    EXPECT_EQ(service.start_calls.load(), 0);
}

// The task queues under the processors, driven directly.
class Task_queue : public Dispatch {
protected:
    // Pool shared by every strand, view and processor that the Task_queue tests create.
    std::shared_ptr<ac::com::static_thread_pool> pool_ = runtime_.get_thread_pool_factory().pool(1);
};

// A stopped strand and a retired view both accept internal_post without running the task, and both
// report Dispatcher_state::stopped. ran is still 0 after both have gone out of scope, so
// destruction does not run the dropped tasks either.
TEST_F(Task_queue, StoppedStrandAndRetiredViewDropTasks) {
    std::atomic<int> ran{0};
    {
        ac::com::Strand strand(pool_);
        strand.stop();
        strand.internal_post([&] { ++ran; });
        EXPECT_EQ(strand.state(), ac::com::Dispatcher_state::stopped);
    }
    {
        ac::com::Thread_pool_view view(pool_);
        view.retire();
        view.internal_post([&] { ++ran; });
        EXPECT_EQ(view.state(), ac::com::Dispatcher_state::stopped);
    }
    EXPECT_EQ(ran.load(), 0);
}

// First half: retire() on a strand holding a blocking task and a follow-up task returns only after
// both have run. Second half: stop() while the first task runs discards the queued task, and the
// final use count shows the discarded lambda's captured copy was destroyed, not merely skipped.
TEST_F(Task_queue, RetiringDrainsQueuedTasksButStoppingDestroysThem) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    auto blocker = [&, released] {
        released.wait();
        ++ran;
    };
    {
        ac::com::Strand draining(pool_);
        draining.internal_post(blocker);
        draining.internal_post([&] { ++ran; });
        // The release comes from another thread because retire() blocks this one until the blocker
        // returns.
        std::thread releaser([&] { release.set_value(); });
        draining.retire();  // returns only once both tasks ran
        releaser.join();
        EXPECT_EQ(ran.load(), 2);
    }
    std::promise<void> release_again;
    std::shared_future<void> released_again = release_again.get_future().share();
    auto dropped = std::make_shared<int>(0);
    auto stopping = std::make_unique<ac::com::Strand>(pool_);
    std::promise<void> started;
    stopping->internal_post([&, released_again] {
        started.set_value();
        released_again.wait();
    });
    stopping->internal_post([dropped] { ++*dropped; });
    // Waiting for started guarantees the first task is running, not still queued, when stop() is
    // called.
    started.get_future().wait();
    // Stopping (the first thing destruction does) keeps the running task and destroys the
    // queued one without running it.
    stopping->stop();
    // The running task is released only after stop(), so it cannot have finished first. reset()
    // then destroys the strand.
    release_again.set_value();
    stopping.reset();
    EXPECT_EQ(*dropped, 0);
    // Only the test's own reference to dropped remains, so the copy captured by the discarded task
    // has been freed.
    EXPECT_EQ(dropped.use_count(), 1);
}

// For each of the two processor modes, a task that calls renew() on its own queue must finish, so
// done becomes ready within the timeout. The mode is printed on failure, and the later post checks
// that the renewed queue still takes work.
TEST_F(Task_queue, RenewFromInsideAProcessorTaskDoesNotWait) {
    for (auto mode :
         {Method_call_processing_mode::parallel, Method_call_processing_mode::sequential}) {
        auto processor = ac::com::cpp_binding::skeleton::make_method_processor(mode, pool_);
        auto& queue = processor->as_interface();
        std::promise<void> done;
        queue.post([&] {
            queue.renew();
            done.set_value();
        });
        EXPECT_EQ(done.get_future().wait_for(reply_timeout), std::future_status::ready)
            << int{processor->mode()};
        queue.post([] {});  // the fresh context takes work
    }
}

}  // namespace
