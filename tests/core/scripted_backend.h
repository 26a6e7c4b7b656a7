// A TEE backend for core tests: forwards to the simulated trusted application, counts and
// records every command, and lets a test answer chosen commands itself (forced results).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tee/ta_protocol.h"
#include "tee/tee_backend.h"

namespace qiva::core::testing {

// Command ids of the trusted application, as the tests name them.
using namespace tee::protocol::command;

struct Recorded_command {
    std::uint32_t command;
    std::uint32_t param_types;
    TEEC_Value values[4];  // the value parameters as sent (zero for memrefs)
};

// Answers a command instead of the trusted application when it returns a result.
using Command_override =
    std::function<std::optional<TEEC_Result>(std::uint32_t command, TEEC_Operation& operation)>;

class Scripted_backend : public tee::Backend {
public:
    explicit Scripted_backend(std::unique_ptr<tee::Backend> inner);

    TEEC_Result open_session(const TEEC_UUID& destination, std::uint32_t login_method,
                             TEEC_Operation& operation, std::uint32_t& session_id,
                             std::uint32_t& origin) override;
    void close_session(std::uint32_t session_id) override;
    TEEC_Result invoke_command(std::uint32_t session_id, std::uint32_t command_id,
                               TEEC_Operation& operation, std::uint32_t& origin) override;

    // Session opens fail with TEEC_ERROR_COMMUNICATION while set.
    void fail_open(bool fail);
    void set_override(Command_override override_fn);
    // Job commands answer this job code without reaching the trusted application.
    void force_job_code(std::uint32_t command, std::uint8_t job_code);

    std::size_t open_attempts() const;
    std::size_t count(std::uint32_t command) const;
    std::size_t total_commands() const;
    std::vector<Recorded_command> commands() const;
    void clear_record();

    TEEC_UUID last_uuid() const;
    std::uint32_t last_login() const;
    TEEC_Value last_open_value() const;

private:
    std::unique_ptr<tee::Backend> inner_;
    mutable std::mutex record_mutex_;
    bool fail_open_ = false;
    std::size_t open_attempts_ = 0;
    TEEC_UUID last_uuid_{};
    std::uint32_t last_login_ = 0xFFFFFFFF;
    TEEC_Value last_open_value_{};
    Command_override override_;
    std::vector<Recorded_command> commands_;
};

}  // namespace qiva::core::testing
