#include "platform/someip/sd/session_counter.h"

namespace qiva::someip::sd {

Session_stamp Session_counter::take() {
    const Session_stamp stamp = next_;
    if (next_.session == 0xFFFF) {
        // Session 0 is never used; the wrap ends the reboot phase of this channel.
        next_ = {1, false};
    } else {
        ++next_.session;
    }
    return stamp;
}

}  // namespace qiva::someip::sd
