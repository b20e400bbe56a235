#include "interruption.h"

#include <signal.h>

#include "file_io.h"

namespace orbenza::cli {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only calls that are safe in a signal handler. The signal stays blocked
// until the handler returns; then, with its default action back, it ends
// the program.
extern "C" void on_stop_signal(int signal_number) {
    discard_unfinished_saves();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

}  // namespace

void remove_temporaries_on_interruption() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    ::sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals) ::sigaddset(&action.sa_mask, s);  // one handler at a time
    for (const int s : kStopSignals) {
        struct sigaction current {};
        ::sigaction(s, nullptr, &current);
        if (current.sa_handler != SIG_IGN) ::sigaction(s, &action, nullptr);
    }
}

}  // namespace orbenza::cli
