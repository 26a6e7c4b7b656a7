// The three services offered over a scripted core facade.
#pragma once

#include "interfaces/applservices/applservices_impl.h"
#include "interfaces/diagservices/diagservices_impl.h"
#include "interfaces/typeidaccess/typeidaccess_impl.h"
#include "tests/interfaces/fake_core.h"
#include "tests/interfaces/service_client.h"

namespace qiva::interfaces::testing {

using applservices::ApplServices;
using diagservices::DiagServices;
using typeidaccess::TypeIdAccess;

// Fixture whose three services all answer from one scripted core, so a test can arrange core_
// before calling and then inspect what the core was handed.
class Fake_core_services : public Service_test {
protected:
    Fake_core_services() {
        diag_.OfferService();
        type_ids_.OfferService();
        appl_.OfferService();
    }

    // Declared before the services, so it is built before and destroyed after the three objects it
    // is passed to.
    Fake_core core_;
    diagservices::DiagServices_impl diag_{"1", core_};
    typeidaccess::Typeidaccess_impl type_ids_{"1", core_};
    applservices::ApplServices_impl appl_{"1", core_};
};

}  // namespace qiva::interfaces::testing
