// The communication logger: a context of its own ("COM") whose level is set apart from the
// application's, so trace incidents can be switched on and off independently.
#pragma once

#include "platform/log/logging.h"

namespace ac::com::cpp_binding {
ara::log::Logger& logger();
}

namespace ara::com {
ara::log::Logger& logger();
}
