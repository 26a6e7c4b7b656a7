// Data identifier 0x2C55: reads the VIN stored with the key set.
#pragma once

#include "core/lib_qiva.h"
#include "diag/common/data_identifier_adapter.h"
#include "diag/d_2c55/data_identifier_qiva_qivavin.h"

namespace zet::services::diag::d_2c55 {

class Get_qiva_vin_impl final
    : public Data_identifier_adapter<skeleton::DataIdentifier_QivaQivavinSkeleton> {
public:
    Get_qiva_vin_impl(const eb::com::runtime::Instance_id& instance, Lib_qiva_interface& core);
    ~Get_qiva_vin_impl() override;

    eb::com::Future<Output> Read(const Meta_info& meta) override;
};

}  // namespace zet::services::diag::d_2c55
