// A field of a skeleton: before each offer the runtime checks that the field can be served.
#pragma once

#include <vector>

namespace ac::com::cpp_binding::skeleton {

class Field_handler {
public:
    virtual ~Field_handler() = default;
    // Throws when the field cannot be offered (for example, it has no value yet).
    virtual void check_offer_condition() const = 0;

    static void run_offer_cond_checks(const std::vector<const Field_handler*>& fields) {
        for (const Field_handler* field : fields) {
            field->check_offer_condition();
        }
    }

protected:
    Field_handler() = default;
    Field_handler(const Field_handler&) = default;
    Field_handler& operator=(const Field_handler&) = default;
};

}  // namespace ac::com::cpp_binding::skeleton
