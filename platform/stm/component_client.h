// State-management notification client of the development platform. A component registers
// on a local control socket; `qiva-stm request <component> <state>` sends a state-change
// request, the component's callback runs on the library's thread and confirms with a result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ara::stm {

class ComponentClient;

using StateCallback = std::function<void(const ComponentClient& client, unsigned int request,
                                         const std::string& state)>;

class ComponentClient {
public:
    virtual ~ComponentClient() = default;
    // Reports the outcome of a request: 0 changed, 1 already there or not allowed, 2 unknown.
    virtual void ConfirmComponentState(unsigned int request, const std::string& state,
                                       std::uint8_t result) const = 0;
    virtual const std::string& component() const noexcept = 0;
};

// Registers `component` on the control socket (QIVA_PLATFORM_STM_SOCKET, default
// /tmp/qiva/stm.sock) and starts the thread that delivers requests to `callback`.
// Throws std::runtime_error ("state-management socket PATH is in use by another process")
// while another client listens there, std::system_error when the socket cannot be set up.
std::unique_ptr<ComponentClient> createComponentClient(const std::string& component,
                                                       StateCallback callback);

// Path of the control socket as the platform resolves it.
std::string control_socket_path();

}  // namespace ara::stm
