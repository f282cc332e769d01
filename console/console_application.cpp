// SPDX-License-Identifier: Apache-2.0
#include "console_application.h"

#include <cstdio>

namespace velk {

// Rethrows the exception being handled so the catch clauses can tell a std::exception, whose
// what() text is printed, from any other thrown value; it must be called from inside a catch
// block.
void report_handler_error() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in event handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Exception in event handler: unknown error\n");
    }
    std::fflush(stderr);
}

ConsoleApplication::ConsoleApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ConsoleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_handler_error();
        return false;
    }
}

}  // namespace velk
