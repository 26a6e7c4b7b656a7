/*
 * Tests the state-management control link: decoding of the line protocol's requests and
 * confirmations, and a component client that serves requests the qiva-stm tool sends over the Unix
 * socket named by QIVA_PLATFORM_STM_SOCKET. It also covers what a new client does with a file left
 * at that path, and the tool's exit codes. Each fixture points the variable into a fresh temporary
 * directory before any client is created, so client and tool meet at the same socket.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/stm/component_client.h"
#include "platform/stm/control_protocol.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

namespace {

namespace protocol = ara::stm::protocol;
using qiva::testing::built_program;
using qiva::testing::run_program;
using qiva::testing::Temp_dir;

struct Decode_case {
    const char* name;
    const char* line;
    bool valid;
};

class RequestDecoding : public ::testing::TestWithParam<Decode_case> {};

// Only whether decoding yields a value is checked here; the fields are checked by the confirmation
// round trip below.
TEST_P(RequestDecoding, AcceptsOnlyWellFormedLines) {
    EXPECT_EQ(protocol::decode_request(GetParam().line).has_value(), GetParam().valid);
}

// A request is REQUEST, a non-empty name and a state, with the newline optional. A fourth word, a
// doubled space that leaves the name empty, a tab inside the name, a wrong verb or an empty line
// is refused.
INSTANTIATE_TEST_SUITE_P(Lines, RequestDecoding,
                         ::testing::Values(Decode_case{"Plain", "REQUEST comp kOn\n", true},
                                           Decode_case{"NoNewline", "REQUEST comp kOn", true},
                                           Decode_case{"MissingState", "REQUEST comp\n", false},
                                           Decode_case{"ExtraWord", "REQUEST comp kOn x\n", false},
                                           Decode_case{"WrongVerb", "CONFIRM comp kOn\n", false},
                                           Decode_case{"EmptyName", "REQUEST  kOn\n", false},
                                           Decode_case{"ControlCharacter", "REQUEST co\tmp kOn\n",
                                                       false},
                                           Decode_case{"Empty", "", false}),
                         qiva::testing::Case_name());

// Encodes request 7, state kPrepSD and result 2, then decodes them back. A result of 256 no longer
// fits in a byte, and a non-numeric request id is refused.
TEST(ConfirmationDecoding, RoundTripsAndRejectsResultsAboveAByte) {
    const auto decoded = protocol::decode_confirmation(protocol::encode({7, "kPrepSD", 2}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->request, 7u);
    EXPECT_EQ(decoded->state, "kPrepSD");
    EXPECT_EQ(decoded->result, 2);
    EXPECT_FALSE(protocol::decode_confirmation("CONFIRM 1 kOn 256\n"));
    EXPECT_FALSE(protocol::decode_confirmation("CONFIRM x kOn 0\n"));
}

// The tool talks to a component client over the real socket; the callback confirms with a
// result derived from the state so that each request's answer is recognisable.
class ComponentClientOverSocket : public ::testing::Test {
protected:
    // The callback confirms 0 for kOn and 2 for any other state, so the tool's printed result
    // shows which request was answered. kThrow makes the callback throw instead of confirming.
    void SetUp() override {
        ::setenv("QIVA_PLATFORM_STM_SOCKET", dir.file("stm.sock").c_str(), 1);
        client = ara::stm::createComponentClient(
            "comp", [this](const ara::stm::ComponentClient& c, unsigned int request,
                           const std::string& state) {
                requests.push_back(request);  // only the delivery thread writes
                if (state == "kThrow") {
                    throw std::runtime_error("state table broken");
                }
                c.ConfirmComponentState(request, state, state == "kOn" ? 0 : 2);
            });
    }

    // Runs the built tool as a child process with the fixture's socket path, returning its exit
    // code and captured output.
    qiva::testing::Run_result request(const std::string& component, const std::string& state) {
        return run_program({built_program("tools/qiva-stm/qiva-stm"), "request", component, state},
                           {{"QIVA_PLATFORM_STM_SOCKET", dir.file("stm.sock")}});
    }

    Temp_dir dir;
    std::vector<unsigned int> requests;
    std::unique_ptr<ara::stm::ComponentClient> client;
};

// Requests are numbered from 1 in the order they are delivered: kOn is answered with 0 and kFoo
// with 2.
TEST_F(ComponentClientOverSocket, DeliversRequestsAndReturnsTheConfirmation) {
    const auto first = request("comp", "kOn");
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.output, "0\n");
    const auto second = request("comp", "kFoo");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, "2\n");
    client.reset();  // joins the delivery thread before the vector is read
    EXPECT_EQ(requests, (std::vector<unsigned int>{1, 2}));
}

// The exception's message reaches the tool, which exits with 1. The next request is still served,
// so the delivery thread survived the throw.
TEST_F(ComponentClientOverSocket, ACallbackThatThrowsFailsItsRequestAndDeliveryGoesOn) {
    const auto failed = request("comp", "kThrow");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.output, "qiva-stm: request failed: state table broken\n");
    EXPECT_EQ(request("comp", "kOn").output, "0\n");
}

// A request for a component other than "comp" fails with exit code 1. The reset joins the delivery
// thread, so an empty requests vector proves the callback never ran.
TEST_F(ComponentClientOverSocket, RefusesAnUnknownComponentWithoutCallingBack) {
    const auto result = request("other", "kOn");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "qiva-stm: unknown component other\n");
    client.reset();
    EXPECT_TRUE(requests.empty());
}

// While the first client holds the socket, creating a second one throws runtime_error naming the
// path, and the first client still answers afterwards.
TEST_F(ComponentClientOverSocket, ASecondClientOnTheSameSocketIsRefusedAndTheFirstServesOn) {
    try {
        ara::stm::createComponentClient("comp2", {});
        ADD_FAILURE() << "a second client was created";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "state-management socket " + dir.file("stm.sock") +
                                    " is in use by another process");
    }
    EXPECT_EQ(request("comp", "kOn").output, "0\n");
}

// What a process that died leaves at the socket path, and what a new client makes of it.
class LeftoverAtSocketPath : public ::testing::Test {
protected:
    // Only the variable is set here; each test puts its own leftover at the path before it creates
    // a client.
    void SetUp() override { ::setenv("QIVA_PLATFORM_STM_SOCKET", path.c_str(), 1); }

    Temp_dir dir;
    std::string path = dir.file("stm.sock");
};

TEST_F(LeftoverAtSocketPath, ASocketNobodyListensOnIsTakenOver) {
    {
        // A stream socket bound and then closed leaves a socket file with nothing accepting on it.
        // The client must replace it and serve a request from the tool.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts the path to the size of sun_path and keeps it NUL-terminated.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);  // the file stays, with no listener behind it
    }
    auto client = ara::stm::createComponentClient(
        "comp", [](const ara::stm::ComponentClient& c, unsigned int request,
                   const std::string& state) { c.ConfirmComponentState(request, state, 0); });
    const auto answer =
        run_program({built_program("tools/qiva-stm/qiva-stm"), "request", "comp", "kOn"},
                    {{"QIVA_PLATFORM_STM_SOCKET", path}});
    EXPECT_EQ(answer.output, "0\n");
}

// A regular file at the path makes client creation throw system_error, and the file's content must
// survive unchanged.
TEST_F(LeftoverAtSocketPath, AFileThatIsNoSocketIsLeftAlone) {
    std::ofstream(path) << "not a socket";
    EXPECT_THROW(ara::stm::createComponentClient("comp", {}), std::system_error);
    std::string kept;
    std::getline(std::ifstream(path), kept);
    EXPECT_EQ(kept, "not a socket");
}

// The tool exits with 1 and "cannot reach" when no socket exists, with 2 when the state argument
// is missing, and with 0 for --help.
TEST(QivaStmTool, ReportsAnAbsentComponentAndBadUsage) {
    Temp_dir dir;
    const std::string tool = built_program("tools/qiva-stm/qiva-stm");
    const auto absent = run_program({tool, "request", "comp", "kOn"},
                                    {{"QIVA_PLATFORM_STM_SOCKET", dir.file("none.sock")}});
    EXPECT_EQ(absent.exit_code, 1);
    EXPECT_NE(absent.output.find("cannot reach"), std::string::npos) << absent.output;
    EXPECT_EQ(run_program({tool, "request", "comp"}).exit_code, 2);
    EXPECT_EQ(run_program({tool, "--help"}).exit_code, 0);
}

}  // namespace
