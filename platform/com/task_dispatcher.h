// Something that runs tasks on the runtime's threads: a strand or a thread-pool view.
#pragma once

#include <cstdint>
#include <functional>

namespace ac::com {

using Task = std::function<void()>;

// States shared by strands and views. A dispatcher accepts tasks until it is stopped.
enum class Dispatcher_state : std::uint8_t { running = 0, draining = 1, stopped = 2 };

class Task_dispatcher {
public:
    virtual ~Task_dispatcher() = default;
    // True when called from a thread that currently runs a task of this dispatcher.
    virtual bool running_in_this_thread() const = 0;

protected:
    Task_dispatcher() = default;
    Task_dispatcher(const Task_dispatcher&) = default;
    Task_dispatcher& operator=(const Task_dispatcher&) = default;
};

}  // namespace ac::com
