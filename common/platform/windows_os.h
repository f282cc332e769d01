// SPDX-License-Identifier: Apache-2.0
// The Windows facilities the collector's checks and vault protection use beyond running
// commands. Real implementations live in platform/windows; tests give fakes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velk {

// A failing Windows API call, with the call's name and the system's error text.
class WindowsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Service states as QueryServiceStatus reports them (dwCurrentState, 1 to 7).
enum class WindowsServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// The Service Control Manager, for status queries only.
class WindowsServiceManager {
  public:
    virtual ~WindowsServiceManager() = default;
    // OpenSCManager (local, SC_MANAGER_CONNECT), OpenService (SERVICE_QUERY_STATUS),
    // QueryServiceStatus; both handles closed. WindowsError on any failure.
    virtual WindowsServiceState query_service_state(const std::string& service_name) const = 0;
};

// One entry of the local account database at information level 1.
struct WindowsLocalUser {
    std::string name;
    std::uint32_t flags = 0;  // usri1_flags
};

// UF_ACCOUNTDISABLE of usri1_flags.
inline constexpr std::uint32_t WINDOWS_ACCOUNT_DISABLED_FLAG = 0x0002;

// One entry of the local account database at information level 2, as far as it is read.
struct WindowsUserInfo {
    std::string name;
    std::uint32_t flags = 0;      // usri2_flags
    std::int64_t last_logon = 0;  // usri2_last_logon: seconds since 1970-01-01; 0 when never
};

class WindowsLocalUsers {
  public:
    virtual ~WindowsLocalUsers() = default;
    // One NetUserEnum call on the local machine at level 1: the entries in the order returned.
    // WindowsError on failure.
    virtual std::vector<WindowsLocalUser> enumerate_users() const = 0;
};

// One audit entry of a system access control list.
struct WindowsAuditEntry {
    std::string account;  // looked up on the local system, e.g. "Everyone"
    std::uint32_t access_mask = 0;
    bool audit_success = true;
    bool audit_failure = true;
};

class WindowsFileSecurity {
  public:
    virtual ~WindowsFileSecurity() = default;
    // Enables SeSecurityPrivilege in the process token, reads the path's SACL (a new empty one
    // when it has none), appends `entry` (ACL_REVISION, no inheritance flags) whether or not an
    // equal one exists, and writes the SACL back, present and defaulted. WindowsError on failure.
    virtual void append_audit_entry(const std::string& path, const WindowsAuditEntry& entry) = 0;
};

}  // namespace velk
