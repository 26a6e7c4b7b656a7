// One method of one service as the tester calls it, built from the generated skeleton's member
// function: the argument types and the result record come from its signature, the name from
// the member itself, so a changed interface reaches the tester when it is rebuilt.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/method_call.h"
#include "binding/skeleton.h"
#include "platform/com/com_exceptions.h"
#include "platform/com/future.h"
#include "platform/com/service_consumer.h"
#include "tools/qiva-tester/answer.h"
#include "tools/qiva-tester/argument_text.h"
#include "tools/qiva-tester/error_names.h"
#include "tools/qiva-tester/member_name.h"
#include "tools/qiva-tester/usage_error.h"
#include "tools/qiva-tester/value_json.h"

namespace qiva::tester {

using Meta_info = ac::com::cpp_binding::skeleton::Meta_info;

// What the command line gives a method call.
struct Call_input {
    std::string instance = "1";
    Meta_info meta;
    std::uint8_t control = 0;
    std::vector<std::string> positional;
};

// Which arguments do not come from the positional list.
struct Argument_layout {
    // The method's first argument after the meta-information map is the routine control byte
    // (--control), as for every routine's Start.
    bool control_first = false;
    // Names of the positional arguments in order, as help and errors show them.
    std::vector<std::string> names;
};

// A call with its arguments parsed, ready to go to a found instance. The future completes with
// the answer; it fails only with Service_not_available_exception (no answer came).
using Prepared_call = std::function<eb::com::Future<Answer>(ac::com::Service_consumer& consumer)>;

struct Method_entry {
    std::string service_id;
    std::string name;
    // What a command names the method by besides its name ("results" for RequestResults).
    std::string word;
    std::uint16_t method_id;
    bool takes_meta;
    Argument_layout layout;
    // Parses the command line's arguments for this method; throws Usage_error.
    std::function<Prepared_call(const Call_input& input)> prepare;
};

namespace detail {

template <typename T>
struct Type_tag {
    using type = T;
};

template <typename Signature>
struct Method_signature;

template <typename Skeleton, typename Output, typename... Args>
struct Method_signature<eb::com::Future<Output> (Skeleton::*)(const Args&...)> {
    using Result = Output;
    using Arguments = std::tuple<Args...>;
};

template <typename T>
inline constexpr bool is_control_type_v =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::array<std::uint8_t, 1>>;

template <typename T>
T control_value(std::uint8_t control) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return control;
    } else {
        return T{control};
    }
}

// One positional argument, by its type in the method's signature.
template <typename T>
T parse_positional(const std::string& text, const std::string& name) {
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        return parse_type_id(text, name);
    } else if constexpr (is_control_type_v<T>) {
        return control_value<T>(parse_byte_value(text, name));
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        return parse_bytes(text, name);
    } else if constexpr (is_std_array<T>::value &&
                         std::is_same_v<typename T::value_type, std::uint8_t>) {
        const std::vector<std::uint8_t> bytes = parse_bytes(text, name);
        T value{};
        if (bytes.size() != value.size()) {
            throw Usage_error(name + " must be " + std::to_string(value.size()) + " bytes, got " +
                              std::to_string(bytes.size()));
        }
        std::copy(bytes.begin(), bytes.end(), value.begin());
        return value;
    } else {
        static_assert(sizeof(T) == 0, "no command-line form for this argument type");
    }
}

// Where each argument of a signature comes from: the meta-information map leads, the control
// byte may follow, the rest are positional.
template <typename Arguments>
constexpr bool leads_with_meta() {
    if constexpr (std::tuple_size_v < Arguments >> 0) {
        return std::is_same_v<std::tuple_element_t<0, Arguments>, Meta_info>;
    } else {
        return false;
    }
}

template <typename Arguments>
struct Argument_sources {
    static constexpr std::size_t count = std::tuple_size_v<Arguments>;
    static constexpr bool meta_first = leads_with_meta<Arguments>();

    static constexpr bool control_possible() {
        constexpr std::size_t index = meta_first ? 1 : 0;
        if constexpr (count > index) {
            return is_control_type_v<std::tuple_element_t<index, Arguments>>;
        } else {
            return false;
        }
    }
    static std::size_t positional_count(bool control_first) {
        return count - (meta_first ? 1 : 0) - (control_first ? 1 : 0);
    }
};

