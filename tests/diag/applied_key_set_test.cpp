// The adapters over the real core and the simulated trusted application: a container built by
// the container tool library goes in through routine 0xC00A, and every routine and data
// identifier then answers about the key set it carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "core/lib_qiva.h"
#include "core/type_id_config.h"
#include "tests/core/core_fixture.h"
#include "tests/diag/adapter_harness.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace qiva::diag::testing {
namespace {

using Control = std::array<std::uint8_t, 1>;
using Block16 = std::array<std::uint8_t, 16>;

// Every Adapter enumerator. The fixture offers each one over the same core, so any test can call
// any routine or data identifier.
constexpr Adapter all_adapters[] = {
    Adapter::handle_dlc,    Adapter::check_verification_hash,
    Adapter::identity_hash, Adapter::pss_hash,
    Adapter::state,         Adapter::debug,
    Adapter::vin,           Adapter::training_counter,
    Adapter::missing_keys,  Adapter::key_list,
};

// The layout of the 0xC00C and 0xC00D results, with lengths as 4-byte big-endian fields: length 1
// and the status byte, length 1 and the result byte, then length 16 and the hash. The last length
// stays 16 whatever hash is passed.
Bytes hash_record(std::uint8_t status, std::uint8_t result, const Bytes& hash) {
    return concat({{0, 0, 0, 1, status, 0, 0, 0, 1, result, 0, 0, 0, 16}, hash});
}

// Key-list entries of every configured type id at version 1, in configuration order.
Bytes full_key_list() {
    // Each entry is four bytes: the type id big-endian, then version 0x0001. Type id 750 becomes
    // 02 EE 00 01.
    Bytes list;
    for (std::uint16_t type_id : core::kTypeIdTable) {
        list.insert(list.end(), {static_cast<std::uint8_t>(type_id >> 8),
                                 static_cast<std::uint8_t>(type_id & 0xFF), 0x00, 0x01});
    }
    return list;
}

// Walks the list in whole 4-byte entries and keeps the ones whose type id is not named, in their
// order. A trailing piece shorter than four bytes is dropped, because the loop stops once i + 4
// passes the size.
Bytes without_type_ids(Bytes list, std::initializer_list<std::uint16_t> type_ids) {
    Bytes kept;
    for (std::size_t i = 0; i + 4 <= list.size(); i += 4) {
        const auto type_id = static_cast<std::uint16_t>((list[i] << 8) | list[i + 1]);
        if (std::find(type_ids.begin(), type_ids.end(), type_id) == type_ids.end()) {
            kept.insert(kept.end(), list.begin() + static_cast<std::ptrdiff_t>(i),
                        list.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }
    }
    return kept;
}

class Applied_key_set : public core::testing::Core_fixture {
protected:
    // Every adapter is offered over the real facade before the test body runs, so bodies only make
    // calls.
    Applied_key_set() {
        for (Adapter adapter : all_adapters) {
            harness_.offer(adapter, facade_);
        }
    }

    // The default is the payload that carries only the meta-information map, which is what Cancel,
    // Read and RequestResults take.
    Method_reply call(Adapter adapter, std::uint16_t method_id, Payload payload = no_arguments()) {
        return harness_.call(adapter, method_id, std::move(payload));
    }
    // A data identifier replies with return code 0 even when the core failed. The core's result
    // travels inside the payload, so the payload is what tests compare.
    Bytes read(Adapter adapter) {
        const Method_reply reply = call(adapter, read_id);
        EXPECT_EQ(reply.return_code, 0);
        return reply.payload;
    }
    // Start, then the stored outcome.
    Bytes run(Adapter adapter, Payload start) {
        // Start only checks the request and runs the core. The outcome has to be fetched with a
        // separate RequestResults, so a refused Start fails here instead of looking like an empty
        // result.
        EXPECT_EQ(call(adapter, start_id, std::move(start)).return_code, 0);
        const Method_reply results = call(adapter, request_results_id);
        EXPECT_EQ(results.return_code, 0);
        return results.payload;
    }
    Bytes apply_through_routine(const Bytes& container) {
        // Control byte 0, which Start accepts (1 is refused), followed by the container bytes
        // unchanged.
        return run(Adapter::handle_dlc, request(std::uint8_t{0}, container));
    }

    // Declared before harness_, so the harness and its adapters are destroyed first and never
    // outlive the facade they call.
    Lib_qiva facade_;
    Adapter_harness harness_;
};

TEST_F(Applied_key_set, FullContainerIsAppliedAndReadBackThroughTheDataIdentifiers) {
    // Status 0x24 with result 0. This is an ASSERT because every later read depends on the set
    // having been applied.
    ASSERT_EQ(apply_through_routine(build(full_key_set(1))), (Bytes{0x24, 0x00}));

    // The VIN record: length 1 and the result byte, then length 17 and the VIN characters the
    // container carried.
    EXPECT_EQ(read(Adapter::vin),
              concat({{0, 0, 0, 1, 0x00, 0, 0, 0, 17}, bytes_of(core::testing::kVin)}));
    // The result byte, then the counter big-endian, which reads 1 after full_key_set(1) is
    // applied.
    EXPECT_EQ(read(Adapter::training_counter), (Bytes{0x00, 0x00, 0x01}));
    // Result, entry count 28, length 112 = 28 × 4, then the entries in configuration order.
    EXPECT_EQ(read(Adapter::key_list), concat({{0x00, 28, 0, 0, 0, 112}, full_key_list()}));
    // A complete set leaves nothing missing: count 0, length 0 and no entry bytes.
    EXPECT_EQ(read(Adapter::missing_keys), (Bytes{0x00, 0, 0, 0, 0, 0}));
}

TEST_F(Applied_key_set, PartialContainerCountsAsAppliedAndListsTheMissingKeys) {
    // Removes the entries with type ids 750 and 751, so the core receives a set lacking those two.
    dlc::Key_set key_set = full_key_set(2);
    key_set.entries.erase(std::remove_if(key_set.entries.begin(), key_set.entries.end(),
                                         [](const dlc::Key_set_entry& entry) {
                                             return entry.type_id == 750 || entry.type_id == 751;
                                         }),
                          key_set.entries.end());

    // The missing-key result still comes under status 0x24, so the partial set is taken.
    EXPECT_EQ(apply_through_routine(build(key_set)), (Bytes{0x24, QIVA_ERROR_DLC_MISSING_KEY}));
    // Missing-key entries are 2 bytes each, unlike the 4-byte key-list entries: count 2 and length
    // 4, then 0x02EE = 750 and 0x02EF = 751.
    EXPECT_EQ(read(Adapter::missing_keys), (Bytes{0x00, 2, 0, 0, 0, 4, 0x02, 0xEE, 0x02, 0xEF}));
    // The key list drops to 26 entries and 104 bytes. Order is unchanged, only the two removed
    // entries are gone.
    EXPECT_EQ(read(Adapter::key_list),
              concat({{0x00, 26, 0, 0, 0, 104}, without_type_ids(full_key_list(), {750, 751})}));
}

TEST_F(Applied_key_set, DamagedContainerIsAFailedOutcomeAndChangesNothing) {
    Bytes container = build(full_key_set(1));
    // Flipping the lowest bit of the last byte is enough for the core to report an invalid MAC.
    container.back() ^= 0x01;
    EXPECT_EQ(apply_through_routine(container), (Bytes{0x14, QIVA_ERROR_DLC_INVALID_MAC}));
    // The training counter is still 0, which shows the failed container changed nothing.
    EXPECT_EQ(read(Adapter::training_counter), (Bytes{0x00, 0x00, 0x00}));
}

TEST_F(Applied_key_set, HashRoutinesAnswerForTheAppliedSet) {
    const dlc::Key_set key_set = full_key_set(1);
    ASSERT_EQ(apply_through_routine(build(key_set)), (Bytes{0x24, 0x00}));

    Block16 expected{};
    // The reference hash comes from the container tool library, computed over the same key set and
    // root key without going through the core.
    const dlc::Key_set_hash hash = dlc::expected_key_set_hash(key_set, root_key());
    // Copies the hash into the 16-byte block that routine 0xC00B takes.
    std::copy(hash.begin(), hash.end(), expected.begin());
    EXPECT_EQ(run(Adapter::check_verification_hash, request(Control{0}, expected)),
              (Bytes{0x24, 0x00}));
    // Changing a single byte gives the mismatch result, still under status 0x24.
    expected[0] ^= 0xFF;
    EXPECT_EQ(run(Adapter::check_verification_hash, request(Control{0}, expected)),
              (Bytes{0x24, QIVA_ERROR_DLC_VERIFICATION_MISMATCH}));

    Bytes pss(16);
    // The reference PSS hash is read straight from the facade.
    ASSERT_EQ(facade_.GetPssHash(pss.data()), QIVA_OK);
    EXPECT_EQ(run(Adapter::pss_hash, request(std::uint8_t{0})), hash_record(0x24, 0, pss));

    // Without an identification string the core refuses, and the tester sees the fill.
    Block16 challenge{};
    // Any fixed challenge works. The routine's answer and the direct call's answer are compared
    // for the same challenge.
    challenge.fill(0x3C);
    EXPECT_EQ(run(Adapter::identity_hash, request(Control{0}, challenge)),
              hash_record(0x14, QIVA_ERROR_PRECONDITION_NOT_MET, filled(16, 0xFF)));

    // 23 characters, the size the announce call's id parameter is declared with.
    const Bytes pexor_id = bytes_of("PEXOR-ID-0123456789ABCD");
    ASSERT_EQ(facade_.AnnouncePexorID(pexor_id.data()), QIVA_OK);
    Bytes identity(16);
    // The routine has to hand out exactly what a direct call with the same challenge returns.
    ASSERT_EQ(facade_.GetIdentityHash(identity.data(), challenge.data()), QIVA_OK);
    EXPECT_EQ(run(Adapter::identity_hash, request(Control{0}, challenge)),
              hash_record(0x24, 0, identity));
}

// The status routine reorders the fields in its reply: version, format, the three attributes, the
// word big-endian, then the flags byte and a final byte.
TEST_F(Applied_key_set, StateAndDebugRoutinesReportTheCore) {
    ASSERT_EQ(apply_through_routine(build(full_key_set(1))), (Bytes{0x24, 0x00}));

    // Version 1, format 0x30, attributes 1 2 3, word 0x1234, then flags 0x80 (verified set,
    // initial debug mask) and the reserved byte.
    EXPECT_EQ(run(Adapter::state, request(std::uint8_t{0})),
              (Bytes{0x24, 0x00, 0x01, 0x30, 0x01, 0x02, 0x03, 0x12, 0x34, 0x80, 0x00}));

    // Sub-function 0: the debug counter, still 0.
    EXPECT_EQ(run(Adapter::debug, request(std::uint8_t{0}, Bytes{0x00})),
              (Bytes{0x24, 0x00, 0, 0, 0, 2, 0x00, 0x00}));
    // Sub-function 2 is not permitted with the initial mask: the core leaves the length.
    EXPECT_EQ(run(Adapter::debug, request(std::uint8_t{0}, Bytes{0x02})),
              concat({{0x14, QIVA_ERROR_PRECONDITION_NOT_MET, 0, 0, 0, 47}, Bytes(47)}));
}

}  // namespace
}  // namespace qiva::diag::testing
