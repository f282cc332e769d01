// SPDX-License-Identifier: Apache-2.0
// velk_gui: the auditor console.
#include "startup.h"

int main(int argc, char** argv) { return velk::run_console(argc, argv); }
