// SPDX-License-Identifier: Apache-2.0
#include "startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#ifdef __GNUG__
#include <cxxabi.h>
#endif

#include "console_application.h"
#include "console_log.h"
#include "opener.h"
#include "platform/files.h"
#include "prompt.h"
#include "report_cli.h"
#include "resources.h"
#include "theme.h"
#include "velk_gui.h"

namespace velk {

namespace {

struct CommandLine {
    bool debug = false;
    // Set when the program should stop right away with this status: 0 after help or version, 1 for
    // a rejected line.
    std::optional<int> exit_now;  // help shown or arguments rejected
    // --report: the report is written without a window.
    std::optional<UnattendedReportOptions> report;
};

CommandLine parse_command_line(int argc, char** argv) {
    // A core application only for the parser's usage text; the window's comes later.
    int core_argc = argc;
    // This object lives only inside this function and is destroyed before the console creates its
    // own application.
    QCoreApplication core(core_argc, argv);
    const QStringList args = core.arguments();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velk Audit GUI"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version(QStringList{QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    const QCommandLineOption debug(QStringList{QStringLiteral("debug")},
                                   QStringLiteral("Enable debug logging"));
    parser.addOption(debug);
    const QCommandLineOption report(
        QStringList{QStringLiteral("report")},
        QStringLiteral("Write the audit report to FILE without opening the window (PDF when FILE "
                       "ends in .pdf, else HTML)."),
        QStringLiteral("FILE"));
    const QCommandLineOption scope(QStringList{QStringLiteral("scope")},
                                   QStringLiteral("The report's scope (default: Previous Week)."),
                                   QStringLiteral("NAME"));
    const QCommandLineOption from(QStringList{QStringLiteral("from")},
                                  QStringLiteral("First day of a custom report range."),
                                  QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption to(QStringList{QStringLiteral("to")},
                                QStringLiteral("Last day of a custom report range."),
                                QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption auditor(QStringList{QStringLiteral("auditor")},
                                     QStringLiteral("The report's auditor (default: login name)."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption notes(QStringList{QStringLiteral("notes")},
                                   QStringLiteral("The report's auditor notes."),
                                   QStringLiteral("TEXT"));
    const QCommandLineOption confirm_tamper(
        QStringList{QStringLiteral("confirm-tamper")},
        QStringLiteral("Report the [PE-3] tamper evidence check as confirmed."));
    const QCommandLineOption confirm_media(
        QStringList{QStringLiteral("confirm-media")},
        QStringLiteral("Report the [MP-4] media transfer check as confirmed."));
    for (const auto* o :
         {&report, &scope, &from, &to, &auditor, &notes, &confirm_tamper, &confirm_media})
        parser.addOption(*o);

    CommandLine result;
    // parse() rather than process(), so help, version and errors are handled here with an exit
    // status instead of Qt exiting the process.
    const bool parsed = parser.parse(args);
    // Help and version are honoured only when the whole line parsed; an unknown option given
    // together with --help still fails below.
    if (parsed && parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        result.exit_now = 0;
        return result;
    }
    if (parsed && parser.isSet(version)) {
        std::printf("velk_gui %s\n", VERSION);
        result.exit_now = 0;
        return result;
    }
    // Positional words are rejected, and only the first of them is named in the message.
    if (!parsed || !parser.positionalArguments().isEmpty()) {
        const QString error = parsed ? QStringLiteral("Unexpected argument '%1'.")
                                           .arg(parser.positionalArguments().constFirst())
                                     : parser.errorText();
        std::fprintf(stderr, "%s: %s\n\n%s", qUtf8Printable(QCoreApplication::applicationName()),
                     qUtf8Printable(error), qUtf8Printable(parser.helpText()));
        result.exit_now = 1;
        return result;
    }
    result.debug = parser.isSet(debug);
    // An unset option gives no value, so the report code can tell "not given" apart from an empty
    // value.
    const auto value = [&parser](const QCommandLineOption& o) -> std::optional<std::string> {
        if (!parser.isSet(o)) return std::nullopt;
        return parser.value(o).toStdString();
    };
    if (parser.isSet(report)) {
        UnattendedReportOptions r;
        r.file = parser.value(report).toStdString();
        r.scope = value(scope);
        r.from = value(from);
        r.to = value(to);
        r.auditor = value(auditor);
        // Unlike the other text options, notes have no absent state: an unset --notes becomes an
        // empty string.
        r.notes = value(notes).value_or(std::string());
        r.confirm_tamper = parser.isSet(confirm_tamper);
        r.confirm_media = parser.isSet(confirm_media);
        result.report = std::move(r);
    } else {
        // Any report-only option given without --report ends the program with status 1, naming the
        // first one found in this list's order.
        for (const auto* o :
             {&scope, &from, &to, &auditor, &notes, &confirm_tamper, &confirm_media})
            if (parser.isSet(*o)) {
                std::fprintf(stderr, "%s: --%s needs --report.\n\n%s",
                             qUtf8Printable(QCoreApplication::applicationName()),
                             qUtf8Printable(o->names().constFirst()),
                             qUtf8Printable(parser.helpText()));
                result.exit_now = 1;
                return result;
            }
    }
    return result;
}

std::string type_name(const std::exception& e) {
#ifdef __GNUG__
    int status = 0;
    // __cxa_demangle allocates with malloc, so the result is released with free; on failure the
    // status is nonzero and the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) return name.get();
#endif
    return typeid(e).name();
}

// Why the window system could not be reached, when Qt gives up on it: Qt would abort.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message);
// Holds the handler that was in place before on_qt_message was installed, and is restored once the
// application is built.
QtMessageHandler previous_handler = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Non-fatal messages go to the saved handler when there is one; otherwise this handler prints
    // nothing for them.
    if (type != QtFatalMsg) {
        if (previous_handler) previous_handler(type, context, message);
        return;
    }
    // When DISPLAY is unset, the message names an empty display.
    const char* display = std::getenv("DISPLAY");
    console_log().error("Unable to open GUI: {}", message.toStdString());
    std::printf("Error: Unable to open GUI. The display '%s' cannot be reached.\n",
                display ? display : "");
    std::printf("Check that the X server of DISPLAY is running and that you may connect to it.\n");
    std::printf("Details: %s\n", qUtf8Printable(message));
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit ends the process before Qt can abort and runs no handlers or destructors, which is why
    // both streams are flushed first.
    std::_Exit(1);
}

bool has_env(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as absent.
    return v && *v;
}

// The default platform plugin of this build needs an X display; another one (offscreen,
// wayland) chosen through QT_QPA_PLATFORM does not.
bool display_needed() {
    if (IS_WINDOWS) return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Unset or empty gives true, as do "xcb" and names starting with it; "offscreen" or "wayland"
    // give false.
    return !platform || !*platform || QString::fromLocal8Bit(platform).startsWith("xcb");
}

}  // namespace

void set_application_identity() {
    QCoreApplication::setApplicationName(QStringLiteral("velk_gui"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(VERSION));
    // No display name: the platform would append it to every window's and box's title.
    QGuiApplication::setDesktopFileName(QStringLiteral("velk-gui"));
}

void create_database_file(const std::string& path) { create_group_shared_file(path); }

int run_console(int argc, char** argv) {
    // Help, version and rejected words end before the store is touched.
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.exit_now) return *command_line.exit_now;
    // The store is initialised before anything else; its failure is only logged. The
    // console's own file, where the console makes it, is the group's, like the one the
    // service makes.
    const Store start_store(DB_PATH);
    std::error_code made;
    // The error code is ignored, so an existing directory or a failure to create one does not stop
    // startup.
    std::filesystem::create_directory(
        std::filesystem::path(start_store.console_path()).parent_path(), made);
    create_database_file(start_store.console_path());
    // The message is logged only after the log level is set below, so --debug makes it visible.
    const auto init_message = init_db_on_start(start_store);
    std::optional<std::string> console_message;
    try {
        start_store.init_console_state();
    } catch (const std::exception& e) {
        console_message =
            std::string("Console state init failed (likely permissions): ") + e.what();
    }

    auto& log = console_log();
    if (command_line.debug) {
        log.set_level(spdlog::level::debug);
        log.debug("Debug logging enabled");
    }
    if (init_message) log.debug("{}", *init_message);
    if (console_message) log.debug("{}", *console_message);
    // The report branch returns before any display check or console application, so it runs
    // without a display.
    if (command_line.report) return run_unattended_report(*command_line.report, argc, argv);

    try {
        log.debug("Creating root window");
        // Checked before Qt is started, so a missing DISPLAY becomes an exception handled below
        // instead of a Qt failure.
        if (display_needed() && !has_env("DISPLAY"))
            throw std::runtime_error("couldn't connect to display: DISPLAY is not set");
        // A display that is named but cannot be reached ends the program here, with a reason.
        previous_handler = qInstallMessageHandler(on_qt_message);
        ConsoleApplication app(argc, argv);
        // The previous handler is restored right after construction, so later fatal messages take
        // Qt's usual path.
        qInstallMessageHandler(previous_handler);
        set_application_identity();
        // The gate's and the database test's boxes come before the window's own styles; they
        // take the console's theme already.
        apply_console_theme(app);

        // The prompt and opener outlive the window, which holds pointers to them and is destroyed
        // first, at the end of the inner block.
        DesktopPrompt prompt;
        DesktopOpener opener;
        ConsoleContext context;
        context.prompt = &prompt;
        context.opener = &opener;
        context.resource_dirs =
            default_resource_dirs(QCoreApplication::applicationDirPath().toStdString());
        try {
            VelkAuditGUI gui(std::move(context));
            gui.show();
            log.debug("Entering mainloop");
            app.exec();
        } catch (const ConsoleExit& exit) {
            return exit.status();
        }
        return 0;
    } catch (const std::exception& e) {
        // Only the display's absence is answered here; with a platform plugin that needs no
        // display, any other failure stays an error. Either way the console did not run: 1.
        if (display_needed() && !has_env("DISPLAY")) {
            log.error("Unable to open GUI: {}", e.what());
            std::printf("Error: Unable to open GUI. No X11 display found.\n");
            std::printf(
                "If running on WSL, ensure you have an X server (like VcXsrv) running "
                "and DISPLAY is set.\n");
            std::printf("Details: %s\n", e.what());
            std::fflush(stdout);
            return 1;
        }
        // type_name gives the exception's demangled class in the log; standard error gets only its
        // message.
        log.error("Unhandled exception in main loop\n{}: {}", type_name(e), e.what());
        std::fprintf(stderr, "velk_gui: unhandled error: %s\n", e.what());
        return 1;
    }
}

}  // namespace velk
