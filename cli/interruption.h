// What the command line does when it is told to stop.
#pragma once

namespace orbenza::cli {

// From now on SIGINT, SIGTERM and SIGHUP remove the temporary file of a save
// in progress, then end the program as the signal would have (status
// 128 + the signal's number in the shell). Signals the program was started
// with ignored stay ignored.
void remove_temporaries_on_interruption();

}  // namespace orbenza::cli
