/*
 * Parses and validates a JSON key set into a Key_set. parse_key_set parses the text, rejects
 * unknown fields, settles the erase flag and fills the header through parse_header_fields. It then
 * parses each entry through parse_entry, which reads numbers, attributes and item data with range
 * checks, and order_and_check_entries moves the root key first and checks duplicates, derive order
 * and count. load_key_set reads the file and resolves data_file paths against its directory. Every
 * failure is a Dlc_error prefixed with where it arose.
 */
#include "tools/qiva-dlc/key_set.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/lib_qiva.h"
#include "core/type_id_config.h"
#include "tools/qiva-dlc/dlc_error.h"
#include "tools/qiva-dlc/file_io.h"
#include "tools/qiva-dlc/hex.h"

namespace qiva::dlc {
namespace {

using nlohmann::json;

constexpr std::uint16_t kMaxU16 = 0xFFFF;
constexpr std::uint8_t kMaxU8 = 0xFF;

const std::set<std::string> kTopLevelFields = {"vin",        "erase",          "counter",
                                               "attributes", "attribute_word", "entries"};
const std::set<std::string> kEntryFields = {"type_id", "version",   "genus",      "attributes",
                                            "data",    "data_file", "derive_from"};

// The first unknown key in the object's iteration order is reported. where is a prefix such as
// "entry 2: ", and is empty at top level.
void reject_unknown_fields(const json& object, const std::set<std::string>& known,
                           const std::string& where) {
    for (const auto& item : object.items()) {
        if (known.count(item.key()) == 0) {
            throw Dlc_error(where + "unknown field '" + item.key() + "'");
        }
    }
}

// Accepts only JSON integers, so 1.5 and 1.0 both fail. A negative signed value is refused before
// reading as uint64_t, where it would wrap to a huge number. For a 16-bit field, 70000 fails with
// "... from 0 to 65535, got 70000".
std::uint32_t read_number(const json& value, const std::string& name, std::uint32_t min,
                          std::uint32_t max) {
    const std::string range =
        " must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (!value.is_number_integer()) {
        throw Dlc_error(name + range);
    }
    if (!value.is_number_unsigned()) {
        if (value.get<std::int64_t>() < 0) {
            throw Dlc_error(name + range);
        }
    }
    const auto number = value.get<std::uint64_t>();
    if (number < min || number > max) {
        throw Dlc_error(name + range + ", got " + std::to_string(number));
    }
    return static_cast<std::uint32_t>(number);
}

// min lets callers demand at least 1, as version and counter do.
std::uint16_t read_u16(const json& value, const std::string& name, std::uint16_t min = 0) {
    return static_cast<std::uint16_t>(read_number(value, name, min, kMaxU16));
}

std::uint8_t read_u8(const json& value, const std::string& name) {
    return static_cast<std::uint8_t>(read_number(value, name, 0, kMaxU8));
}

std::array<std::uint8_t, kVinSize> read_vin(const json& value) {
    if (!value.is_string()) {
        throw Dlc_error("vin must be a string of 17 characters");
    }
    const auto& text = value.get_ref<const std::string&>();
    // Bytes are compared as unsigned char, so every byte from 0x80 up is refused. The length
    // counts bytes, not characters.
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (text.size() != kVinSize || !printable) {
        throw Dlc_error("vin must be exactly 17 printable ASCII characters, got '" + text + "'");
    }
    std::array<std::uint8_t, kVinSize> vin{};
    std::transform(text.begin(), text.end(), vin.begin(),
                   [](char c) { return static_cast<std::uint8_t>(c); });
    return vin;
}

std::array<std::uint8_t, 3> read_attributes(const json& value) {
    if (!value.is_array() || value.size() != 3) {
        throw Dlc_error("attributes must be an array of 3 integers from 0 to 255");
    }
    std::array<std::uint8_t, 3> attributes{};
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        // Each element's error names its index, e.g. "attributes[2]".
        attributes[i] = read_u8(value[i], "attributes[" + std::to_string(i) + "]");
    }
    return attributes;
}

// A key set names at most a container's worth of items; its text is far below this.
constexpr std::size_t kMaxKeySetFile = 1024 * 1024;

// Errors from the read are rewrapped with the entry prefix, so the message shows which entry named
// the file.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path,
                                          const std::string& where) {
    // No item larger than a whole container can be carried.
    try {
        return read_binary_file(path.string(), "data_file", kMaxContainerSize);
    } catch (const Dlc_error& error) {
        throw Dlc_error(where + error.what());
    }
}

// Size a carried key of this genus must have; 0 when the genus does not fix one.
std::size_t required_key_size(std::uint8_t genus) {
    switch (genus) {
        case kGenusKey16:
            return 16;
        case kGenusKey32:
        case kGenusEllipticKey:
            return 32;
        default:
            return 0;
    }
}

