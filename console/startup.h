// Start-up of the auditor console program.
#pragma once

namespace velk {

// The whole program: store initialisation, log, command line, main window, event loop.
// Returns the exit status.
int run_console(int argc, char** argv);

}  // namespace velk
