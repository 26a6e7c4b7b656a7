/*
 * Formats answers, events and lists of found services as one-line JSON documents or as readable
 * text, and writes them to the printer's out_ and err_ streams. Each method builds its full text
 * before locking output_mutex_, so the lock covers only the write and lines from concurrent
 * callers never interleave. In text form an answer starts with "service:instance method: ok" or
 * "negative, NAME (code)". It then shows the routine status, the core result, the result members
 * and the error data, each indented under it.
 */
#include "tools/qiva-tester/printer.h"

#include <cstdio>
#include <sstream>

#include "tools/qiva-tester/command_table.h"

namespace qiva::tester {
namespace {

// Strings print without JSON quotes, while numbers, booleans and null use their JSON text.
std::string scalar_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

// A value is flat if it is a scalar or an array with no object or array elements; an empty array
// counts as flat.
bool is_flat(const Json& value) {
    if (value.is_object()) {
        return false;
    }
    if (value.is_array()) {
        for (const Json& element : value) {
            if (element.is_structured()) {
                return false;
            }
        }
    }
    return true;
}

// A value on one line: scalars as they are, arrays of scalars separated by spaces.
std::string flat_text(const Json& value) {
    if (!value.is_array()) {
        return scalar_text(value);
    }
    std::string text;
    for (const Json& element : value) {
        text += (text.empty() ? "" : " ") + scalar_text(element);
    }
    // An empty array prints "(none)" so the name is never followed by nothing.
    return text.empty() ? "(none)" : text;
}

// "  name: value" lines, nested values indented under their name.
void members_text(const Json& object, int depth, std::ostringstream& text) {
    // Two spaces per level, so depth 1, used for an answer's top-level members, indents by two.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& [name, value] : object.items()) {
        if (is_flat(value)) {
            text << '\n' << indent << name << ": " << flat_text(value);
            continue;
        }
        text << '\n' << indent << name << ':';
        if (value.is_object()) {
            members_text(value, depth + 1, text);
        } else {
            // Each structured array element is wrapped in an object keyed "[0]", "[1]" and so on,
            // so it prints as a numbered member one level deeper.
            std::size_t index = 0;
            for (const Json& element : value) {
                Json numbered = Json::object();
                numbered["[" + std::to_string(index++) + "]"] = element;
                members_text(numbered, depth + 1, text);
            }
        }
    }
}

// Routine status shows the code as two hex digits (for example "0x14"), and core result shows it
// in decimal, each followed by its name.
std::string named_text(const Json& named, bool hex) {
    char code[8];
    std::snprintf(code, sizeof code, hex ? "0x%02X" : "%u", named["code"].get<unsigned>());
    return std::string(code) + " " + named["name"].get<std::string>();
}

}  // namespace

std::string human_answer(const Json& document) {
    std::ostringstream text;
    text << short_service_name(document["service"].get<std::string>()) << ':'
         << document["instance"].get<std::string>() << ' ' << document["method"].get<std::string>()
         << ": ";
    // A missing error becomes a null Json, so the data check further down can use is_null.
    const Json& error = document.contains("error") ? document["error"] : Json();
    if (document["ok"].get<bool>()) {
        text << "ok";
    } else {
        text << "negative, " << error["name"].get<std::string>();
        if (!error["code"].is_null()) {
            text << " (" << error["code"].dump() << ')';
        }
    }
    if (document.contains("routine_status")) {
        text << "\n  routine status: " << named_text(document["routine_status"], true);
    }
    if (document.contains("core_result")) {
        text << "\n  core result: " << named_text(document["core_result"], false);
    }
    if (document.contains("result")) {
        members_text(document["result"], 1, text);
    }
    if (!error.is_null() && error.contains("data")) {
        if (error["data"].is_object()) {
            members_text(error["data"], 1, text);
        } else {
            text << "\n  " << flat_text(error["data"]);
        }
    }
    return text.str();
}

void Printer::answer(const Answer& answer) {
    // The line is formatted before the lock, keeping the critical section to the write alone.
    const std::string line = json_ ? answer.document.dump() : human_answer(answer.document);
    std::lock_guard<std::mutex> lock(output_mutex_);
    // std::endl flushes after every answer, so each line appears as soon as it arrives.
    out_ << line << std::endl;
}

void Printer::event(const Json& event) {
    std::string line;
    if (json_) {
        line = event.dump();
    } else {
        line = short_service_name(event["service"].get<std::string>()) + ':' +
               event["instance"].get<std::string>() + ' ' + event["event"].get<std::string>() +
               ": " + flat_text(event["sample"]);
    }
    std::lock_guard<std::mutex> lock(output_mutex_);
    out_ << line << std::endl;
}

void Printer::services(const eb::com::runtime::Service_handle_container& handles) {
    // The whole list is built first and written under one lock, and in JSON form it is a single
    // document with a "services" array.
    std::ostringstream text;
    if (json_) {
        Json list = Json::array();
        for (const auto& handle : handles) {
            Json entry = Json::object();
            entry["service"] = handle.service_id();
            entry["instance"] = handle.instance_id();
            entry["endpoint"] = handle.endpoint();
            list.push_back(std::move(entry));
        }
        Json document = Json::object();
        document["services"] = std::move(list);
        text << document.dump() << '\n';
    } else {
        for (const auto& handle : handles) {
            text << handle.service_id() << ' ' << handle.instance_id() << ' ' << handle.endpoint()
                 << '\n';
        }
    }
    std::lock_guard<std::mutex> lock(output_mutex_);
    out_ << text.str() << std::flush;
}

void Printer::note(const std::string& text) {
    std::lock_guard<std::mutex> lock(output_mutex_);
    // Notes go to the error stream with the tool's prefix, keeping stdout to answers, events and
    // lists.
    err_ << "qiva-tester: " << text << std::endl;
}

void Printer::text(const std::string& text) {
    std::lock_guard<std::mutex> lock(output_mutex_);
    out_ << text << std::flush;
}

}  // namespace qiva::tester
