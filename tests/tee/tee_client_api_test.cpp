// The TEEC layer in front of the backend: argument checks, shared-memory references turned into
// temporary ones, sizes handed back, and the backend seam itself.
#include <gtest/gtest.h>

#include <cstring>

#include "tee/tee_backend.h"
#include "tee/tee_client_api.h"

namespace qiva::tee::test {
namespace {

// Records what reaches it and answers with a forced result; output memrefs get `output`.
class Recording_backend final : public Backend {
public:
    // Copies the operation exactly as it arrives into `last` and always hands back session id 42.
    // The fixture relies on that id being returned, and the invoke test checks that the API
    // forwards it as the session id. The result is whatever `open_result` holds, so one test can
    // make opening fail.
    TEEC_Result open_session(const TEEC_UUID&, std::uint32_t, TEEC_Operation& operation,
                             std::uint32_t& session_id, std::uint32_t& origin) override {
        ++opens;
        last = operation;
        session_id = 42;
        origin = TEEC_ORIGIN_TRUSTED_APP;
        return open_result;
    }
    // Appends each id it is given, so a double close or a close of a never-opened session would
    // show up as an extra entry in `closed`.
    void close_session(std::uint32_t session_id) override { closed.push_back(session_id); }
    // Stores `last` before the loop writes any outputs, so `last` shows the input side of the
    // operation. The tmpref buffers point at caller or shared memory, so the bytes written
    // afterwards still land where the tests can read them.
    TEEC_Result invoke_command(std::uint32_t session_id, std::uint32_t command_id,
                               TEEC_Operation& operation, std::uint32_t& origin) override {
        ++invokes;
        last_session = session_id;
        last_command = command_id;
        last = operation;
        // The packed `paramTypes` holds one nibble per slot. TEEC_PARAM_TYPE_GET picks out slot i,
        // so all four slots are scanned whatever their types.
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t type = TEEC_PARAM_TYPE_GET(operation.paramTypes, i);
            if (type == TEEC_MEMREF_TEMP_OUTPUT || type == TEEC_MEMREF_TEMP_INOUT) {
                // Always writes the three bytes of `output` and reports size 3. The API must copy
                // that size back into the caller's operation, which tests check against the
                // caller's larger buffers (8 bytes, or 8 bytes of a block).
                std::memcpy(operation.params[i].tmpref.buffer, output, sizeof output);
                operation.params[i].tmpref.size = sizeof output;
            }
            if (type == TEEC_VALUE_OUTPUT || type == TEEC_VALUE_INOUT) {
                // Overwrites both value fields with {7, 8}, so a test can see whether value
                // outputs travel back to the caller.
                operation.params[i].value = {7, 8};
            }
        }
        origin = TEEC_ORIGIN_TRUSTED_APP;
        return invoke_result;
    }

    // Tests use these counters to prove that a refused call stopped in the API layer and never
    // reached the backend.
    int opens = 0;
    int invokes = 0;
    std::vector<std::uint32_t> closed;
    std::uint32_t last_session = 0;
    std::uint32_t last_command = 0;
    TEEC_Operation last{};
    TEEC_Result open_result = TEEC_SUCCESS;
    TEEC_Result invoke_result = TEEC_SUCCESS;
    std::uint8_t output[3] = {0xA, 0xB, 0xC};
};

// Each test starts with a fresh Recording_backend installed through Scoped_backend, an initialized
// context and one open session, so `opens` is already 1 when a test body begins.
class TeecApi : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is taken before ownership moves into the guard. It stays usable only
        // while `guard_` keeps the backend installed.
        auto backend = std::make_unique<Recording_backend>();
        fake_ = backend.get();
        guard_ = std::make_unique<Scoped_backend>(std::move(backend));
        ASSERT_EQ(TEEC_InitializeContext(nullptr, &context_), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context_, &session_, &uuid_, TEEC_LOGIN_PUBLIC, nullptr,
                                   nullptr, nullptr),
                  TEEC_SUCCESS);
    }
    // TearDown runs before the fixture's members are destroyed, so `guard_` still holds the fake
    // and the close reaches it. Tests that already closed `session_` rely on a second close being
    // harmless.
    void TearDown() override {
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&context_);
    }

    Recording_backend* fake_ = nullptr;
    std::unique_ptr<Scoped_backend> guard_;
    TEEC_Context context_{};
    TEEC_Session session_{};
    const TEEC_UUID uuid_{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
};

