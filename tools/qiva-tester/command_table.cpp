/*
 * Builds the tester's single table of services and their callable methods, and looks commands up
 * in it. The templates routine and data_identifier give each UDS routine its start, results and
 * cancel methods, and each data identifier its read and cancel methods; with_word attaches the
 * command words. diag_services, type_id_access and appl_services list the application interfaces'
 * methods without words. build_table runs once, through the static in command_table, and
 * find_service and find_method search the result linearly. Each method entry carries the
 * Answer_kind that reply_answer judges by and the Error_describer that names error codes.
 */
#include "tools/qiva-tester/command_table.h"

#include <algorithm>
#include <cctype>

#include "diag/d_2c55/data_identifier_qiva_qivavin.h"
#include "diag/d_2c56/data_identifier_qiva_training_counter.h"
#include "diag/d_2c57/data_identifier_qiva_missing_key_history.h"
#include "diag/d_2c60/data_identifier_qiva_key_list.h"
#include "diag/r_0648/routine_service_qiva_debug.h"
#include "diag/r_c00a/routine_service_qiva_handle_downloadcontainer.h"
#include "diag/r_c00b/routine_service_qiva_check_verification_hash.h"
#include "diag/r_c00c/routine_service_qiva_get_identity_hash.h"
#include "diag/r_c00d/routine_service_qiva_get_pss_hash.h"
#include "diag/r_c00f/routine_service_qiva_get_state.h"
#include "interfaces/applservices/applservices.h"
#include "interfaces/diagservices/diagservices.h"
#include "interfaces/typeidaccess/typeidaccess.h"

