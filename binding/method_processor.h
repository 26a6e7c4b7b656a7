// The method processors: they decide on which threads a skeleton's requests run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "binding/method_call_processing_mode.h"
#include "platform/com/method_processor_interface.h"
#include "platform/com/static_thread_pool.h"
#include "platform/com/strand.h"
#include "platform/com/thread_pool_view.h"

namespace ac::com::cpp_binding::skeleton {

class Method_processor : private Method_processor_interface {
public:
    ~Method_processor() override = default;
    std::uint8_t mode() const override = 0;
    void renew() override = 0;
    void post(Task task) override = 0;

    // The dispatcher's view of the processor.
    Method_processor_interface& as_interface() noexcept { return *this; }
    // Hands ownership to the dispatcher, which takes the platform's interface.
    static std::unique_ptr<Method_processor_interface> to_interface(
        std::unique_ptr<Method_processor> processor) noexcept {
        return std::unique_ptr<Method_processor_interface>(processor.release());
    }

protected:
    Method_processor() = default;
};

namespace detail {

class Noop_method_processor final : public Method_processor {
public:
    std::uint8_t mode() const override { return 0; }
    void renew() override {}
    void post(Task /*task*/) override {}
};

class Parallel_method_processor final : public Method_processor {
public:
    explicit Parallel_method_processor(std::shared_ptr<static_thread_pool> pool);
    std::uint8_t mode() const override { return 1; }
    void renew() override;
    void post(Task task) override;

private:
    std::shared_ptr<static_thread_pool> pool_;
    std::mutex context_mutex_;  // guards view_ (posts race with renew)
    std::unique_ptr<Thread_pool_view> view_;
};

class Sequential_method_processor final : public Method_processor {
public:
    explicit Sequential_method_processor(std::shared_ptr<static_thread_pool> pool);
    ~Sequential_method_processor() override;
    std::uint8_t mode() const override { return 2; }
    void renew() override;
    void post(Task task) override;
    // Stops the current strand at once (what destroying the processor does first).
    void stop_strand();

private:
    std::shared_ptr<static_thread_pool> pool_;
    std::mutex context_mutex_;  // guards strand_ (posts race with renew)
    std::unique_ptr<Strand> strand_;
};

}  // namespace detail

// The processor for a mode on the runtime's shared pool; unknown modes get the no-op one.
std::unique_ptr<Method_processor> make_method_processor(Method_call_processing_mode mode,
                                                        std::shared_ptr<static_thread_pool> pool);

}  // namespace ac::com::cpp_binding::skeleton
