// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <windows.h>

#include "platform/utf16.h"
#include "platform/windows/win32_os.h"

namespace velk {

namespace {

// Owns one service-control handle and closes it when destroyed; a null handle is left alone.
// Copying is disabled so the handle is never closed twice.
class ScHandle {
  public:
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ~ScHandle() {
        if (h_) CloseServiceHandle(h_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return h_; }

  private:
    SC_HANDLE h_;
};

class Win32ServiceManager : public WindowsServiceManager {
  public:
    // Opens the manager with connect rights only and the service with query-status rights only. It
    // returns dwCurrentState cast to WindowsServiceState. Any failing step throws with the call's
    // name and the last error, and both handles close on every path out.
    WindowsServiceState query_service_state(const std::string& service_name) const override {
        ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!scm.get()) throw last_windows_error("OpenSCManager");
        const std::wstring name = to_wide(service_name);
        ScHandle service(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
        if (!service.get()) throw last_windows_error("OpenService");
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.get(), &status))
            throw last_windows_error("QueryServiceStatus");
        return static_cast<WindowsServiceState>(status.dwCurrentState);
    }
};

}  // namespace

const WindowsServiceManager& win32_service_manager() {
    static const Win32ServiceManager manager;
    return manager;
}

}  // namespace velk

#endif
