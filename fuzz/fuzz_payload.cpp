// Payload decoding of received method arguments: the routine Start shape (meta-information
// map, control byte, bytes), a string map, nested records and the immobilizer's
// tag-length-value structures, under the daemon's settings and under other length-field sizes
// and byte orders. The codec reports bad input only with the exception types it documents;
// anything else escaping is a fault. Where a decoded value can be encoded again without loss,
// decoding that encoding must give the same value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "binding/codec.h"
#include "binding/immobilizer_datatypes.h"
#include "binding/payload_reader.h"
#include "binding/serialization_settings.h"
#include "binding/skeleton.h"
#include "binding/tlv.h"
#include "binding/trace_form.h"

namespace {

namespace cb = ac::com::cpp_binding;
namespace immo = zet::services::immobilizer::datatypes;

struct Leaf {
    std::uint32_t id = 0;
    std::string name;
    std::vector<std::uint8_t> data;

    static constexpr auto members() { return std::make_tuple(&Leaf::id, &Leaf::name, &Leaf::data); }
    bool operator==(const Leaf& other) const {
        return id == other.id && name == other.name && data == other.data;
    }
};

struct Branch {
    std::uint16_t kind = 0;
    std::array<std::uint16_t, 3> triple{};
    std::vector<Leaf> leaves;
    std::map<std::string, Leaf> named;
    bool flag = false;

    static constexpr auto members() {
        return std::make_tuple(&Branch::kind, &Branch::triple, &Branch::leaves, &Branch::named,
                               &Branch::flag);
    }
    bool operator==(const Branch& other) const {
        return kind == other.kind && triple == other.triple && leaves == other.leaves &&
               named == other.named && flag == other.flag;
    }
};

using Routine_start = std::tuple<cb::skeleton::Meta_info, std::uint8_t, std::vector<std::uint8_t>>;
using String_map = std::tuple<std::map<std::string, std::string>>;
using Nested = std::tuple<cb::skeleton::Meta_info, Branch, std::vector<Branch>>;
using Info_list = std::tuple<std::vector<immo::DT_info_struct>>;
using Notification_list = std::tuple<std::vector<immo::DT_notifications_struct>>;
using Info_and_notifications = std::tuple<immo::DT_info_struct, immo::DT_notifications_struct>;

// Length-field sizes the settings may name; 3 is not one the codec accepts.
constexpr std::array<std::uint64_t, 4> kFieldSizes = {4, 1, 2, 0};
constexpr std::array<std::uint64_t, 2> kOddFieldSizes = {3, 8};

cb::Serialization_settings settings_from(std::uint8_t selector) {
    cb::Serialization_settings settings = cb::default_settings;
    if ((selector & 0x80U) == 0) {
        return settings;
    }
    settings.byte_order = (selector & 0x01U) != 0 ? cb::Serialization_settings::little_endian
                                                  : cb::Serialization_settings::big_endian;
    settings.array_length_field_size = kFieldSizes[(selector >> 1U) & 0x3U];
    settings.string_length_field_size = kFieldSizes[(selector >> 3U) & 0x3U];
    settings.struct_length_field_size = kFieldSizes[(selector >> 5U) & 0x3U];
    if ((selector & 0x7FU) == 0x7FU) {
        settings.struct_length_field_size = kOddFieldSizes[selector & 0x1U];
    }
    return settings;
}

bool has_all_length_fields(const cb::Serialization_settings& settings) {
    return settings.array_length_field_size != 0 && settings.string_length_field_size != 0 &&
           settings.struct_length_field_size != 0;
}

template <typename Arguments>
void decode_one(const std::uint8_t* data, std::size_t size,
                const cb::Serialization_settings& settings, bool check_round_trip) {
    Arguments arguments;
    try {
        cb::Payload_reader reader(data, size);
        cb::decode_arguments(reader, arguments, settings);
    } catch (const std::out_of_range&) {
        return;
    } catch (const std::overflow_error&) {
        return;
    } catch (const std::invalid_argument&) {
        return;
    } catch (const std::runtime_error&) {
        return;
    }
    // The trace renders what was received, whatever the bytes of its strings are.
    static_cast<void>(cb::trace::arguments_to_json(arguments).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));

    if (!check_round_trip || !has_all_length_fields(settings)) {
        return;
    }
    cb::Payload encoded;
    try {
        cb::encode_arguments(arguments, encoded, settings);
    } catch (const std::overflow_error&) {
        return;  // a length that fit its field once may not after a re-encode with padding gone
    }
    Arguments again;
    cb::Payload_reader reader(encoded);
    cb::decode_arguments(reader, again, settings);  // throws (and so fails) if it cannot
    if (!(again == arguments)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t shape = data[0];
    const cb::Serialization_settings settings = settings_from(data[1]);
    data += 2;
    size -= 2;
    switch (shape % 6) {
        case 0:
            decode_one<Routine_start>(data, size, settings, true);
            break;
        case 1:
            decode_one<String_map>(data, size, settings, true);
            break;
        case 2:
            decode_one<Nested>(data, size, settings, true);
            break;
        // Members of the immobilizer structures are told apart by position only, so an absent
        // member in the middle does not survive an encode; no round trip for these.
        case 3:
            decode_one<Info_list>(data, size, settings, false);
            break;
        case 4:
            decode_one<Notification_list>(data, size, settings, false);
            break;
        default:
            decode_one<Info_and_notifications>(data, size, settings, false);
            break;
    }
    return 0;
}
