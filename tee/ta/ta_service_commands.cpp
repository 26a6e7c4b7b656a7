// Service commands: key-type notifications, key-status query, persistent block,
// version.
#include "tee/byte_codec.h"
#include "tee/ta/ta_commands.h"
#include "tee/ta/ta_ids.h"

namespace qiva::tee::ta {
namespace {

// Phase values in p0.b: 1 counts a before-notification, 0 an after-notification.
constexpr std::uint32_t kPhaseBefore = 1;
constexpr std::uint32_t kPhaseAfter = 0;
// Largest persistent block accepted, in bytes.
constexpr std::size_t kMaxPersistentBlock = 4096;

// One 4-byte record per known type id, ascending: type id (LE), before marker, after marker.
Bytes encode_key_status(const Ta_state& state) {
    Byte_writer out;
    // Four bytes per entry; with the 28 configured type ids plus 0 the records take 116 bytes.
    for (const auto& [type_id, markers] : state.key_status) {
        out.u16(type_id);
        out.u8(markers.before);
        out.u8(markers.after);
    }
    return std::move(out.bytes());
}

}  // namespace

TEEC_Result key_type_notification(Command_context& context) {
    const TEEC_Value& notification = context.op.params[0].value;
    if (notification.b != kPhaseBefore && notification.b != kPhaseAfter) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // An id above 0xFFFF is treated as not found rather than truncated; 0x10001 would otherwise
    // hit type id 1.
    auto found = notification.a > 0xFFFF
                     ? context.state.key_status.end()
                     : context.state.key_status.find(static_cast<std::uint16_t>(notification.a));
    if (found == context.state.key_status.end()) {
        return TEEC_ERROR_ITEM_NOT_FOUND;
    }
    std::uint8_t& marker =
        notification.b == kPhaseBefore ? found->second.before : found->second.after;
    // The marker is 8 bits and wraps from 255 to 0.
    marker = static_cast<std::uint8_t>(marker + 1);
    // 0 is what a failed poll reports, so the counter never takes it.
    if (++context.state.key_status_counter == 0) {
        context.state.key_status_counter = 1;
    }
    return TEEC_SUCCESS;
}

TEEC_Result key_status(Command_context& context) {
    const Bytes records = encode_key_status(context.state);
    TEEC_Value& status = context.op.params[0].value;
    // Both values are set before the copy, so a caller with a too small buffer still learns the
    // counter and the bytes needed.
    status.a = context.state.key_status_counter;
    status.b = static_cast<std::uint32_t>(records.size());
    // p3 carries the statistics held in the context.
    context.op.params[3].value.a = context.statistics_count;
    context.op.params[3].value.b = context.statistics_time_us;
    return put_output(context.op.params[1].tmpref, records.data(), records.size())
               ? TEEC_SUCCESS
               : TEEC_ERROR_SHORT_BUFFER;
}

TEEC_Result persistent_write(Command_context& context) {
    const TEEC_TempMemoryReference& input = context.op.params[1].tmpref;
    // Checked on the memref's own size; a null buffer with a nonzero size within the limit stores
    // an empty block.
    if (input.size > kMaxPersistentBlock) {
        return TEEC_ERROR_EXCESS_DATA;
    }
    // Replaces the whole block; an empty input still leaves a present, empty block, which reads
    // back as success with length 0.
    context.state.persistent_block = input_bytes(input);
    return TEEC_SUCCESS;
}

TEEC_Result persistent_read(Command_context& context) {
    TEEC_Value& length = context.op.params[0].value;
    TEEC_TempMemoryReference& output = context.op.params[1].tmpref;
    // No block was ever written, so length and output size are 0.
    if (!context.state.persistent_block) {
        length.b = 0;
        output.size = 0;
        return TEEC_ERROR_ITEM_NOT_FOUND;
    }
    const Bytes& block = *context.state.persistent_block;
    // Reported whether or not the block fits.
    length.b = static_cast<std::uint32_t>(block.size());
    return put_output(output, block.data(), block.size()) ? TEEC_SUCCESS : TEEC_ERROR_SHORT_BUFFER;
}

TEEC_Result version(Command_context& context) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(kVersionText);
    // sizeof includes the terminating zero, so the buffer needs 10 bytes.
    return put_output(context.op.params[0].tmpref, text, sizeof kVersionText)
               ? TEEC_SUCCESS
               : TEEC_ERROR_SHORT_BUFFER;
}

}  // namespace qiva::tee::ta
