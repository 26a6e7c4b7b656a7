// Every service the tester calls, with its methods: the six UDS routines, the four data
// identifiers and the three application interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qiva-tester/method_entry.h"

namespace qiva::tester {

enum class Service_group { routine, data_identifier, diag, type_id, appl };

struct Service_entry {
    Service_group group;
    std::uint16_t uds_id;  // routines and data identifiers; 0 for the others
    std::string description;
    std::string service_id;
    std::vector<Method_entry> methods;
};

// The command word of a group: "routine", "did", "diag", "typeid", "appl".
const char* group_word(Service_group group);

// Built once, on first use.
const std::vector<Service_entry>& command_table();

// The service a command names; nullptr when there is none.
const Service_entry* find_service(Service_group group, std::uint16_t uds_id);
// The method a word names, by its name or its command word, in any case; nullptr if none.
const Method_entry* find_method(const Service_entry& service, const std::string& word);

// "RoutineService_QivaGetState" for "zet::services::diag::r_c00f::RoutineService_QivaGetState".
std::string short_service_name(const std::string& service_id);

}  // namespace qiva::tester
