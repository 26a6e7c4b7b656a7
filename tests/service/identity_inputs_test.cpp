// The vehicle's identities reaching the core: the identification string file, looked up under
// the platform's file root, and the VINs of the immobilizer's `info` values, with the
// immobilizer offered in-process by a test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/qiva_api.h"
#include "interfaces/immobilizer/immobilizer.h"
#include "platform/com/component_singleton.h"
#include "platform/log/com_logger.h"
#include "platform/log/log_capture.h"
#include "service/qiva_service.h"
#include "tee/in_process_backend.h"
#include "tee/tee_backend.h"
#include "tests/service/peer_sides.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using qiva::service::testing::info_element;
using qiva::service::testing::Recording_lib;
using zet::services::immobilizer::Immobilizer;
using Info = Immobilizer::Info;

// Both VINs are seventeen characters long and differ only in the last one, so the order in which
// they are announced shows in the recorded list.
constexpr const char* kVinA = "WVWZZZ1JZXW000001";
constexpr const char* kVinB = "WVWZZZ1JZXW000002";

// Each fixture calls this in its constructor body, which runs after the fixture's members have
// been built, so the logging set-up comes after their construction.
void use_daemon_logging() {
    ara::log::InitLogging("QIVA", "qiva daemon", ara::log::LogLevel::kDebug,
                          ara::log::LogMode::kRemote, "");
}

// One file scenario: the test name, the bytes written to the file, and every text the announcement
// is expected to log, in order.
struct Pexor_case {
    const char* name;
    std::optional<std::string> content;  // no file when absent
    // Compared with EXPECT_EQ against all captured texts, so an extra or missing line fails the
    // case.
    std::vector<std::string> logged;
};

// A core that runs, over the in-process trusted application, as the daemon's does once
// started.
class Running_core {
public:
    // Member order carries the set-up: store_ and then tee_ are built before this body calls
    // qiva_init, and the destructor body calls qiva_deinit before tee_ and store_ are destroyed.
    Running_core() { qiva_init(); }
    ~Running_core() { qiva_deinit(); }
    // A copy would run qiva_deinit a second time when it is destroyed.
    Running_core(const Running_core&) = delete;
    Running_core& operator=(const Running_core&) = delete;

private:
    // Declared before tee_, whose initializer takes a file from it.
    qiva::testing::Temp_dir store_ = qiva::testing::Temp_dir::in_memory();
    qiva::tee::Scoped_backend tee_{qiva::tee::make_in_process_backend(store_.file("ta"))};
};

class PexorIdFile : public ::testing::TestWithParam<Pexor_case> {
protected:
    PexorIdFile() {
        use_daemon_logging();
        ::setenv("QIVA_PLATFORM_FS_ROOT", root_.path().c_str(), 1);
    }
    // Unset here, before root_ is destroyed, so a later test does not look files up under a
    // directory that is gone.
    ~PexorIdFile() override { ::unsetenv("QIVA_PLATFORM_FS_ROOT"); }

    // The environment variable is set only after this and every other member has been built, and
    // before the test body calls announce_pexor_id.
    qiva::testing::Temp_dir root_;
    Running_core core_;
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    Lib_qiva lib_;
    // Declared after lib_ and runtime_, which are therefore built before it and destroyed after
    // it.
    qiva::service::Qiva_service service_{lib_, "1"};
};

// A case with content writes those exact bytes, while a case without content leaves the file
// absent, which makes the open fail.
TEST_P(PexorIdFile, AnnouncesExactlyTwentyThreeBytes) {
    if (GetParam().content) {
        // mkdir -p creates the nested directories in one call; system returns 0 on success.
        ASSERT_EQ(std::system(("mkdir -p " + root_.path() + "/data/target/zt_ids").c_str()), 0);
        // Binary mode keeps the newline as one byte, so the newline case reads 23 + 1 = 24. The
        // temporary stream is closed at the end of the statement, before the announcement reads
        // the file.
        std::ofstream(root_.file("data/target/zt_ids/pexor_string.bin"), std::ios::binary)
            << *GetParam().content;
    }
    // Started after the file is written, so only what the announcement logs is compared.
    ara::log::Log_capture capture;
    service_.announce_pexor_id(qiva::service::kPexorIdPath);
    EXPECT_EQ(capture.texts(), GetParam().logged);
}

