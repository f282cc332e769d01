// SPDX-License-Identifier: Apache-2.0
// The program entry on Windows: the service dispatcher, or the service commands.
#pragma once

#ifdef _WIN32

namespace velk {

// Without arguments: the store's start-up initialisation, the log set-up, then this process
// hosts the one service under the dispatcher. With arguments: the service commands
// (install, remove, start, stop). Returns the exit status.
int run_windows_program(int argc, char** argv);

}  // namespace velk

#endif