namespace qiva::tester {
namespace {

namespace diag = zet::services::diag;
namespace ifc = qiva::interfaces;

// Taking the entry by value and returning it lets the result of method_entry be wrapped inline.
Method_entry with_word(Method_entry entry, std::string word) {
    entry.word = std::move(word);
    return entry;
}

template <typename Interface, typename Skeleton>
Service_entry routine(std::uint16_t id, std::string description,
                      std::vector<std::string> start_arguments) {
    const std::string service = Interface::service_id;
    // All three routine methods share routine_error, which names UDSServiceFailed and decodes its
    // two bytes of data. Only RequestResults is judged as routine results, so a code-0 reply to
    // Start or Cancel is always positive.
    const Error_describer errors = &routine_error<Interface>;
    using Id = typename Interface::Method_id;
    // Start alone gets the routine's argument names, with true as the first layout member;
    // RequestResults and Cancel get an empty layout.
    return {Service_group::routine,
            id,
            std::move(description),
            service,
            {with_word(method_entry<&Skeleton::Start>(service, Id::Start, Answer_kind::plain,
                                                      errors, {true, std::move(start_arguments)}),
                       "start"),
             with_word(method_entry<&Skeleton::RequestResults>(
                           service, Id::RequestResults, Answer_kind::routine_results, errors, {}),
                       "results"),
             with_word(method_entry<&Skeleton::Cancel>(service, Id::Cancel, Answer_kind::plain,
                                                       errors, {}),
                       "cancel")}};
}

template <typename Interface, typename Skeleton>
Service_entry data_identifier(std::uint16_t id, std::string description) {
    const std::string service = Interface::service_id;
    using Id = typename Interface::Method_id;
    // Data identifiers declare no application errors, so both methods use undeclared_error and
    // every error code is named "unknown"; Read is judged by its core result byte.
    return {
        Service_group::data_identifier,
        id,
        std::move(description),
        service,
        {with_word(method_entry<&Skeleton::Read>(
                       service, Id::Read, Answer_kind::data_identifier_read, &undeclared_error, {}),
                   "read"),
         with_word(method_entry<&Skeleton::Cancel>(service, Id::Cancel, Answer_kind::plain,
                                                   &undeclared_error, {}),
                   "cancel")}};
}

Service_entry diag_services() {
    using I = ifc::diagservices::DiagServices;
    using S = ifc::diagservices::skeleton::DiagServicesSkeleton;
    const std::string service = I::service_id;
    const Error_describer errors = &table_error<I>;
    const auto plain = Answer_kind::plain;
    // Group diag with uds_id 0; these methods have no command word, so find_method can match them
    // only by their name, in any case.
    return {Service_group::diag,
            0,
            "diagnostic functions for applications",
            service,
            {
                method_entry<&S::CheckVerificationHash>(
                    service, I::CheckVerificationHash::method_id, plain, errors, {false, {"HASH"}}),
                method_entry<&S::Debug>(service, I::Debug::method_id, plain, errors,
                                        {false, {"REQUEST"}}),
                method_entry<&S::GetIdentityHash>(service, I::GetIdentityHash::method_id, plain,
                                                  errors, {false, {"CHALLENGE"}}),
                method_entry<&S::GetKeyList>(service, I::GetKeyList::method_id, plain, errors, {}),
                method_entry<&S::GetMissingKeyList>(service, I::GetMissingKeyList::method_id, plain,
                                                    errors, {}),
                method_entry<&S::GetPssHash>(service, I::GetPssHash::method_id, plain, errors, {}),
                method_entry<&S::GetStatus>(service, I::GetStatus::method_id, plain, errors, {}),
                method_entry<&S::GetTrainingCounter>(service, I::GetTrainingCounter::method_id,
                                                     plain, errors, {}),
                method_entry<&S::GetQivaVIN>(service, I::GetQivaVIN::method_id, plain, errors, {}),
                method_entry<&S::HandleDlc>(service, I::HandleDlc::method_id, plain, errors,
                                            {false, {"CONTAINER"}}),
            }};
}

Service_entry type_id_access() {
    using I = ifc::typeidaccess::TypeIdAccess;
    using S = ifc::typeidaccess::skeleton::TypeIdAccessSkeleton;
    const std::string service = I::service_id;
    const Error_describer errors = &table_error<I>;
    const auto plain = Answer_kind::plain;
    // One layout shared by all five methods: each takes a single TYPEID argument.
    const Argument_layout type_id{false, {"TYPEID"}};
    return {Service_group::type_id,
            0,
            "key-store items by type id",
            service,
            {
                method_entry<&S::GetCertificate>(service, I::GetCertificate::method_id, plain,
                                                 errors, type_id),
                method_entry<&S::GetData>(service, I::GetData::method_id, plain, errors, type_id),
                method_entry<&S::GetKey>(service, I::GetKey::method_id, plain, errors, type_id),
                method_entry<&S::GetMetaData>(service, I::GetMetaData::method_id, plain, errors,
                                              type_id),
                method_entry<&S::IsTypeIdReady>(service, I::IsTypeIdReady::method_id, plain, errors,
                                                type_id),
            }};
}

Service_entry appl_services() {
    using I = ifc::applservices::ApplServices;
    using S = ifc::applservices::skeleton::ApplServicesSkeleton;
    const std::string service = I::service_id;
    return {Service_group::appl,
            0,
            "key-set hash for applications",
            service,
            {method_entry<&S::GetVerificationHash>(service, I::GetVerificationHash::method_id,
                                                   Answer_kind::plain, &table_error<I>, {})}};
}

// The group and id pairs here are all distinct (six routines, four data identifiers, and three
// interfaces with id 0 in different groups), so find_service's first match is the only match.
std::vector<Service_entry> build_table() {
    return {
        routine<diag::r_c00a::RoutineService_QivaHandleDownloadcontainer,
                diag::r_c00a::skeleton::RoutineService_QivaHandleDownloadcontainerSkeleton>(
            0xC00A, "handle download container", {"CONTAINER"}),
        routine<diag::r_c00b::RoutineService_QivaCheckVerificationHash,
                diag::r_c00b::skeleton::RoutineService_QivaCheckVerificationHashSkeleton>(
            0xC00B, "check verification hash", {"HASH"}),
        routine<diag::r_c00c::RoutineService_QivaGetIdentityHash,
                diag::r_c00c::skeleton::RoutineService_QivaGetIdentityHashSkeleton>(
            0xC00C, "identity hash", {"CHALLENGE"}),
        routine<diag::r_c00d::RoutineService_QivaGetPssHash,
                diag::r_c00d::skeleton::RoutineService_QivaGetPssHashSkeleton>(0xC00D, "PSS hash",
                                                                               {}),
        routine<diag::r_c00f::RoutineService_QivaGetState,
                diag::r_c00f::skeleton::RoutineService_QivaGetStateSkeleton>(0xC00F, "core state",
                                                                             {}),
        routine<diag::r_0648::RoutineService_QivaDebug,
                diag::r_0648::skeleton::RoutineService_QivaDebugSkeleton>(0x0648, "debug",
                                                                          {"REQUEST"}),
        data_identifier<diag::d_2c55::DataIdentifier_QivaQivavin,
                        diag::d_2c55::skeleton::DataIdentifier_QivaQivavinSkeleton>(0x2C55, "VIN"),
        data_identifier<diag::d_2c56::DataIdentifier_QivaTrainingCounter,
                        diag::d_2c56::skeleton::DataIdentifier_QivaTrainingCounterSkeleton>(
            0x2C56, "training counter"),
        data_identifier<diag::d_2c57::DataIdentifier_QivaMissingKeyHistory,
                        diag::d_2c57::skeleton::DataIdentifier_QivaMissingKeyHistorySkeleton>(
            0x2C57, "missing keys"),
        data_identifier<diag::d_2c60::DataIdentifier_QivaKeyList,
                        diag::d_2c60::skeleton::DataIdentifier_QivaKeyListSkeleton>(0x2C60,
                                                                                    "key list"),
        diag_services(),
        type_id_access(),
        appl_services(),
    };
}

bool same_word(const std::string& a, const std::string& b) {
    // Sizes are compared first because std::equal with three iterators reads b for as long as a;
    // chars go through unsigned char since a negative value passed to tolower is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const char* group_word(Service_group group) {
    switch (group) {
        case Service_group::routine:
            return "routine";
        case Service_group::data_identifier:
            return "did";
        case Service_group::diag:
            return "diag";
        case Service_group::type_id:
            return "typeid";
        case Service_group::appl:
            return "appl";
    }
    // Reached only for a value outside the enum's five named members.
    return "";
}

const std::vector<Service_entry>& command_table() {
    // A function-local static is built on the first call only, with thread-safe initialisation,
    // and lives to program end. The pointers from find_service and find_method point into it and
    // stay valid.
    static const std::vector<Service_entry> table = build_table();
    return table;
}

const Service_entry* find_service(Service_group group, std::uint16_t uds_id) {
    for (const Service_entry& service : command_table()) {
        // Linear search over the table; a group and id that are not listed give nullptr.
        if (service.group == group && service.uds_id == uds_id) {
            return &service;
        }
    }
    return nullptr;
}

const Method_entry* find_method(const Service_entry& service, const std::string& word) {
    for (const Method_entry& method : service.methods) {
        // The command word is tried before the method name, so "results" and "requestresults" both
        // find RequestResults.
        if (same_word(word, method.word) || same_word(word, method.name)) {
            return &method;
        }
    }
    return nullptr;
}

std::string short_service_name(const std::string& service_id) {
    const std::size_t last = service_id.rfind("::");
    // Text without "::" is returned whole, and text ending in "::" gives an empty name.
    return last == std::string::npos ? service_id : service_id.substr(last + 2);
}

}  // namespace qiva::tester