// The path as it appears in the log, without the root_ prefix under which the test writes the
// file.
const std::string kPath = "/data/target/zt_ids/pexor_string.bin";
// 9 letters + 10 digits + 4 letters = 23 characters, the only length the announcement accepts.
const std::string kPexorId = "QIVAPEXOR0123456789ABCD";

// substr(1) gives 22 characters, an appended newline gives 24, the empty string gives 0, and
// nullopt gives a missing file; only the exact 23-character case is announced.
INSTANTIATE_TEST_SUITE_P(
    Files, PexorIdFile,
    ::testing::Values(
        Pexor_case{"TwentyThreeBytes",
                   kPexorId,
                   {"Read file " + kPath + " successfully: " + kPexorId,
                    "Announced PEXOR_ID " + kPexorId + " successfully."}},
        Pexor_case{"TwentyTwoBytes",
                   kPexorId.substr(1),
                   {"Reading file " + kPath + " failed. Unexpectedly read 22 chars."}},
        Pexor_case{"TwentyThreeAndANewline",
                   kPexorId + "\n",
                   {"Reading file " + kPath + " failed. Unexpectedly read 24 chars."}},
        Pexor_case{"Empty",
                   std::string(),
                   {"Reading file " + kPath + " failed. Unexpectedly read 0 chars."}},
        Pexor_case{"Missing", std::nullopt, {"Opening file " + kPath + " failed."}}),
    qiva::testing::Case_name());

// The immobilizer as a test offers it, and the client searching for it.
class ImmobilizerClient : public ::testing::Test {
protected:
    // Raises the binding logger to kInfo for the fixture's lifetime; the destructor sets it back
    // to kWarn.
    ImmobilizerClient() {
        use_daemon_logging();
        ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kInfo);
        // Gives the notifications field an empty value before offer() can offer the service.
        immobilizer_.notifications.Update({});
    }
    // The destructor body runs before any member is destroyed, so the search stops while
    // immobilizer_ and lib_ still exist.
    ~ImmobilizerClient() override {
        client_.stop_find_service();
        ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kWarn);
    }

    // The info field is updated before OfferService, so the offered service already holds the
    // case's value.
    void offer(const Info& info) {
        immobilizer_.info.Update(info);
        immobilizer_.OfferService();
    }

    // The first member, so it is built before the core, runtime and service, and destroyed after
    // all of them.
    ara::log::Log_capture capture_;
    Running_core core_;
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    Recording_lib lib_;
    zet::services::immobilizer::skeleton::ImmobilizerSkeleton immobilizer_{
        "1", ac::com::cpp_binding::Method_call_processing_mode::sequential};
    qiva::service::Immobilizer_client client_{lib_};
};

// announced lists the VINs expected at the facade, in order; last_logged is the text the test
// waits for before it checks them.
struct Info_case {
    const char* name;
    Info info;
    std::vector<std::string> announced;
    const char* last_logged;  // the client's last message for this value
};

class InfoValues : public ImmobilizerClient, public ::testing::WithParamInterface<Info_case> {};

// After the message about the last element has arrived, vins() is read once. Because elements are
// handled in element order, as the TwoVins and AbsentThenPresent cases check, every earlier
// announcement has been recorded by then.
TEST_P(InfoValues, AnnounceEachSeventeenCharacterVinInElementOrder) {
    offer(GetParam().info);
    client_.start_find_service();
    ASSERT_TRUE(capture_.wait_for(GetParam().last_logged, 10s));
    EXPECT_EQ(lib_.vins(), GetParam().announced);
}

