// The ten UDS adapters, for the service controller that owns and offers them.
#pragma once

#include "diag/d_2c55/get_qiva_vin_impl.h"
#include "diag/d_2c56/did_get_training_counter_impl.h"
#include "diag/d_2c57/did_get_missing_key_list_impl.h"
#include "diag/d_2c60/did_get_key_list_impl.h"
#include "diag/r_0648/routine_debug_impl.h"
#include "diag/r_c00a/routine_handle_dlc_impl.h"
#include "diag/r_c00b/routine_check_verification_hash_impl.h"
#include "diag/r_c00c/routine_get_identity_hash_impl.h"
#include "diag/r_c00d/routine_get_pss_hash_impl.h"
#include "diag/r_c00f/routine_get_status_impl.h"
