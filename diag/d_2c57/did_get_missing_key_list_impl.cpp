/*
 * Answers reads of 0x2C57 by handing the core's GetMissingKeyList to read_list with a two-byte
 * entry size. The result byte, entry count and bytes it returns are passed on unchanged.
 */
#include "diag/d_2c57/did_get_missing_key_list_impl.h"

#include <utility>

#include "diag/common/list_read.h"

namespace zet::services::diag::d_2c57 {
namespace {

// A missing-key entry is the type id (two bytes).
constexpr std::size_t entry_size = 2;

}  // namespace

Did_get_missing_key_list_impl::Did_get_missing_key_list_impl(
    const eb::com::runtime::Instance_id& instance, Lib_qiva_interface& core)
    : Data_identifier_adapter(instance, ac::com::cpp_binding::Method_call_processing_mode::parallel,
                              core) {}

Did_get_missing_key_list_impl::~Did_get_missing_key_list_impl() {
    withdraw();
}

eb::com::Future<Did_get_missing_key_list_impl::Output> Did_get_missing_key_list_impl::Read(
    const Meta_info& /*meta*/) {
    List_read list = read_list(core(), &Lib_qiva_interface::GetMissingKeyList, entry_size);
    // The list's bytes are moved into the output rather than copied, since list is not used again.
    return eb::com::make_ready_future(Output{list.result, list.entry_count, std::move(list.bytes)});
}

}  // namespace zet::services::diag::d_2c57
