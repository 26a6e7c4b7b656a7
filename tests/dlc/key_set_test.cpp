// Key-set files: every kind of bad input is refused with an error naming the problem, and the
// accepted form is normalised the way the container needs it.
#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/dlc_format.h"
#include "tools/qiva-dlc/dlc_error.h"
#include "tools/qiva-dlc/key_set.h"

namespace qiva::dlc {
namespace {

using nlohmann::json;

// The baseline that parses cleanly; each bad case changes one thing in a fresh copy of it. Entry
// 10 derives from type 3, which is listed before it, and attribute_word 4660 is 0x1234.
json valid_key_set() {
    return json::parse(R"({
        "vin": "WQV0TEST000000017", "counter": 5, "attributes": [1, 2, 3],
        "attribute_word": 4660,
        "entries": [
            {"type_id": 3, "version": 1, "genus": 17, "data": "000102030405060708090a0b0c0d0e0f"},
            {"type_id": 10, "version": 1, "genus": 18, "derive_from": 3}
        ]})");
}

// Returns a reference so the mutating lambdas can edit or replace the entry in place.
json& entry(json& key_set, std::size_t index) {
    return key_set["entries"][index];
}

struct Bad_key_set {
    const char* name;
    std::function<void(json&)> mutate;
    const char* error;
};

// The mutated key set is serialised again so that parse_key_set sees text, as it would from a
// file.
std::string text_of(const Bad_key_set& c) {
    json key_set = valid_key_set();
    c.mutate(key_set);
    return key_set.dump();
}

void PrintTo(const Bad_key_set& c, std::ostream* os) {
    *os << c.name;
}

class Bad_key_set_test : public ::testing::TestWithParam<Bad_key_set> {};

// Acceptance fails the case at once; a refusal must contain the expected phrase and stay on one
// line.
TEST_P(Bad_key_set_test, IsRefusedNamingTheProblem) {
    const Bad_key_set& c = GetParam();
    try {
        parse_key_set(text_of(c), QIVA_DLC_VECTOR_DIR);
        FAIL() << "accepted";
    } catch (const Dlc_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(c.error), std::string::npos) << what;
        // A line break in the message would split a single error across several lines of tool
        // output.
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// Each phrase is only a substring of the full message. NonAsciiVin is 17 bytes (15 ASCII plus a
// two-byte UTF-8 character) and is still refused with "exactly 17". The counter cases together
// bound it to an integer from 1 to 65535.
const Bad_key_set kBadKeySets[] = {
    {"NotAnObject", [](json& j) { j = json::array(); }, "must be a JSON object"},
    {"UnknownField", [](json& j) { j["vni"] = "x"; }, "unknown field 'vni'"},
    {"MissingVin", [](json& j) { j.erase("vin"); }, "missing field 'vin'"},
    {"ShortVin", [](json& j) { j["vin"] = "WQV0TEST00000001"; }, "exactly 17"},
    {"NonAsciiVin", [](json& j) { j["vin"] = "WQV0TEST0000000\xC3\xA4"; }, "exactly 17"},
    {"VinNotString", [](json& j) { j["vin"] = 17; }, "vin must be a string"},
    {"CounterZero", [](json& j) { j["counter"] = 0; }, "counter must be an integer from 1"},
    {"CounterTooLarge", [](json& j) { j["counter"] = 65536; }, "counter must be"},
    {"CounterNegative", [](json& j) { j["counter"] = -1; }, "counter must be"},
    {"CounterFraction", [](json& j) { j["counter"] = 1.5; }, "counter must be"},
    {"TwoAttributes",
     [](json& j) {
         // Only two values where three are required.
         j["attributes"] = {1, 2};
     },
     "array of 3"},
    {"AttributeTooLarge", [](json& j) { j["attributes"][2] = 256; }, "attributes[2]"},
    {"AttributeWordString", [](json& j) { j["attribute_word"] = "1"; }, "attribute_word"},
    {"EntriesNotArray", [](json& j) { j["entries"] = json::object(); }, "entries must be"},
    {"EntryNotObject", [](json& j) { entry(j, 0) = 3; }, "entry 1: must be a JSON object"},
    {"EntryUnknownField", [](json& j) { entry(j, 0)["lenght"] = 1; }, "unknown field 'lenght'"},
    {"EntryWithoutTypeId", [](json& j) { entry(j, 0).erase("type_id"); }, "missing field"},
    {"UnconfiguredTypeId", [](json& j) { entry(j, 0)["type_id"] = 4; }, "not configured"},
    {"VersionZero", [](json& j) { entry(j, 0)["version"] = 0; }, "version must be"},
    {"GenusTooLarge", [](json& j) { entry(j, 0)["genus"] = 256; }, "genus must be"},
    {"DeriveBitInAttributes", [](json& j) { entry(j, 0)["attributes"] = 0x80; }, "bit 7"},
    {"DataAndDerive", [](json& j) { entry(j, 0)["derive_from"] = 1; }, "exactly one of"},
    {"NoData", [](json& j) { entry(j, 0).erase("data"); }, "exactly one of"},
    {"OddHex", [](json& j) { entry(j, 0)["data"] = "abc"; }, "hex digits"},
    {"NotHex", [](json& j) { entry(j, 0)["data"] = "zz"; }, "hex digits"},
    {"EmptyData", [](json& j) { entry(j, 0)["data"] = ""; }, "data is empty"},
    {"MissingDataFile",
     [](json& j) {
         // data is removed first, so the entry still gives exactly one source and the refusal
         // comes from reading the file.
         entry(j, 0).erase("data");
         entry(j, 0)["data_file"] = "no_such_file.der";
     },
     "cannot read data_file"},
    {"EndlessDataFile",
     [](json& j) {
         // /dev/zero never ends, so this passes only if the size limit stops the read instead of
         // reading the whole file first.
         entry(j, 0).erase("data");
         entry(j, 0)["data_file"] = "/dev/zero";
     },
     "data_file '/dev/zero' is larger than"},
    {"WrongKeySize", [](json& j) { entry(j, 0)["data"] = "0001"; }, "must be 16 bytes, got 2"},
    {"EllipticKeySize", [](json& j) { entry(j, 0)["genus"] = 33; }, "must be 32 bytes, got 16"},
    {"RootKeyNotGenus18", [](json& j) { entry(j, 0)["type_id"] = 1; },
     "root key must have genus 18"},
    {"DeriveDataGenus", [](json& j) { entry(j, 1)["genus"] = 2; }, "cannot be derived"},
    {"DeriveRootKey", [](json& j) { entry(j, 1)["type_id"] = 1; }, "root key cannot be derived"},
    {"DeriveFromItself", [](json& j) { entry(j, 1)["derive_from"] = 10; }, "not another"},
    {"DeriveFromUnconfigured", [](json& j) { entry(j, 1)["derive_from"] = 2; }, "not another"},
    {"DeriveFromLaterEntry", [](json& j) { std::swap(entry(j, 0), entry(j, 1)); },
     "must be type id 1 or an entry listed before it"},
    {"DeriveFromAbsentEntry", [](json& j) { entry(j, 1)["derive_from"] = 11; }, "listed before"},
    {"DuplicateTypeId", [](json& j) { entry(j, 1) = entry(j, 0); }, "appears twice"},
    {"EraseNotBool", [](json& j) { j["erase"] = 1; }, "erase must be true or false"},
    {"EraseWithVin", [](json& j) { j["erase"] = true; }, "carries no vin"},
    {"EraseWithCounter",
     [](json& j) {
         // vin is removed first so that the refusal comes from the counter of 5 and not from the
         // vin.
         j.erase("vin");
         j["erase"] = true;
     },
     "counter of an erase container"},
};

INSTANTIATE_TEST_SUITE_P(KeySet, Bad_key_set_test, ::testing::ValuesIn(kBadKeySets),
                         ::qiva::testing::Case_name());

// The second text is well-formed JSON, but 29e999 does not fit in a double and must be refused
// like the truncated text.
TEST(KeySetTest, InvalidJsonIsRefused) {
    EXPECT_THROW(parse_key_set("{\"vin\": ", "."), Dlc_error);
    EXPECT_THROW(parse_key_set(R"({"counter": 29e999})", "."), Dlc_error);
    EXPECT_THROW(load_key_set("/nonexistent/keyset.json"), Dlc_error);
}

// The root key is added last, with 64 hex digits (32 bytes). Parsing must move it to the front,
// keep the other entries in their listed order, and set kDeriveAttribute on the derive entry even
// though its JSON gives no attributes.
TEST(KeySetTest, RootKeyGoesFirstAndDeriveEntriesCarryTheDeriveBit) {
    json key_set = valid_key_set();
    key_set["entries"].push_back(
        {{"type_id", 1}, {"version", 1}, {"genus", 18}, {"data", std::string(64, 'a')}});
    const Key_set parsed = parse_key_set(key_set.dump(), ".");
    ASSERT_EQ(parsed.entries.size(), 3u);
    EXPECT_EQ(parsed.entries[0].type_id, 1);
    EXPECT_EQ(parsed.entries[1].type_id, 3);
    EXPECT_EQ(parsed.entries[2].type_id, 10);
    EXPECT_EQ(parsed.entries[2].attributes, kDeriveAttribute);
    EXPECT_EQ(parsed.entries[2].derive_from, std::optional<std::uint16_t>(3));
}

TEST(KeySetTest, EraseKeySetTakesTheEraseHeader) {
    // Three routes must give the same erase header: the built-in erase set, "erase": true with
    // counter 65535, and an empty entry list with the last argument true. A counter of 65535 is
    // accepted here, while the counter of 5 in EraseWithCounter is refused.
    for (const Key_set& erase :
         {erase_key_set(), parse_key_set(R"({"erase": true, "counter": 65535})", "."),
          parse_key_set(R"({"entries": []})", ".", true)}) {
        EXPECT_TRUE(erase.erase);
        EXPECT_TRUE(is_erase(erase.counter, erase.vin.data()));
        EXPECT_EQ(erase.attributes, (std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(erase.attribute_word, 0xFFFF);
    }
}

}  // namespace
}  // namespace qiva::dlc