// The caller ensures exactly one of data and data_file is present. A non-string data value and bad
// hex share one error. data "" decodes to no bytes and is refused as empty, as is an empty file.
std::vector<std::uint8_t> read_item_data(const json& entry, const std::filesystem::path& base_dir,
                                         const std::string& where) {
    std::vector<std::uint8_t> data;
    if (entry.contains("data")) {
        const json& text = entry["data"];
        std::optional<std::vector<std::uint8_t>> bytes;
        if (text.is_string()) {
            bytes = from_hex(text.get<std::string>());
        }
        if (!bytes) {
            throw Dlc_error(where + "data must be a string of hex digits");
        }
        data = std::move(*bytes);
    } else {
        if (!entry["data_file"].is_string()) {
            throw Dlc_error(where + "data_file must be a path string");
        }
        // A relative data_file is joined onto base_dir; an absolute one replaces it, following
        // std::filesystem path joining.
        data = read_file_bytes(base_dir / entry["data_file"].get<std::string>(), where);
    }
    if (data.empty()) {
        throw Dlc_error(where + "data is empty");
    }
    return data;
}

Key_set_entry parse_entry(const json& entry, std::size_t index,
                          const std::filesystem::path& base_dir) {
    std::string where = "entry " + std::to_string(index + 1) + ": ";
    if (!entry.is_object()) {
        throw Dlc_error(where + "must be a JSON object");
    }
    reject_unknown_fields(entry, kEntryFields, where);
    for (const char* required : {"type_id", "version", "genus"}) {
        if (!entry.contains(required)) {
            throw Dlc_error(where + "missing field '" + required + "'");
        }
    }
    Key_set_entry result;
    // After type_id is read, where is rebuilt to include it, so every later error names the type
    // id too.
    result.type_id = read_u16(entry["type_id"], where + "type_id");
    where = "entry " + std::to_string(index + 1) + " (type id " + std::to_string(result.type_id) +
            "): ";
    if (!core::type_id_configured(result.type_id)) {
        throw Dlc_error(where + "type id is not configured");
    }
    result.version = read_u16(entry["version"], where + "version", 1);
    result.genus = read_u8(entry["genus"], where + "genus");
    if (entry.contains("attributes")) {
        result.attributes = read_u8(entry["attributes"], where + "attributes");
    }
    // This bit is set below only for derive_from entries, so a carried entry cannot present itself
    // as a derive entry.
    if ((result.attributes & kDeriveAttribute) != 0) {
        throw Dlc_error(where + "attributes bit 7 marks derive entries; use derive_from");
    }

    // Counts the sources given; none and two both fail.
    const int sources = static_cast<int>(entry.contains("data")) +
                        static_cast<int>(entry.contains("data_file")) +
                        static_cast<int>(entry.contains("derive_from"));
    if (sources != 1) {
        throw Dlc_error(where + "needs exactly one of data, data_file, derive_from");
    }
    if (entry.contains("derive_from")) {
        const std::uint16_t source = read_u16(entry["derive_from"], where + "derive_from");
        Derivation_params params;
        // derivation_params decides whether this type id, version and genus can be derived; derive
        // in key_material repeats the same lookup when computing the key.
        if (!derivation_params(result.type_id, result.version, result.genus, &params)) {
            throw Dlc_error(where + "genus " + std::to_string(result.genus) +
                            " cannot be derived (only 17, 18 and 33)");
        }
        if (result.type_id == core::kRootTypeId) {
            throw Dlc_error(where + "the root key cannot be derived");
        }
        // This only checks that the source is configured. Whether it is listed earlier in the set
        // is checked by order_and_check_entries.
        if (!core::type_id_configured(source) || source == result.type_id) {
            throw Dlc_error(where + "derive_from " + std::to_string(source) +
                            " is not another configured type id");
        }
        result.derive_from = source;
        result.attributes = static_cast<std::uint8_t>(result.attributes | kDeriveAttribute);
        // Derive entries return here with empty data; their bytes come from derivation when the
        // container is built.
        return result;
    }

    result.data = read_item_data(entry, base_dir, where);
    if (result.type_id == core::kRootTypeId && result.genus != kGenusKey32) {
        // The core resets the root key's genus to 18 at every start; any other genus would
        // make the key set fail its verification after a restart.
        throw Dlc_error(where + "the root key must have genus 18");
    }
    // A kGenusKey16 key of 32 bytes fails with "must be 16 bytes, got 32". Genera without a fixed
    // size accept any non-empty length.
    const std::size_t key_size = required_key_size(result.genus);
    if (key_size != 0 && result.data.size() != key_size) {
        throw Dlc_error(where + "a key of genus " + std::to_string(result.genus) + " must be " +
                        std::to_string(key_size) + " bytes, got " +
                        std::to_string(result.data.size()));
    }
    return result;
}

