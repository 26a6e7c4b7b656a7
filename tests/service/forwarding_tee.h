// A trusted application that passes everything to a real one; a test overrides the commands
// it wants to script or hold.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "tee/tee_backend.h"

namespace qiva::service::testing {

class Forwarding_tee : public qiva::tee::Backend {
public:
    explicit Forwarding_tee(std::unique_ptr<qiva::tee::Backend> real) : real_(std::move(real)) {}

    TEEC_Result open_session(const TEEC_UUID& uuid, std::uint32_t login, TEEC_Operation& op,
                             std::uint32_t& id, std::uint32_t& origin) override {
        return real_->open_session(uuid, login, op, id, origin);
    }
    void close_session(std::uint32_t id) override { real_->close_session(id); }
    TEEC_Result invoke_command(std::uint32_t id, std::uint32_t command, TEEC_Operation& op,
                               std::uint32_t& origin) override {
        return real_->invoke_command(id, command, op, origin);
    }

private:
    std::unique_ptr<qiva::tee::Backend> real_;
};

}  // namespace qiva::service::testing
