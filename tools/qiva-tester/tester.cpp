/*
 * Runs one tester command line: parses it, prepares the method calls, makes sure a communication
 * runtime exists, dispatches to listing, watching or calling, and turns the outcome into an exit
 * code. Arguments are parsed and calls prepared before any runtime is created or any service is
 * looked for, so a usage error exits with exit_usage without touching the communication layer. A
 * runtime built here is held in a local unique_ptr until run_command returns. Each failure becomes
 * one note through the Printer, and every wait uses the invocation's time-out and stop flag.
 */
#include "tools/qiva-tester/tester.h"

#include <cstdio>
#include <optional>

#include "platform/com/com_exceptions.h"
#include "platform/com/service_consumer.h"
#include "tools/qiva-tester/invocation.h"
#include "tools/qiva-tester/printer.h"
#include "tools/qiva-tester/seconds_text.h"
#include "tools/qiva-tester/service_access.h"
#include "tools/qiva-tester/usage_error.h"
#include "tools/qiva-tester/watch.h"
#include "tools/qiva-tester/watch_table.h"

namespace qiva::tester {

std::string seconds_text(std::chrono::milliseconds duration) {
    char text[32];
    // %g drops trailing zeros: 5000 ms gives "5 s" and 250 ms gives "0.25 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

namespace {

// The method name is kept only for messages; the call is already prepared from the arguments.
struct Planned_call {
    std::string method;
    Prepared_call call;
};

// The calls of a command, with their arguments parsed before anything is looked for.
std::vector<Planned_call> plan_calls(const Invocation& invocation) {
    // The invoked method always comes first; a Usage_error from prepare is turned into exit_usage
    // by run_command.
    std::vector<Planned_call> calls{
        {invocation.method->name, invocation.method->prepare(invocation.input)}};
    // routine_run adds a call to the same service's "results" method with the same input minus the
    // positional arguments, so options such as the instance carry over.
    if (invocation.command == Command::routine_run) {
        const Method_entry* results = find_method(*invocation.service, "results");
        Call_input input = invocation.input;
        input.positional.clear();
        calls.push_back({results->name, results->prepare(input)});
    }
    return calls;
}

bool stopped(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

std::string instance_text(const std::string& service_id, const std::string& instance) {
    return short_service_name(service_id) + ":" + instance;
}

int run_calls(const Invocation& invocation, const std::vector<Planned_call>& calls,
              Printer& printer, const std::atomic<bool>* stop) {
    const std::string& service_id = invocation.service->service_id;
    const std::string& instance = invocation.input.instance;
    const Wait_limits limits{invocation.timeout, stop};
    // The lookup and each reply wait get the full time-out separately, so a command with two calls
    // can take up to three time-outs in total.
    const auto handle = find_instance(service_id, instance, limits);
    if (!handle) {
        // A stop and a time-out both end the lookup without a handle; the stop flag decides which
        // message is shown.
        printer.note(stopped(stop) ? std::string("stopped")
                                   : "no instance " + instance + " of " + service_id +
                                         " found within " + seconds_text(invocation.timeout));
        return exit_no_answer;
    }
    // One consumer serves all planned calls in order; a call is sent only after the previous one
    // answered positively.
    ac::com::Service_consumer consumer(*handle);
    for (const Planned_call& planned : calls) {
        eb::com::Future<Answer> reply = planned.call(consumer);
        if (!wait_for_future(reply, limits)) {
            printer.note(stopped(stop)
                             ? "stopped before " + instance_text(service_id, instance) +
                                   " answered " + planned.method
                             : "no answer from " + instance_text(service_id, instance) + " to " +
                                   planned.method + " within " + seconds_text(invocation.timeout));
            return exit_no_answer;
        }
        try {
            const Answer answer = reply.get();
            printer.answer(answer);
            // A negative answer is still printed, then ends the run, so the results call of
            // routine_run is not made.
            if (!answer.ok) {
                return exit_negative;
            }
        } catch (const ac::com::Service_not_available_exception&) {
            printer.note(instance_text(service_id, instance) + " went away before it answered " +
                         planned.method);
            return exit_no_answer;
        }
    }
    return exit_positive;
}

int run_list(const Invocation& invocation, Printer& printer, const std::atomic<bool>* stop) {
    // Waits until every listed instance is seen or the time-out ends and prints whatever was seen;
    // only an empty result counts as no answer.
    const auto handles = find_offered(offered_services(), {invocation.timeout, stop});
    if (handles.empty()) {
        printer.note("no offered service found within " + seconds_text(invocation.timeout));
        return exit_no_answer;
    }
    printer.services(handles);
    return exit_positive;
}

int run_command(const Invocation& invocation, const Tester_io& io) {
    Printer printer(io.out, io.err, invocation.json);
    std::vector<Planned_call> calls;
    // Only commands with a method get planned calls; for the others calls stays empty.
    if (invocation.method != nullptr) {
        try {
            calls = plan_calls(invocation);
        } catch (const Usage_error& error) {
            printer.note(error.what());
            return exit_usage;
        }
    }
    std::unique_ptr<ac::com::runtime::Component_singleton> runtime;
    // An existing runtime is used as it is; one made here is destroyed when run_command returns,
    // after the command has finished.
    if (!ac::com::runtime::Component_singleton::exists()) {
        if (!io.make_runtime) {
            printer.note("no communication runtime");
            return exit_no_answer;
        }
        try {
            runtime = io.make_runtime();
        } catch (const std::exception& error) {
            printer.note(std::string("cannot start the communication runtime: ") + error.what());
            return exit_no_answer;
        }
    }
    // Any other std::exception from a command becomes a note and exit_no_answer.
    try {
        switch (invocation.command) {
            case Command::list:
                return run_list(invocation, printer, io.stop);
            case Command::watch:
                return run_watch(invocation, printer, io.stop);
            case Command::call:
            case Command::routine_run:
                return run_calls(invocation, calls, printer, io.stop);
            // help returns earlier in run_tester, so this branch only falls through to
            // exit_positive.
            case Command::help:
                break;
        }
    } catch (const std::exception& error) {
        printer.note(error.what());
        return exit_no_answer;
    }
    return exit_positive;
}

}  // namespace

int run_tester(const std::vector<std::string>& args, const Tester_io& io) {
    Invocation invocation;
    try {
        invocation = parse_invocation(args);
    } catch (const Usage_error& error) {
        // The Printer does not exist yet, so the usage line is written here in the same
        // "qiva-tester: " form.
        io.err << "qiva-tester: " << error.what() << std::endl;
        return exit_usage;
    }
    if (invocation.command == Command::help) {
        io.out << help_text() << std::flush;
        return exit_positive;
    }
    return run_command(invocation, io);
}

}  // namespace qiva::tester
