// Two SOME/IP transports in one process on 127.0.0.1, at ports of the system's choice: a
// server offering a fake instance and a client that knows where it is.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "platform/com/com_exceptions.h"
#include "platform/com/future.h"
#include "platform/com/remote_service.h"
#include "platform/someip/someip_transport.h"
#include "tests/someip/fake_provider.h"

namespace qiva::someip::testing {

inline constexpr const char* echo_service = "qiva::test::Echo";
inline constexpr std::uint16_t echo_someip_service = 0x7001;
inline constexpr const char* absent_service = "qiva::test::Absent";
inline constexpr auto reply_timeout = std::chrono::seconds(5);

// Starts from the standard deployment and adds two services. The echo service is SOME/IP 0x7001
// with instances "1" and "2" mapped to 1 and 2. The absent one is 0x7002 with instance "1", which
// the fixture never offers.
inline Deployment test_deployment() {
    Deployment deployment = Deployment::standard();
    deployment.add({echo_service, echo_someip_service, {{"1", 1}, {"2", 2}}});
    deployment.add({absent_service, 0x7002, {{"1", 1}}});
    return deployment;
}

// Port 0 lets the system choose, so tests read the real port back from the transport.
inline Transport_settings local_settings(Limits limits = {}) {
    Transport_settings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.limits = limits;
    settings.deployment = test_deployment();
    return settings;
}

// How a call ended.
enum class Outcome { reply, service_not_available, method_not_available, refused, none };

struct Call_result {
    Outcome outcome{Outcome::none};
    ac::com::Method_reply reply;
    std::string text;
};

// A future not ready within timeout leaves outcome none. Otherwise get() yields the reply or
// rethrows. The specific com exceptions are caught before std::exception so each maps to its own
// outcome, with the message kept in text.
inline Call_result wait(eb::com::Future<ac::com::Method_reply> future,
                        std::chrono::milliseconds timeout = reply_timeout) {
    Call_result result;
    if (!future.wait_for(timeout)) {
        return result;
    }
    try {
        result.reply = future.get();
        result.outcome = Outcome::reply;
    } catch (const ac::com::Service_not_available_exception& error) {
        result.outcome = Outcome::service_not_available;
        result.text = error.what();
    } catch (const ac::com::Method_not_available_exception& error) {
        result.outcome = Outcome::method_not_available;
        result.text = error.what();
    } catch (const std::exception& error) {
        result.outcome = Outcome::refused;
        result.text = error.what();
    }
    return result;
}

class Transport_pair : public ::testing::Test {
protected:
    // server_ is a unique_ptr so a test can destroy the server early; the destructor then skips
    // stop_offer. pool_ and provider_ are declared before both transports, so they exist when the
    // transports are built and the provider is offered.
    explicit Transport_pair(Limits server_limits = {}, Limits client_limits = {})
        : server_(std::make_unique<Someip_transport>(local_settings(server_limits), pool_getter())),
          client_(local_settings(client_limits), pool_getter()) {
        server_->offer(provider_);
    }
    ~Transport_pair() override {
        if (server_) {
            server_->stop_offer(provider_);
        }
    }

    // Both transports get a getter returning the same shared pool_, which the provider also uses.
    Someip_transport::Pool pool_getter() const {
        return [pool = pool_] { return pool; };
    }
    // Builds a handle for instance "1" at the server's real port directly, with no discovery
    // involved.
    eb::com::runtime::Service_handle echo_handle() {
        return client_.handle_at(echo_service, "1", "127.0.0.1", server_->port());
    }
    std::unique_ptr<ac::com::Remote_service> echo(Protocol protocol = Protocol::tcp) {
        return client_.connect(echo_handle(), protocol);
    }

    std::shared_ptr<ac::com::static_thread_pool> pool_ =
        std::make_shared<ac::com::static_thread_pool>(4);
    Fake_provider provider_{echo_service, "1", pool_};
    std::unique_ptr<Someip_transport> server_;
    Someip_transport client_;
};

}  // namespace qiva::someip::testing
