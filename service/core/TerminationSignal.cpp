#include "core/TerminationSignal.h"

#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <initializer_list>

namespace sarnel::core {

namespace {

sem_t g_terminate;  // posted by the handler (sem_post is async-signal-safe)

extern "C" void onTerminationSignal(int) { sem_post(&g_terminate); }

}  // namespace

void installTerminationHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sem_init(&g_terminate, 0, 0);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGQUIT}) sigaction(signal, &action, nullptr);
    // A client that closes its connection while the reply is written must not end the service
    // (TLS writes do not ask the kernel to hold the signal back).
    signal(SIGPIPE, SIG_IGN);
}

void waitForTerminationSignal() {
    while (sem_wait(&g_terminate) != 0 && errno == EINTR) {}
}

}  // namespace sarnel::core
