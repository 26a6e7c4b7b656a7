// A trusted application running in-process on a fresh store, reached through the TEEC API.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "tee/in_process_backend.h"
#include "tee/tee_backend.h"
#include "tests/tee/ta_client.h"

namespace qiva::tee::test {

class Ta_fixture : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        client_.reset();
        guard_.reset();
    }

    void start(const std::optional<Bytes>& root_key = std::nullopt) {
        guard_ = std::make_unique<Scoped_backend>(make_in_process_backend(dir_.path(), root_key));
        client_ = std::make_unique<Ta_client>();
        ASSERT_EQ(client_->open_result(), TEEC_SUCCESS);
    }
    /// Ends the trusted application (all sessions) and starts it again on the same store.
    void restart() {
        client_.reset();
        guard_.reset();
        start();
    }

    Ta_client& ta() { return *client_; }

    Temp_dir dir_;
    std::unique_ptr<Scoped_backend> guard_;
    std::unique_ptr<Ta_client> client_;
};

}  // namespace qiva::tee::test
