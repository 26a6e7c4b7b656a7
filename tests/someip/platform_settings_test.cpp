// The runtime's SOME/IP transport as the platform's settings describe it: created with the
// runtime, refused with one clear line for a setting or a port it cannot use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/com/component_singleton.h"
#include "platform/someip/someip_transport.h"
#include "tests/someip/transport_fixture.h"
#include "tests/support/case_name.h"

namespace qiva::someip::testing {
namespace {

// Sets the two variables for one test and puts the previous values back.
class Scoped_settings {
public:
    Scoped_settings(const char* address, const char* port) {
        save("QIVA_PLATFORM_ADDRESS", address_);
        save("QIVA_PLATFORM_SOMEIP_PORT", port_);
        ::setenv("QIVA_PLATFORM_ADDRESS", address, 1);
        ::setenv("QIVA_PLATFORM_SOMEIP_PORT", port, 1);
    }
    ~Scoped_settings() {
        restore("QIVA_PLATFORM_ADDRESS", address_);
        restore("QIVA_PLATFORM_SOMEIP_PORT", port_);
    }
    Scoped_settings(const Scoped_settings&) = delete;
    Scoped_settings& operator=(const Scoped_settings&) = delete;

private:
    static void save(const char* name, std::optional<std::string>& value) {
        if (const char* current = std::getenv(name)) {
            value = current;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> address_;
    std::optional<std::string> port_;
};

Someip_transport* someip_of(ac::com::runtime::Component_singleton& runtime) {
    for (ac::com::Consumer_transport* transport : runtime.consumer_transports()) {
        if (auto* someip = dynamic_cast<Someip_transport*>(transport)) {
            return someip;
        }
    }
    return nullptr;
}

TEST(Platform_transport, TheRuntimeStartsWithItAndUnitTestRuntimesWithout) {
    const Scoped_settings settings("127.0.0.1", "0");
    {
        ac::com::runtime::Component_singleton runtime(false, "");
        Someip_transport* transport = someip_of(runtime);
        ASSERT_NE(transport, nullptr);
        EXPECT_NE(transport->port(), 0);
    }
    ac::com::runtime::Component_singleton in_process(
        false, "", ac::com::runtime::Transport_setup::in_process_only);
    EXPECT_EQ(someip_of(in_process), nullptr);
}

struct Refusal_case {
    const char* name;
    const char* address;
    const char* port;
    const char* says;  // part of the one line
};

class Platform_setting : public ::testing::TestWithParam<Refusal_case> {};

TEST_P(Platform_setting, ThatCannotBeUsedStopsTheRuntimeWithOneLine) {
    const Refusal_case& row = GetParam();
    const Scoped_settings settings(row.address, row.port);
    try {
        ac::com::runtime::Component_singleton runtime(false, "");
        ADD_FAILURE() << "the runtime was created";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    // Nothing was left behind: a runtime can be created again.
    EXPECT_FALSE(ac::com::runtime::Component_singleton::exists());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Platform_setting,
    ::testing::Values(
        Refusal_case{"PortNotANumber", "127.0.0.1", "30501x", "QIVA_PLATFORM_SOMEIP_PORT"},
        Refusal_case{"PortTooLarge", "127.0.0.1", "65536", "QIVA_PLATFORM_SOMEIP_PORT"},
        Refusal_case{"AddressNotIpv4", "localhost", "0", "\"localhost\" is not an IPv4 address"},
        // Not an address of this host.
        Refusal_case{"AddressElsewhere", "192.0.2.1", "0", "cannot bind 192.0.2.1:0/tcp"}),
    qiva::testing::Case_name());

TEST(Platform_transport, APortThatIsTakenIsNamed) {
    auto pool = std::make_shared<ac::com::static_thread_pool>(1);
    const Someip_transport first(local_settings(), [pool] { return pool; });
    Transport_settings same = local_settings();
    same.port = first.port();
    try {
        const Someip_transport second(same, [pool] { return pool; });
        ADD_FAILURE() << "a second transport bound the same port";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "SOME/IP: cannot bind 127.0.0.1:" + std::to_string(first.port()) +
                      "/tcp: Address already in use");
    }
}

TEST(Platform_transport, AServiceWithoutDeploymentStaysInItsProcess) {
    auto pool = std::make_shared<ac::com::static_thread_pool>(1);
    Someip_transport transport(local_settings(), [pool] { return pool; });
    Fake_provider undeployed{"qiva::test::Undeployed", "1", pool};
    EXPECT_NO_THROW(transport.offer(undeployed));
    transport.stop_offer(undeployed);
}

}  // namespace
}  // namespace qiva::someip::testing
