/*
 * Builds trace incidents as nested JSON and writes each one, compacted to a single line, through a
 * wrapped platform logger. record starts an object with the kind under "1_id". port_record and
 * service_instantiation_error add id objects to that record. document nests it under "1_incident",
 * with "2_data" when data is given. emit asks the level before calling its build callable, so
 * these builders run only for an enabled level.
 */
#include "binding/trace_incident.h"

#include <utility>

#include "platform/log/com_logger.h"

namespace ac::com::cpp_binding::trace {

// emit calls this before building anything, so a disabled level costs only this query.
bool Trace_logger::is_enabled(ara::log::LogLevel level) const {
    return logger_->IsLogEnabled(level);
}

void Trace_logger::write(const std::string& text, ara::log::LogLevel level) const {
    ara::log::LogStream stream(level, *logger_);
    stream << text;
}

nlohmann::json record(std::string_view kind) {
    nlohmann::json incident = nlohmann::json::object();
    incident["1_id"] = std::string(kind);
    return incident;
}

nlohmann::json service_id_object(std::string_view service_id) {
    return {{"1_id", "Service_id"}, {"string", std::string(service_id)}};
}

nlohmann::json instance_id_object(std::string_view instance_id) {
    return {{"1_id", "Instance_id"}, {"2_string", std::string(instance_id)}};
}

nlohmann::json port_record(std::string_view kind, const Port_link& port) {
    nlohmann::json incident = record(kind);
    incident["2_service_id"] = service_id_object(port.service_id);
    incident["3_instance_id"] = instance_id_object(port.instance_id);
    return incident;
}

nlohmann::json document(nlohmann::json incident) {
    nlohmann::json doc = nlohmann::json::object();
    doc["1_incident"] = std::move(incident);
    return doc;
}

nlohmann::json document(nlohmann::json incident, nlohmann::json data) {
    nlohmann::json doc = document(std::move(incident));
    doc["2_data"] = std::move(data);
    return doc;
}

std::string render(const nlohmann::json& doc) noexcept {
    try {
        // An indent of -1 gives one line, and false leaves non-ASCII bytes unescaped; under the
        // library's default strict handling, invalid UTF-8 in a string makes dump throw.
        return doc.dump(-1, ' ', false);
    } catch (const std::exception& error) {
        // Copying the message can itself throw, and an exception leaving this noexcept function
        // would end the process, so the copy is guarded as well.
        try {
            const char* message = error.what();
            return message != nullptr ? std::string(message) : std::string();
        } catch (...) {
            return {};
        }
    } catch (...) {
        return {};
    }
}

const Trace_logger& binding_logger() {
    // Built on the first call and shared after that; the wrapper keeps only a pointer to the
    // platform logger.
    static const Trace_logger logger(ac::com::cpp_binding::logger());
    return logger;
}

const Trace_logger& ara_com_logger() {
    static const Trace_logger logger(ara::com::logger());
    return logger;
}

void service_instantiation_error(std::string_view instance_id, std::string_view message) {
    // The lambda runs only when the fatal level is enabled, and its strings are copied into the
    // JSON before emit returns.
    emit(ara_com_logger(), ara::log::LogLevel::kFatal, [&] {
        nlohmann::json incident = record(kind::service_instantiation_error);
        incident["2_instance_id"] = instance_id_object(instance_id);
        Trace_data data;
        data.add(std::string(message));
        return document(std::move(incident), data.take());
    });
}

}  // namespace ac::com::cpp_binding::trace