// Each type takes one nibble, with slot 0 lowest. For example MEMREF_TEMP_INPUT (5), NONE (0),
// VALUE_INPUT (1) and VALUE_INOUT (3) pack from the low end into 0x3105.
TEST_F(TeecApi, PacksParameterTypesAsTheCommandTableExpects) {
    EXPECT_EQ(
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_VALUE_INPUT, TEEC_VALUE_INOUT),
        0x3105u);
    EXPECT_EQ(
        TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_OUTPUT),
        0x2062u);
    // Nibble 1 of 0x3365 is 6, which is MEMREF_TEMP_OUTPUT.
    EXPECT_EQ(TEEC_PARAM_TYPE_GET(0x3365u, 1), TEEC_MEMREF_TEMP_OUTPUT);
}

// Every case must be rejected with BAD_PARAMETERS and origin API, and the backend's invoke counter
// must stay at zero.
TEST_F(TeecApi, RefusesBadArgumentsWithoutReachingTheBackend) {
    TEEC_Session closed{};
    TEEC_Operation bad_type{};
    bad_type.paramTypes = 0x0004;  // reserved type
    TEEC_Operation null_input{};
    null_input.paramTypes = TEEC_MEMREF_TEMP_INPUT;
    // Null buffer with a nonzero size: invalid for a temporary input reference.
    null_input.params[0].tmpref = {nullptr, 4};
    TEEC_Operation high_bits{};
    // Bit 16 lies above the 16 bits that hold the four type nibbles.
    high_bits.paramTypes = 0x10000;
    const struct {
        const char* name;
        TEEC_Session* session;
        TEEC_Operation* operation;
    } cases[] = {
        {"null session", nullptr, nullptr},
        {"session never opened", &closed, nullptr},
        {"reserved parameter type", &session_, &bad_type},
        {"null input buffer with a size", &session_, &null_input},
        {"bits above the four types", &session_, &high_bits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t origin = 0;
        EXPECT_EQ(TEEC_InvokeCommand(c.session, 1, c.operation, &origin),
                  TEEC_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(origin, TEEC_ORIGIN_API);
    }
    EXPECT_EQ(fake_->invokes, 0);
    TEEC_Session other{};
    // A null context, then a null UUID. Neither may reach the backend, so `opens` stays at the
    // single open from SetUp.
    EXPECT_EQ(TEEC_OpenSession(nullptr, &other, &uuid_, 0, nullptr, nullptr, nullptr),
              TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(TEEC_OpenSession(&context_, &other, nullptr, 0, nullptr, nullptr, nullptr),
              TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(fake_->opens, 1);
}

// 0x3365 declares slot 0 MEMREF_TEMP_INPUT, slot 1 MEMREF_TEMP_OUTPUT, and slots 2 and 3
// VALUE_INOUT.
TEST_F(TeecApi, ForwardsValuesAndTemporaryReferencesAndHandsResultsBack) {
    std::uint8_t input[2] = {1, 2};
    std::uint8_t out[8] = {};
    TEEC_Operation operation{};
    operation.paramTypes = 0x3365;
    operation.params[0].tmpref = {input, sizeof input};
    operation.params[1].tmpref = {out, sizeof out};
    operation.params[2].value = {1, 2};
    // A forced SHORT_BUFFER shows that output sizes and values are copied back even when the
    // backend reports failure.
    fake_->invoke_result = TEEC_ERROR_SHORT_BUFFER;
    std::uint32_t origin = 0;
    EXPECT_EQ(TEEC_InvokeCommand(&session_, 182, &operation, &origin), TEEC_ERROR_SHORT_BUFFER);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    EXPECT_EQ(fake_->last_session, 42u);
    EXPECT_EQ(fake_->last_command, 182u);
    // The backend sees the caller's own buffer pointer, with no intermediate copy.
    EXPECT_EQ(fake_->last.params[0].tmpref.buffer, input);
    // The size shrinks from 8 to the 3 bytes the backend reported.
    EXPECT_EQ(operation.params[1].tmpref.size, 3u);
    EXPECT_EQ(out[2], 0xC);
    EXPECT_EQ(operation.params[2].value.a, 7u);
    // The API sets `started` to 1 when the call is forwarded.
    EXPECT_EQ(operation.started, 1u);
}

TEST_F(TeecApi, RegisteredMemoryBecomesTemporaryReferences) {
    std::uint8_t block[16] = {};
    TEEC_SharedMemory shared{};
    shared.buffer = block;
    shared.size = sizeof block;
    shared.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_RegisterSharedMemory(&context_, &shared), TEEC_SUCCESS);
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_NONE, TEEC_NONE);
    // The fields are parent, size and offset. For the second reference that is 8 bytes starting at
    // offset 4, which the backend receives as `block + 4` with size 8.
    operation.params[0].memref = {&shared, 0, 0};
    operation.params[1].memref = {&shared, 8, 4};
    ASSERT_EQ(TEEC_InvokeCommand(&session_, 1, &operation, nullptr), TEEC_SUCCESS);
    // A WHOLE reference to a block registered for input and output becomes TEMP_INOUT, and
    // PARTIAL_OUTPUT becomes TEMP_OUTPUT.
    EXPECT_EQ(
        fake_->last.paramTypes,
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE));
    EXPECT_EQ(fake_->last.params[1].tmpref.buffer, block + 4);
    EXPECT_EQ(fake_->last.params[1].tmpref.size, 8u);
    // The fake wrote 0xA straight into the block at offset 4, because the temporary reference
    // points into the registered memory.
    EXPECT_EQ(block[4], 0xA);
    // The memref size reported back is the 3 bytes the backend wrote, not the 8 that were
    // requested.
    EXPECT_EQ(operation.params[1].memref.size, 3u);

    // Out of the block, or a direction the block was not registered for.
    TEEC_SharedMemory input_only = shared;
    input_only.flags = TEEC_MEM_INPUT;
    // Each refused reference replaces slot 1, which is still PARTIAL_OUTPUT. For example, offset 9
    // plus size 8 gives 17, past the 16-byte block. Offset 1 plus SIZE_MAX wraps around and must
    // still be caught. The input-only block cannot take output.
    const struct {
        const char* name;
        TEEC_RegisteredMemoryReference memref;
    } refused[] = {{"past the end", {&shared, 9, 8}},
                   {"offset overflow", {&shared, 1, SIZE_MAX}},
                   {"output into an input block", {&input_only, 0, 4}},
                   {"no parent", {nullptr, 0, 4}}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        operation.params[1].memref = c.memref;
        EXPECT_EQ(TEEC_InvokeCommand(&session_, 1, &operation, nullptr), TEEC_ERROR_BAD_PARAMETERS);
    }
    // Only the first, valid call reached the backend.
    EXPECT_EQ(fake_->invokes, 1);
    TEEC_ReleaseSharedMemory(&shared);
    EXPECT_EQ(shared.buffer, block);  // registered memory stays the caller's
}

// Allocated memory belongs to the API: release clears both `buffer` and `size`, unlike registered
// memory, whose buffer stays set.
TEST_F(TeecApi, AllocatedSharedMemoryIsReleased) {
    TEEC_SharedMemory shared{};
    shared.size = 64;
    shared.flags = TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &shared), TEEC_SUCCESS);
    ASSERT_NE(shared.buffer, nullptr);
    TEEC_ReleaseSharedMemory(&shared);
    EXPECT_EQ(shared.buffer, nullptr);
    EXPECT_EQ(shared.size, 0u);
}

