// SPDX-License-Identifier: Apache-2.0
// The console's application object and the rule for errors that escape an event handler:
// they are written to the standard error stream and the event loop goes on.
#pragma once

#include <QApplication>
#include <exception>
#include <type_traits>
#include <utility>

namespace velk {

// Writes the error being handled (inside a catch block) to standard error.
void report_handler_error() noexcept;

// Wraps a slot so that an escaping error is reported and does not unwind through Qt.
template <class F>
auto guarded_handler(F f) {
    return [f = std::move(f)](auto&&... args) {
        try {
            // Qt offers every signal argument; a handler may take fewer (none).
            if constexpr (std::is_invocable_v<const F&, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else
                f();
        } catch (...) {
            report_handler_error();
        }
    };
}

class ConsoleApplication : public QApplication {
    Q_OBJECT
  public:
    ConsoleApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace velk
