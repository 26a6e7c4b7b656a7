// Data identifier 0x2C56: reads the training counter of the key set.
#pragma once

#include "core/lib_qiva.h"
#include "diag/common/data_identifier_adapter.h"
#include "diag/d_2c56/data_identifier_qiva_training_counter.h"

namespace zet::services::diag::d_2c56 {

class Did_get_training_counter_impl final
    : public Data_identifier_adapter<skeleton::DataIdentifier_QivaTrainingCounterSkeleton> {
public:
    Did_get_training_counter_impl(const eb::com::runtime::Instance_id& instance,
                                  Lib_qiva_interface& core);
    ~Did_get_training_counter_impl() override;

    eb::com::Future<Output> Read(const Meta_info& meta) override;
};

}  // namespace zet::services::diag::d_2c56