// 16 and 18 characters are one below and one above the required 17 and announce nothing. An absent
// VIN is logged as null and skipped, while a later element in the same value is still announced.
INSTANTIATE_TEST_SUITE_P(
    Values, InfoValues,
    ::testing::Values(Info_case{"TwoVins",
                                {info_element(kVinA), info_element(kVinB)},
                                {kVinA, kVinB},
                                "Immobilizer_client: announce_vin(WVWZZZ1JZXW000002) result=0"},
                      Info_case{"SixteenCharacters",
                                {info_element("WVWZZZ1JZXW00000")},
                                {},
                                "Immobilizer_client: VIN received with incorrect length=16"},
                      Info_case{"EighteenCharacters",
                                {info_element("WVWZZZ1JZXW0000011")},
                                {},
                                "Immobilizer_client: VIN received with incorrect length=18"},
                      Info_case{"AbsentThenPresent",
                                {info_element(std::nullopt), info_element(kVinA)},
                                {kVinA},
                                "Immobilizer_client: announce_vin(WVWZZZ1JZXW000001) result=0"},
                      Info_case{"Absent",
                                {info_element(std::nullopt)},
                                {},
                                "Immobilizer_client: received VIN is null."}),
    qiva::testing::Case_name());

// The raw sample goes straight onto the info notifier, bypassing info.Update. After the decode
// error, a normal update must still be announced, so the list ends as exactly A, B.
TEST_F(ImmobilizerClient, ASampleThatCannotBeDecodedIsDroppedAndTheNextStillCounts) {
    offer({info_element(kVinA)});
    client_.start_find_service();
    ASSERT_EQ(lib_.wait_for_vins(1).size(), 1U);
    // Only the VIN member: the first member's search meets the VIN's tag, whose data id is
    // the same, with another wire type.
    ac::com::cpp_binding::Payload only_vin{0, 0, 0, 27, 0, 0, 0, 23, 0x70, 0x00, 0, 0, 0, 17};
    // VIN B's 17 characters follow the header bytes; this undecodable sample must not add B to the
    // list.
    only_vin.insert(only_vin.end(), kVinB, kVinB + 17);
    auto payload = std::make_shared<ac::com::cpp_binding::Payload>(only_vin);
    immobilizer_.port().queue_event(Immobilizer::info_ids.notifier, 0, payload);
    // Waiting for the decode error puts the valid update after the bad sample.
    ASSERT_TRUE(
        capture_.wait_for("\"2_data\":{\"1_string\":\"Invalid source tag wire type\"}", 10s));
    immobilizer_.info.Update({info_element(kVinB)});
    EXPECT_EQ(lib_.wait_for_vins(2), (std::vector<std::string>{kVinA, kVinB}));
}

// A second update with the same VIN is announced again, so announcements are not deduplicated by
// value.
TEST_F(ImmobilizerClient, ARestartedImmobilizerGetsANewProxySubscriptionAndAnnouncement) {
    offer({info_element(kVinA)});
    client_.start_find_service();
    ASSERT_EQ(lib_.wait_for_vins(1).size(), 1U);
    immobilizer_.info.Update({info_element(kVinA)});  // unchanged, announced again
    ASSERT_EQ(lib_.wait_for_vins(2).size(), 2U);

    immobilizer_.StopOfferService();
    // At most 1000 sleeps of 5 ms, about 5 s, for the client to drop its proxy.
    for (int i = 0; i < 1000 && client_.has_proxy(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(client_.has_proxy());
    // The value changes while nothing is offered; after the re-offer, the new proxy's subscription
    // delivers B.
    immobilizer_.info.Update({info_element(kVinB)});
    immobilizer_.OfferService();

    // Three announcements: A twice during the first offer and B once after the re-offer.
    EXPECT_EQ(lib_.wait_for_vins(3), (std::vector<std::string>{kVinA, kVinA, kVinB}));
    // Each count is 2, one for each time the service was offered.
    EXPECT_EQ(capture_.count("\"1_id\":\"Service_proxy_constructed\""), 2U);
    EXPECT_EQ(capture_.count("Immobilizer: subscribing to field info"), 2U);
    EXPECT_EQ(capture_.count("Immobilizer: zet::services::immobilizer::Immobilizer:1@local"), 2U);
}

}  // namespace
