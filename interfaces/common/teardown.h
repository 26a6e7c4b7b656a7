// Teardown of a service implementation.
#pragma once

#include "binding/skeleton.h"

namespace qiva::interfaces {

// Called first in the destructor of every implementation: requests must stop reaching its
// methods before its own part is gone. Quiet when the owner has already withdrawn the offer.
inline void withdraw_before_destruction(ac::com::cpp_binding::skeleton::Skeleton_base& skeleton) {
    if (skeleton.port().is_offered()) {
        skeleton.StopOfferService();
    }
}

}  // namespace qiva::interfaces
