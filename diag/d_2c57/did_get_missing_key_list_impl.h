// Data identifier 0x2C57: reads which configured type ids have no key.
#pragma once

#include "core/lib_qiva.h"
#include "diag/common/data_identifier_adapter.h"
#include "diag/d_2c57/data_identifier_qiva_missing_key_history.h"

namespace zet::services::diag::d_2c57 {

class Did_get_missing_key_list_impl final
    : public Data_identifier_adapter<skeleton::DataIdentifier_QivaMissingKeyHistorySkeleton> {
public:
    Did_get_missing_key_list_impl(const eb::com::runtime::Instance_id& instance,
                                  Lib_qiva_interface& core);
    ~Did_get_missing_key_list_impl() override;

    eb::com::Future<Output> Read(const Meta_info& meta) override;
};

}  // namespace zet::services::diag::d_2c57