// The root key goes first: keys derived from type id 1 in the same container then use the
// new root key, and the core stores type id 1 last anyway. A derive source must be stored
// before the key derived from it, or the trusted application would derive from old material.
void order_and_check_entries(std::vector<Key_set_entry>& entries) {
    // stable_partition keeps the relative order of all other entries, so the file's order still
    // decides derive order. [5 derive_from 7, 7] fails because 7 is not yet seen when 5 is
    // checked, while [7, 5 derive_from 7] passes.
    std::stable_partition(entries.begin(), entries.end(), [](const Key_set_entry& entry) {
        return entry.type_id == core::kRootTypeId;
    });
    std::set<std::uint16_t> seen;
    for (const Key_set_entry& entry : entries) {
        if (!seen.insert(entry.type_id).second) {
            throw Dlc_error("type id " + std::to_string(entry.type_id) + " appears twice");
        }
        if (entry.derive_from && *entry.derive_from != core::kRootTypeId &&
            seen.count(*entry.derive_from) == 0) {
            throw Dlc_error("type id " + std::to_string(entry.type_id) + ": derive_from " +
                            std::to_string(*entry.derive_from) +
                            " must be type id 1 or an entry listed before it");
        }
    }
    // The count is checked after the loop, so a duplicate or order error in an oversized set is
    // reported first.
    if (entries.size() > kMaxEntries) {
        throw Dlc_error("too many entries (at most 255)");
    }
}

void parse_header_fields(const json& root, Key_set& key_set) {
    // Erase sets get a fixed vin and counter. A counter given in the file is accepted only if it
    // equals kEraseCounter, since min and max are both that value. Attributes default to 0xFF and
    // the word to 0xFFFF, but the shared reads after this branch still let an erase file override
    // both.
    if (key_set.erase) {
        if (root.contains("vin")) {
            throw Dlc_error("an erase container carries no vin");
        }
        key_set.vin = erase_vin();
        key_set.counter = kEraseCounter;
        if (root.contains("counter")) {
            read_number(root["counter"], "counter of an erase container", kEraseCounter,
                        kEraseCounter);
        }
        key_set.attributes = {0xFF, 0xFF, 0xFF};
        key_set.attribute_word = 0xFFFF;
    } else {
        // A key set must name all four fields. attributes and attribute_word are then read by the
        // shared code after the branch.
        for (const char* required : {"vin", "counter", "attributes", "attribute_word"}) {
            if (!root.contains(required)) {
                throw Dlc_error(std::string("missing field '") + required + "'");
            }
        }
        key_set.vin = read_vin(root["vin"]);
        // Counter 0 means "no container accepted": the set would be refused after a restart.
        key_set.counter = read_u16(root["counter"], "counter", 1);
    }
    if (root.contains("attributes")) {
        key_set.attributes = read_attributes(root["attributes"]);
    }
    if (root.contains("attribute_word")) {
        key_set.attribute_word = read_u16(root["attribute_word"], "attribute_word");
    }
}

}  // namespace

Key_set parse_key_set(const std::string& json_text, const std::filesystem::path& base_dir,
                      bool force_erase) {
    json root;
    try {
        root = json::parse(json_text);
    } catch (const json::parse_error& error) {
        // error.byte is nlohmann's position of the parse failure.
        throw Dlc_error("key set is not valid JSON (byte " + std::to_string(error.byte) + ")");
    } catch (const json::exception&) {
        // A number beyond the range of a double is refused while parsing, as out_of_range.
        throw Dlc_error("key set is not valid JSON (a number is out of range)");
    }
    if (!root.is_object()) {
        throw Dlc_error("key set must be a JSON object");
    }
    reject_unknown_fields(root, kTopLevelFields, "");

    Key_set key_set;
    key_set.erase = force_erase;
    if (root.contains("erase")) {
        if (!root["erase"].is_boolean()) {
            throw Dlc_error("erase must be true or false");
        }
        // OR'ed, so a file's "erase": false cannot undo force_erase.
        key_set.erase = key_set.erase || root["erase"].get<bool>();
    }
    parse_header_fields(root, key_set);

    // Only an erase set may omit entries; it then has none.
    if (!root.contains("entries")) {
        if (!key_set.erase) {
            throw Dlc_error("missing field 'entries'");
        }
    } else {
        const json& entries = root["entries"];
        if (!entries.is_array()) {
            throw Dlc_error("entries must be an array");
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The index is passed so entry errors are numbered from 1.
            key_set.entries.push_back(parse_entry(entries[i], i, base_dir));
        }
    }
    order_and_check_entries(key_set.entries);
    return key_set;
}

Key_set load_key_set(const std::string& path, bool force_erase) {
    // Read errors here already name the path; only parse errors are prefixed with it below.
    const std::vector<std::uint8_t> text = read_binary_file(path, "key set file", kMaxKeySetFile);
    try {
        // The base is the key set file's directory. For "sets/a.json", data_file "k.bin" is read
        // from "sets/k.bin". For a bare "a.json" the parent is empty, so the file is read relative
        // to the working directory.
        return parse_key_set(std::string(text.begin(), text.end()),
                             std::filesystem::path(path).parent_path(), force_erase);
    } catch (const Dlc_error& error) {
        throw Dlc_error(path + ": " + error.what());
    }
}

Key_set erase_key_set() {
    // An empty object with force_erase yields an erase set with the fixed erase header and no
    // entries.
    return parse_key_set("{}", {}, true);
}

}  // namespace qiva::dlc
