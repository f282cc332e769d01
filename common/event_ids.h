// SPDX-License-Identifier: Apache-2.0
// The stored event ids the system treats by number: the numbering of the Windows event logs,
// onto which the Linux ingestion maps its records.
#pragma once

namespace velk::event_ids {

inline constexpr const char* SYSTEM_WAKE = "1";
inline constexpr const char* UNEXPECTED_SHUTDOWN = "41";
inline constexpr const char* SYSTEM_SLEEP = "42";
inline constexpr const char* PRINT_JOB = "307";
inline constexpr const char* SHUTDOWN_INITIATED = "1074";
inline constexpr const char* AUDIT_SERVICE_STOPPED = "1100";
inline constexpr const char* AUDIT_LOG_CLEARED = "1102";
// The device events: on Linux a storage device detected, and a USB device disconnected.
inline constexpr const char* DEVICE_CONNECTED = "2003";
inline constexpr const char* DEVICE_DISCONNECTED = "2100";
inline constexpr const char* EXTERNAL_DEVICE = "6416";
inline constexpr const char* TIME_CHANGED = "4616";
inline constexpr const char* LOGON = "4624";
inline constexpr const char* LOGON_FAILED = "4625";
inline constexpr const char* LOGOFF = "4647";
// A logged-on user proving another account's credentials (su, sudo).
inline constexpr const char* EXPLICIT_CREDENTIALS = "4648";
inline constexpr const char* FILE_ACCESS_REQUEST = "4656";
inline constexpr const char* FILE_ACCESS = "4663";
inline constexpr const char* PROCESS_EXECUTION = "4688";
inline constexpr const char* AUDIT_POLICY_CHANGE = "4719";
inline constexpr const char* ACCOUNT_CREATED = "4720";
inline constexpr const char* ACCOUNT_ENABLED = "4722";
inline constexpr const char* PASSWORD_CHANGE = "4723";
inline constexpr const char* PASSWORD_RESET = "4724";
inline constexpr const char* ACCOUNT_DISABLED = "4725";
inline constexpr const char* ACCOUNT_DELETED = "4726";
// Linux ADD_GROUP and DEL_GROUP records only.
inline constexpr const char* GROUP_ADDED = "4727";
inline constexpr const char* GROUP_DELETED = "4728";
// Linux GRP_MGMT records.
inline constexpr const char* GROUP_CHANGED = "4737";
// Linux: gpasswd, and usermod adding to groups.
inline constexpr const char* GROUP_MEMBER_ADDED = "4732";
inline constexpr const char* GROUP_MEMBER_REMOVED = "4733";
inline constexpr const char* ACCOUNT_CHANGED = "4738";
inline constexpr const char* ACCOUNT_LOCKED = "4740";
inline constexpr const char* ACCOUNT_UNLOCKED = "4767";
// An account's credentials checked, with no session following (a login daemon's PAM steps).
inline constexpr const char* AUTHENTICATION = "4776";
inline constexpr const char* SESSION_RECONNECTED = "4778";
inline constexpr const char* SESSION_DISCONNECTED = "4779";
// An account's settings read, not changed (chage -l).
inline constexpr const char* ACCOUNT_READ = "4798";
inline constexpr const char* WORKSTATION_LOCKED = "4800";
inline constexpr const char* WORKSTATION_UNLOCKED = "4801";
inline constexpr const char* SYSTEM_STARTUP = "6005";
inline constexpr const char* SYSTEM_SHUTDOWN = "6006";
// A service started or stopped (the service control manager's "7036").
inline constexpr const char* SERVICE_STATE = "7036";
// Permissions or owner of a file changed.
inline constexpr const char* PERMISSIONS_CHANGED = "4670";
// The firewall's rules changed.
inline constexpr const char* FIREWALL_CHANGED = "4947";
// Ids of the system's own, where the Windows logs have no event for the act.
// The Linux audit daemon started (stopping is the event logging service's "1100").
inline constexpr const char* AUDIT_SERVICE_STARTED = "9100";
// A process took another user's identity (setuid and the like).
inline constexpr const char* IDENTITY_CHANGED = "9110";
// SELinux or AppArmor denied (or audited) an access.
inline constexpr const char* MAC_DECISION = "9200";
// The mandatory access control policy or its mode changed.
inline constexpr const char* MAC_POLICY_CHANGED = "9210";
// A system setting changed through a user-space tool.
inline constexpr const char* SYSTEM_CONFIG_CHANGED = "9220";
inline constexpr const char* MODULE_LOADED = "9300";
inline constexpr const char* MODULE_UNLOADED = "9301";
inline constexpr const char* PROGRAM_CRASHED = "9400";
inline constexpr const char* PROMISCUOUS_MODE = "9401";
inline constexpr const char* ANOMALY = "9402";
inline constexpr const char* SOFTWARE_CHANGED = "9500";

}  // namespace velk::event_ids