template <typename Arguments, std::size_t... I>
Arguments parse_arguments(const Call_input& input, const Argument_layout& layout,
                          std::index_sequence<I...> /*indices*/) {
    using Sources = Argument_sources<Arguments>;
    [[maybe_unused]] std::size_t next = 0;
    [[maybe_unused]] const auto one = [&](auto tag, std::size_t index) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_same_v<T, Meta_info>) {
            return input.meta;
        } else {
            constexpr std::size_t control_index = Sources::meta_first ? 1 : 0;
            if constexpr (is_control_type_v<T>) {
                if (layout.control_first && index == control_index) {
                    return control_value<T>(input.control);
                }
            }
            const std::string& name = layout.names.at(next);
            if (next >= input.positional.size()) {
                throw Usage_error("missing argument " + name);
            }
            return parse_positional<T>(input.positional[next++], name);
        }
    };
    // Braced initialisation evaluates the arguments in order.
    return Arguments{one(Type_tag<std::tuple_element_t<I, Arguments>>{}, I)...};
}

template <typename T>
Json result_json(eb::com::Future<T>& reply) {
    if constexpr (std::is_void_v<T>) {
        reply.get();
        return Json::object();
    } else {
        return to_json_value(reply.get());
    }
}

// The answer for whatever a typed call completed with. Only "the instance went away" is no
// answer; everything else the other side said, or failed to say properly, is one.
template <typename Output>
Answer answer_of(eb::com::Future<Output>& reply, const Call_site& site, Answer_kind kind,
                 Error_describer describe) {
    constexpr std::uint8_t malformed_request = 0x80;
    try {
        Json result = result_json(reply);
        return reply_answer(site, kind, std::move(result));
    } catch (const ac::com::cpp_binding::Method_error_reply& error) {
        if (error.return_code() == malformed_request) {
            return error_answer(site, {"MALFORMED_REQUEST", error.return_code(), nullptr});
        }
        return error_answer(site, describe(error.return_code(), error.payload()));
    } catch (const ac::com::Service_not_available_exception&) {
        throw;
    } catch (const ac::com::Method_not_available_exception&) {
        return error_answer(site, {"UNKNOWN_METHOD", std::nullopt, nullptr});
    } catch (const ac::com::Remote_call_exception& error) {
        return error_answer(site, {"REFUSED", std::nullopt, Json(error.what())});
    } catch (const std::exception& error) {
        return error_answer(site, {"MALFORMED_REPLY", std::nullopt, Json(error.what())});
    }
}

}  // namespace detail

// The entry of the skeleton method `Method`, called as `method_id` of `service_id`.
template <auto Method>
Method_entry method_entry(std::string service_id, std::uint16_t method_id, Answer_kind kind,
                          Error_describer describe, Argument_layout layout) {
    using Signature = detail::Method_signature<decltype(Method)>;
    using Output = typename Signature::Result;
    using Arguments = typename Signature::Arguments;
    using Sources = detail::Argument_sources<Arguments>;
    std::string name(member_name<Method>());
    if (layout.control_first && !Sources::control_possible()) {
        throw std::logic_error(name + ": no control byte to take from --control");
    }
    if (layout.names.size() != Sources::positional_count(layout.control_first)) {
        throw std::logic_error(name + ": argument names do not match its signature");
    }
    Method_entry entry{service_id, name, name, method_id, Sources::meta_first, layout, nullptr};
    entry.prepare = [service_id, name, method_id, kind, describe,
                     layout](const Call_input& input) -> Prepared_call {
        if (input.positional.size() > layout.names.size()) {
            throw Usage_error(name + ": unexpected argument '" +
                              input.positional[layout.names.size()] + "'");
        }
        Arguments arguments = detail::parse_arguments<Arguments>(
            input, layout, std::make_index_sequence<std::tuple_size_v<Arguments>>());
        Call_site site{service_id, input.instance, name};
        return [arguments = std::move(arguments), site = std::move(site), method_id, kind,
                describe](ac::com::Service_consumer& consumer) {
            eb::com::Future<Output> reply = std::apply(
                [&](const auto&... argument) {
                    return ac::com::cpp_binding::call_method<Output>(consumer, method_id,
                                                                     argument...);
                },
                arguments);
            return reply.then([site, kind, describe](eb::com::Future<Output> completed) {
                return detail::answer_of(completed, site, kind, describe);
            });
        };
    };
    return entry;
}

}  // namespace qiva::tester