TEST_F(TeecApi, SessionLifecycle) {
    TEEC_Session failed{};
    // The backend's failure code and its TRUSTED_APP origin are passed through to the caller
    // unchanged.
    fake_->open_result = TEEC_ERROR_ACCESS_DENIED;
    std::uint32_t origin = 0;
    EXPECT_EQ(TEEC_OpenSession(&context_, &failed, &uuid_, 0, nullptr, nullptr, &origin),
              TEEC_ERROR_ACCESS_DENIED);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    TEEC_CloseSession(&failed);  // never opened: nothing reaches the backend
    TEEC_CloseSession(&session_);
    TEEC_CloseSession(&session_);  // a second close is harmless
    // Only the session the backend actually opened (id 42) is closed, and only once.
    EXPECT_EQ(fake_->closed, std::vector<std::uint32_t>{42});
    // A closed session is treated like one never opened, so the invoke is refused in the API
    // layer.
    EXPECT_EQ(TEEC_InvokeCommand(&session_, 1, nullptr, nullptr), TEEC_ERROR_BAD_PARAMETERS);
}

// Guards nest: destroying the inner guard reinstalls the backend that the outer guard put in
// place.
TEST(TeecBackendSeam, ScopedBackendPutsThePreviousOneBack) {
    auto outer = std::make_unique<Recording_backend>();
    Backend* outer_address = outer.get();
    Scoped_backend outer_guard(std::move(outer));
    {
        Scoped_backend inner_guard(std::make_unique<Recording_backend>());
        EXPECT_NE(&current_backend(), outer_address);
    }
    EXPECT_EQ(&current_backend(), outer_address);
}

}  // namespace
}  // namespace qiva::tee::test
