// Base of every application error class: a code whose low 8 bits are the reply's return code,
// and data members that travel as the reply payload.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "binding/codec.h"
#include "platform/com/payload.h"

namespace ac::com::cpp_binding {

class Application_error_exception : public std::exception {
public:
    ~Application_error_exception() override = default;
    const char* what() const noexcept override = 0;
    virtual std::int32_t error_code() const noexcept = 0;
    // Appends the error's data members to a payload.
    virtual void serialize_data(Payload& output) const = 0;

protected:
    Application_error_exception() = default;
    Application_error_exception(const Application_error_exception&) = default;
    Application_error_exception& operator=(const Application_error_exception&) = default;
};

// Error data with no members.
struct No_error_data {
    static constexpr auto members() { return std::tuple<>(); }
};

// An application error whose data is a record (see record.h). Interfaces derive their error
// classes from it with their code, text and data type.
template <typename Data = No_error_data>
class Basic_application_error : public Application_error_exception {
public:
    Basic_application_error(std::int32_t code, std::string text, Data data = {})
        : code_(code), text_(std::move(text)), data_(std::move(data)) {}
    // Reads the data members back from a reply payload; one that ends early throws
    // std::out_of_range "Read beyond the end of the data buffer".
    Basic_application_error(std::int32_t code, std::string text, const Payload& payload)
        : code_(code), text_(std::move(text)), data_(decode_result<Data>(payload)) {}

    const char* what() const noexcept override { return text_.c_str(); }
    std::int32_t error_code() const noexcept override { return code_; }
    void serialize_data(Payload& output) const override {
        encode_members(data_, output, default_settings);
    }
    const Data& data() const noexcept { return data_; }

private:
    std::int32_t code_;
    std::string text_;
    Data data_;
};

}  // namespace ac::com::cpp_binding
