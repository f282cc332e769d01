// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include "windows/win32_service_main.h"

#include <spdlog/spdlog.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/utf16.h"
#include "platform/windows/win32_handle.h"
#include "platform/windows/win32_os.h"
#include "service_log.h"
#include "velk_config.h"
#include "velk_db.h"
#include "windows_service.h"

namespace velk {

namespace {

// hWaitStop: an unnamed auto-reset event, not signalled at first.
class Win32StopEvent : public StopEvent {
  public:
    // The second and third arguments make an auto-reset event that starts unsignalled, so a wait
    // that sees a signal also consumes it. If creation fails, it throws, and service_main reports
    // Stopped with code 1.
    Win32StopEvent() : h_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (!h_.get()) throw last_windows_error("CreateEvent");
    }
    void signal() override { SetEvent(h_.get()); }
    // Returns true only when the event was signalled within `timeout`; a timeout returns false.
    bool wait(std::chrono::milliseconds timeout) override {
        const DWORD ms = static_cast<DWORD>(timeout.count());
        const DWORD r = WaitForSingleObject(h_.get(), ms);
        if (r == WAIT_OBJECT_0) return true;
        if (r == WAIT_FAILED) {
            // Keep the rhythm: a failing wait must not turn the loop into a busy one.
            spdlog::error("WaitForSingleObject failed: {}", win32_error_text(GetLastError()));
            Sleep(ms);
        }
        return false;
    }

  private:
    UniqueHandle h_;
};

class Win32ServiceHost : public ServiceHost {
  public:
    explicit Win32ServiceHost(SERVICE_STATUS_HANDLE h) : h_(h) {}
    void report_status(WindowsServiceState state, std::uint32_t exit_code) override {
        SERVICE_STATUS s{};
        s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        s.dwCurrentState = static_cast<DWORD>(state);
        // Stop and shutdown controls are accepted only while Running. In the pending and stopped
        // states the manager is told that no control is accepted.
        s.dwControlsAccepted = state == WindowsServiceState::Running
                                   ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
                                   : 0;
        // A nonzero code is reported as a service-specific error carrying that code, so a failed
        // run (code 1) shows as such in the manager.
        if (exit_code != 0) {
            s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
            s.dwServiceSpecificExitCode = exit_code;
        }
        // Each pending report raises the checkpoint, which tells the manager the start or stop is
        // still progressing within the 30-second hint.
        if (state == WindowsServiceState::StopPending ||
            state == WindowsServiceState::StartPending) {
            s.dwCheckPoint = ++checkpoint_;
            s.dwWaitHint = 30000;  // a pass may still be running
        }
        SetServiceStatus(h_, &s);
    }
    // Writes one information entry to the Windows event log, using the service name as its source.
    // If the source cannot be registered, nothing is written and no error is raised.
    void report_service_started(const std::string& service_name) override {
        const std::wstring name = to_wide(service_name);
        HANDLE source = RegisterEventSourceW(nullptr, name.c_str());
        if (!source) return;
        const std::wstring text = to_wide("The " + service_name + " service has started.");
        LPCWSTR strings[1] = {text.c_str()};
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }

  private:
    SERVICE_STATUS_HANDLE h_;
    std::atomic<DWORD> checkpoint_{0};  // both threads report
};

// Set while the service object lives; read by the control handler on the dispatcher's thread.
std::atomic<WindowsAuditService*> g_service{nullptr};

// Runs on the dispatcher's thread. A stop arriving before the service object is published, or
// after it is cleared, is acknowledged but does nothing.
DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            if (auto* service = g_service.load()) service->SvcStop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The control handler must be registered first, because every status report needs the handle it
// returns. Without it, the failure can only be logged.
void WINAPI service_main(DWORD, LPWSTR*) {
    const std::wstring name = to_wide(SERVICE_NAME);
    SERVICE_STATUS_HANDLE status =
        RegisterServiceCtrlHandlerExW(name.c_str(), control_handler, nullptr);
    if (!status) {
        spdlog::error("RegisterServiceCtrlHandlerEx failed: {}", win32_error_text(GetLastError()));
        return;
    }
    Win32ServiceHost host(status);
    try {
        // StartPending is reported before the stop event and the service are built; serve reports
        // Running once they exist.
        host.report_status(WindowsServiceState::StartPending, 0);
        Win32StopEvent stop;
        ServiceEnvironment env;
        env.windows_services = &win32_service_manager();
        env.windows_users = &win32_local_users();
        env.windows_file_security = &win32_file_security();
        env.event_log = &win32_event_log();
        WindowsAuditService service(stop, host, std::move(env));
        // Published only after construction and cleared once serve returns, so the handler calls
        // SvcStop only while the object lives.
        g_service = &service;
        service.serve();
        g_service = nullptr;
    } catch (const std::exception& e) {
        g_service = nullptr;
        spdlog::error("Service run failed: {}", e.what());
        // By this point the service object has already been destroyed. The manager still gets a
        // Stopped report with code 1.
        host.report_status(WindowsServiceState::Stopped, 1);
    }
}

// The service commands, with the service's identity.
class Scm {
  public:
    // Throws when the manager cannot be opened with `access`, so every command sees that failure
    // as an exception.
    explicit Scm(DWORD access) : h_(OpenSCManagerW(nullptr, nullptr, access)) {
        if (!h_) throw last_windows_error("OpenSCManager");
    }
    // Copying is deleted, so the handle is closed exactly once.
    ~Scm() { CloseServiceHandle(h_); }
    Scm(const Scm&) = delete;
    Scm& operator=(const Scm&) = delete;
    SC_HANDLE get() const { return h_; }

