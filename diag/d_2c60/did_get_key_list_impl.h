// Data identifier 0x2C60: reads the stored items with their versions.
#pragma once

#include "core/lib_qiva.h"
#include "diag/common/data_identifier_adapter.h"
#include "diag/d_2c60/data_identifier_qiva_key_list.h"

namespace zet::services::diag::d_2c60 {

class Did_get_key_list_impl final
    : public Data_identifier_adapter<skeleton::DataIdentifier_QivaKeyListSkeleton> {
public:
    Did_get_key_list_impl(const eb::com::runtime::Instance_id& instance, Lib_qiva_interface& core);
    ~Did_get_key_list_impl() override;

    eb::com::Future<Output> Read(const Meta_info& meta) override;
};

}  // namespace zet::services::diag::d_2c60
