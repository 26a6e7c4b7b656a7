// The daemon's start-up and teardown sequence. A template over the facade and the controller
// so that tests can run the very same sequence with objects that fail at any step.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "platform/com/component_singleton.h"
#include "platform/exec/application_client.h"
#include "platform/log/logging.h"
#include "service/exception_log.h"
#include "service/stop_signal.h"

namespace qiva::service {

template <typename Facade, typename Controller>
int daemon_main() {
    // Declared first so that it is freed last, after the application client.
    std::unique_ptr<ac::com::runtime::Component_singleton> runtime;

    ara::log::InitLogging("QIVA", "qiva daemon", ara::log::LogLevel::kDebug,
                          ara::log::LogMode::kRemote, "");
    ara::exec::ApplicationClient application_client;
    try {
        install_stop_signals();
        runtime = std::make_unique<ac::com::runtime::Component_singleton>(false, "");
        application_client.ReportApplicationState(ara::exec::ApplicationState::kRunning);
        Facade lib;
        Controller service(lib, std::string("1"));
        service.run();
    } catch (...) {
        log_exception(std::current_exception());
    }
    application_client.ReportApplicationState(ara::exec::ApplicationState::kTerminating);
    return 0;
}

}  // namespace qiva::service