  private:
    SC_HANDLE h_;
};

struct Service {
    SC_HANDLE h;
    ~Service() {
        if (h) CloseServiceHandle(h);
    }
};

Service open_service(const Scm& scm, DWORD access) {
    const std::wstring name = to_wide(SERVICE_NAME);
    Service s{OpenServiceW(scm.get(), name.c_str(), access)};
    if (!s.h) throw last_windows_error("OpenService");
    return s;
}

// The executable path is quoted so that a path with spaces is read as one program. The service is
// created for manual (demand) start. A failure to set its description is ignored.
void install_service() {
    Scm scm(SC_MANAGER_CREATE_SERVICE);
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // GetModuleFileNameW returns MAX_PATH when it truncates, so n >= MAX_PATH rejects a cut-off
    // path as well as a call that failed outright.
    if (n == 0 || n >= MAX_PATH) throw last_windows_error("GetModuleFileName");
    const std::wstring path = L"\"" + std::wstring(exe, n) + L"\"";
    const std::wstring name = to_wide(SERVICE_NAME), display = to_wide(SERVICE_DISPLAY_NAME);
    Service s{CreateServiceW(scm.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                             path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
    if (!s.h) throw last_windows_error("CreateService");
    std::wstring description = to_wide(SERVICE_DESCRIPTION);
    SERVICE_DESCRIPTIONW d{description.data()};
    ChangeServiceConfig2W(s.h, SERVICE_CONFIG_DESCRIPTION, &d);
}

// Needs only DELETE access to the service. A missing service fails in open_service with its
// Windows error.
void remove_service() {
    Scm scm(SC_MANAGER_CONNECT);
    Service s = open_service(scm, DELETE);
    if (!DeleteService(s.h)) throw last_windows_error("DeleteService");
}

void start_service() {
    Scm scm(SC_MANAGER_CONNECT);
    Service s = open_service(scm, SERVICE_START);
    if (!StartServiceW(s.h, 0, nullptr)) throw last_windows_error("StartService");
}

// Returns once the manager has accepted the stop request, not once the service has stopped, which
// is why the message says "stopping".
void stop_service() {
    Scm scm(SC_MANAGER_CONNECT);
    Service s = open_service(scm, SERVICE_STOP);
    SERVICE_STATUS status{};
    if (!ControlService(s.h, SERVICE_CONTROL_STOP, &status))
        throw last_windows_error("ControlService");
}

// Only the first word is read. Any failure is printed as "velk_svc: " followed by the error and
// gives exit status 1, as does an unknown command with its usage.
int service_command(const std::string& command) {
    try {
        if (command == "install") {
            install_service();
            std::printf("Service %s installed.\n", SERVICE_NAME);
        } else if (command == "remove") {
            remove_service();
            std::printf("Service %s removed.\n", SERVICE_NAME);
        } else if (command == "start") {
            start_service();
            std::printf("Service %s starting.\n", SERVICE_NAME);
        } else if (command == "stop") {
            stop_service();
            std::printf("Service %s stopping.\n", SERVICE_NAME);
        } else {
            std::fprintf(stderr,
                         "velk_svc: unknown command '%s'\nusage: velk_svc [install | remove | "
                         "start | stop]\n       velk_svc --print-events KIND FILE...\n",
                         command.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velk_svc: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int run_windows_program(int argc, char** argv) {
    // Any argument makes this run a console command; the service itself runs only when there are
    // no arguments.
    if (argc > 1) return service_command(argv[1]);

    // The store is initialised before logging is set up, so its message is logged afterwards. TEMP
    // is passed as an empty string when it is not set.
    const auto init_message = init_db_on_start(Store(DB_PATH));
    const char* temp = std::getenv("TEMP");
    set_up_service_log(LOG_DIR, temp ? temp : "");
    if (init_message) spdlog::debug(*init_message);

    std::wstring name = to_wide(SERVICE_NAME);
    // The table ends with a null entry. The dispatcher call blocks until the service has stopped.
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
        spdlog::error("StartServiceCtrlDispatcher failed: {}", win32_error_text(code));
        // This code means the process was started from a console rather than by the manager, so
        // the user is told how to install and start the service.
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            std::fprintf(stderr,
                         "velk_svc: runs as the service %s under the Service Control Manager; "
                         "use 'velk_svc install' and 'velk_svc start'.\n",
                         SERVICE_NAME);
        return 1;
    }
    // Flushes and closes the log sinks before the process exits.
    spdlog::shutdown();
    return 0;
}

}  // namespace velk

#endif
