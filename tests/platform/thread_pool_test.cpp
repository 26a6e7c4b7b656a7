#include <chrono>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/com/static_thread_pool.h"
#include "platform/log/log_capture.h"

namespace {

using namespace std::chrono_literals;

// A job that throws must cost neither its worker nor the process; the failure is logged.
TEST(Thread_pool, AThrowingJobIsLoggedAndTheWorkersGoOn) {
    ara::log::Log_capture capture;
    ac::com::static_thread_pool pool(1);
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(pool.post([] { throw 7; }));
    std::promise<void> ran;
    ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(capture.contains("thread pool: a job failed: boom"));
    EXPECT_TRUE(capture.contains("thread pool: a job failed with an unknown exception"));
}

}  // namespace
