/*
 * Builds and drives the diagnostic adapters under test. One table maps each Adapter value to its
 * service id and to a factory for its skeleton, and service_id and make_adapter look rows up in
 * it. Adapter_harness offers skeletons on instance "1", keeps them until it is destroyed and calls
 * their methods through a service consumer with a bounded wait. Log_level changes the logger level
 * for one scope, and the byte helpers build payloads.
 */
#include "tests/diag/adapter_harness.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "diag/diag_adapters.h"

namespace qiva::diag::testing {
namespace {

namespace diag = zet::services::diag;

// Bounds each call, so a hung adapter fails the test instead of blocking it.
constexpr auto reply_timeout = std::chrono::seconds(5);

// One instantiation per implementation type lets the table rows hold plain function pointers.
template <typename Impl>
std::unique_ptr<Skeleton_base> make(const std::string& instance, Lib_qiva_interface& core) {
    return std::make_unique<Impl>(instance, core);
}

struct Adapter_row {
    Adapter adapter;
    const char* service_id;
    std::unique_ptr<Skeleton_base> (*make)(const std::string&, Lib_qiva_interface&);
};

const Adapter_row adapter_rows[] = {
    {Adapter::handle_dlc, diag::r_c00a::RoutineService_QivaHandleDownloadcontainer::service_id,
     &make<diag::r_c00a::Routine_handle_dlc_impl>},
    {Adapter::check_verification_hash,
     diag::r_c00b::RoutineService_QivaCheckVerificationHash::service_id,
     &make<diag::r_c00b::Routine_check_verification_hash_impl>},
    {Adapter::identity_hash, diag::r_c00c::RoutineService_QivaGetIdentityHash::service_id,
     &make<diag::r_c00c::Routine_get_identity_hash_impl>},
    {Adapter::pss_hash, diag::r_c00d::RoutineService_QivaGetPssHash::service_id,
     &make<diag::r_c00d::Routine_get_pss_hash_impl>},
    {Adapter::state, diag::r_c00f::RoutineService_QivaGetState::service_id,
     &make<diag::r_c00f::Routine_get_status_impl>},
    {Adapter::debug, diag::r_0648::RoutineService_QivaDebug::service_id,
     &make<diag::r_0648::Routine_debug_impl>},
    {Adapter::vin, diag::d_2c55::DataIdentifier_QivaQivavin::service_id,
     &make<diag::d_2c55::Get_qiva_vin_impl>},
    {Adapter::training_counter, diag::d_2c56::DataIdentifier_QivaTrainingCounter::service_id,
     &make<diag::d_2c56::Did_get_training_counter_impl>},
    {Adapter::missing_keys, diag::d_2c57::DataIdentifier_QivaMissingKeyHistory::service_id,
     &make<diag::d_2c57::Did_get_missing_key_list_impl>},
    {Adapter::key_list, diag::d_2c60::DataIdentifier_QivaKeyList::service_id,
     &make<diag::d_2c60::Did_get_key_list_impl>},
};

// Linear search over the table. An Adapter value with no row throws logic_error on first use.
const Adapter_row& row_of(Adapter adapter) {
    for (const Adapter_row& row : adapter_rows) {
        if (row.adapter == adapter) {
            return row;
        }
    }
    throw std::logic_error("adapter missing from the test table");
}

}  // namespace

const char* service_id(Adapter adapter) {
    return row_of(adapter).service_id;
}

std::unique_ptr<Skeleton_base> make_adapter(Adapter adapter, const std::string& instance,
                                            Lib_qiva_interface& core) {
    return row_of(adapter).make(instance, core);
}

Payload no_arguments() {
    return request();
}

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes filled(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Saves the current level before changing it, and the destructor restores it, so nested guards
// unwind in reverse order.
Log_level::Log_level(ara::log::LogLevel level) : saved_(ara::log::DefaultLogger().level()) {
    ara::log::DefaultLogger().set_level(level);
}

Log_level::~Log_level() {
    ara::log::DefaultLogger().set_level(saved_);
}

Adapter_harness::Adapter_harness() = default;

// Stops every offered service before the skeletons are destroyed along with the map.
Adapter_harness::~Adapter_harness() {
    for (auto& [adapter, skeleton] : adapters_) {
        skeleton->StopOfferService();
    }
}

Skeleton_base& Adapter_harness::offer(Adapter adapter, Lib_qiva_interface& core) {
    // operator[] creates the slot or reuses it, so offering the same adapter again replaces the
    // earlier skeleton.
    std::unique_ptr<Skeleton_base>& slot = adapters_[adapter];
    slot = make_adapter(adapter, "1", core);
    slot->OfferService();
    return *slot;
}

Method_reply Adapter_harness::call(Adapter adapter, std::uint16_t method_id, Payload payload) {
    // A fresh consumer per call connects to instance "1", the instance offer uses.
    ac::com::Service_consumer client(service_id(adapter), "1");
    eb::com::Future<Method_reply> reply = client.call(method_id, std::move(payload));
    if (!reply.wait_for(reply_timeout)) {
        ADD_FAILURE() << "no reply from " << service_id(adapter) << " method " << method_id;
        // After recording the failure, still returns a reply, with code 0xFF and an empty payload.
        return Method_reply{0xFF, {}};
    }
    return reply.get();
}

}  // namespace qiva::diag::testing
