/*
 * Runs the daemon with the core library and the service controller.
 */
#include "core/lib_qiva.h"
#include "service/daemon_main.h"
#include "service/qiva_service.h"

int main() {
    return qiva::service::daemon_main<Lib_qiva, qiva::service::Qiva_service>();
}
