// SPDX-License-Identifier: Apache-2.0
// The Win32 implementations of the platform interfaces, for the Windows build only.
#pragma once

#ifdef _WIN32

#include <string>

#include "platform/event_log.h"
#include "platform/windows_os.h"

namespace velk {

// The system's own text of a Win32 error code.
std::string win32_error_text(unsigned long code);
// "{call} failed: {system text}" for the calling thread's last error.
WindowsError last_windows_error(const char* call);

// EvtQuery / EvtNext / EvtRender on the local event log.
EventLog& win32_event_log();
// OpenSCManager / OpenService / QueryServiceStatus.
const WindowsServiceManager& win32_service_manager();
// NetUserEnum at level 1.
const WindowsLocalUsers& win32_local_users();
// NetUserEnum on the local machine at level 2, one call: the entries in the order returned.
// WindowsError on failure.
std::vector<WindowsUserInfo> win32_local_users_level_2();
// The vault's audit entry through the security API.
WindowsFileSecurity& win32_file_security();

}  // namespace velk

#endif
