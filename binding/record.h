// Describing a record (a struct whose members travel one after another in declaration order)
// to the codec and to the trace: either give the struct a static members() returning
// std::make_tuple(&Type::first, &Type::second, ...), or specialise Record_description.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

namespace ac::com::cpp_binding {

template <typename T, typename = void>
struct Record_description {};

template <typename T>
struct Record_description<T, std::void_t<decltype(T::members())>> {
    static constexpr auto members() { return T::members(); }
};

template <typename T, typename = void>
struct is_record : std::false_type {};

template <typename T>
struct is_record<T, std::void_t<decltype(Record_description<T>::members())>> : std::true_type {};

template <typename T>
inline constexpr bool is_record_v = is_record<T>::value;

// Calls visit(member) for each member of the record in declaration order.
template <typename T, typename Visit>
void for_each_member(T& record, Visit&& visit) {
    std::apply([&](auto... member) { (visit(record.*member), ...); },
               Record_description<std::remove_const_t<T>>::members());
}

}  // namespace ac::com::cpp_binding
