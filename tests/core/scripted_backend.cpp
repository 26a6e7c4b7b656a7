/*
 * Wraps another tee::Backend so core tests can watch and steer what the core sends to the
 * simulated trusted application. Each session open and each command is first recorded under
 * record_mutex_ and then forwarded to inner_, unless a test has made opens fail or installed a
 * Command_override that answers the command itself. The getters take the same mutex, so a test
 * thread can read counts and records while another thread drives the core.
 */
#include "tests/core/scripted_backend.h"

#include <utility>

namespace qiva::core::testing {

Scripted_backend::Scripted_backend(std::unique_ptr<tee::Backend> inner)
    : inner_(std::move(inner)) {}

// The attempt and its arguments are recorded even when the open is then forced to fail, so
// open_attempts counts failed opens too.
TEEC_Result Scripted_backend::open_session(const TEEC_UUID& destination, std::uint32_t login_method,
                                           TEEC_Operation& operation, std::uint32_t& session_id,
                                           std::uint32_t& origin) {
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        ++open_attempts_;
        last_uuid_ = destination;
        last_login_ = login_method;
        last_open_value_ = operation.params[0].value;
        // A forced failure reports a communication origin and never reaches inner_, so no session
        // id is assigned.
        if (fail_open_) {
            origin = TEEC_ORIGIN_COMMS;
            return TEEC_ERROR_COMMUNICATION;
        }
    }
    // The lock is already released here, so the inner open never runs while record_mutex_ is held.
    return inner_->open_session(destination, login_method, operation, session_id, origin);
}

void Scripted_backend::close_session(std::uint32_t session_id) {
    inner_->close_session(session_id);
}

TEEC_Result Scripted_backend::invoke_command(std::uint32_t session_id, std::uint32_t command_id,
                                             TEEC_Operation& operation, std::uint32_t& origin) {
    // The override is copied under the lock and called after it is released. set_override can then
    // replace it while an earlier copy is still running, and the override can run core code
    // without holding record_mutex_.
    Command_override override_fn;
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        // The record is made before the override decides, so commands answered by an override are
        // counted as well.
        Recorded_command record{command_id, operation.paramTypes, {}};
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t type = TEEC_PARAM_TYPE_GET(operation.paramTypes, i);
            // Only value parameters are copied, relying on the GlobalPlatform value types being
            // the consecutive constants from input to inout. Memref slots keep the zero from the
            // {} initialiser.
            if (type >= TEEC_VALUE_INPUT && type <= TEEC_VALUE_INOUT) {
                record.values[i] = operation.params[i].value;
            }
        }
        commands_.push_back(record);
        override_fn = override_;
    }
    if (override_fn) {
        // std::nullopt falls through to inner_. A forced result is returned as it is, and origin
        // is left untouched.
        if (const std::optional<TEEC_Result> forced = override_fn(command_id, operation)) {
            return *forced;
        }
    }
    return inner_->invoke_command(session_id, command_id, operation, origin);
}

void Scripted_backend::fail_open(bool fail) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    fail_open_ = fail;
}

void Scripted_backend::set_override(Command_override override_fn) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    override_ = std::move(override_fn);
}

// Replaces any override set earlier. The chosen command gets the job code in params[3].value.b and
// TEEC_SUCCESS, and every other command passes through.
void Scripted_backend::force_job_code(std::uint32_t command, std::uint8_t job_code) {
    set_override([command, job_code](std::uint32_t id,
                                     TEEC_Operation& operation) -> std::optional<TEEC_Result> {
        if (id != command) {
            return std::nullopt;
        }
        operation.params[3].value.b = job_code;
        return TEEC_SUCCESS;
    });
}

std::size_t Scripted_backend::open_attempts() const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return open_attempts_;
}

// Counts only commands recorded since the last clear_record.
std::size_t Scripted_backend::count(std::uint32_t command) const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    std::size_t n = 0;
    for (const Recorded_command& record : commands_) {
        n += record.command == command ? 1U : 0U;
    }
    return n;
}

std::size_t Scripted_backend::total_commands() const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return commands_.size();
}

// Returns a copy, so the caller can iterate over it without holding the lock.
std::vector<Recorded_command> Scripted_backend::commands() const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return commands_;
}

// Clears only the command record. open_attempts and the last open values are kept.
void Scripted_backend::clear_record() {
    std::lock_guard<std::mutex> lock(record_mutex_);
    commands_.clear();
}

TEEC_UUID Scripted_backend::last_uuid() const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return last_uuid_;
}

std::uint32_t Scripted_backend::last_login() const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return last_login_;
}

TEEC_Value Scripted_backend::last_open_value() const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return last_open_value_;
}

}  // namespace qiva::core::testing
