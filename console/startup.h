// SPDX-License-Identifier: Apache-2.0
// Start-up of the auditor console program.
#pragma once

#include <string>

namespace velk {

// The application's names. No display name is set: the window system would append it to the
// title of every window and box.
void set_application_identity();

// Creates the database file at `path` when it is missing, with mode 0660 whatever the umask
// (the data directory's group is inherited), so that every auditor and the service can write
// it. An existing file is left alone; a failure is left to the store's own open to report.
void create_database_file(const std::string& path);

// The whole program: store initialisation, log, command line, main window, event loop.
// Returns the exit status.
int run_console(int argc, char** argv);

}  // namespace velk
