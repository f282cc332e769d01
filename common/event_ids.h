// The stored event ids the system treats by number: the numbering of the Windows event logs,
// onto which the Linux ingestion maps its records.
#pragma once

namespace velk::event_ids {

// Credential records of the Linux audit log (CRED_ACQ, CRED_DISP).
inline constexpr const char* CREDENTIAL = "0";
inline constexpr const char* SYSTEM_WAKE = "1";
inline constexpr const char* UNEXPECTED_SHUTDOWN = "41";
inline constexpr const char* SYSTEM_SLEEP = "42";
inline constexpr const char* PRINT_JOB = "307";
inline constexpr const char* SHUTDOWN_INITIATED = "1074";
inline constexpr const char* AUDIT_LOG_CLEARED = "1102";
// The device events: on Linux a storage device detected, and a USB device disconnected.
inline constexpr const char* DEVICE_CONNECTED = "2003";
inline constexpr const char* DEVICE_DISCONNECTED = "2100";
inline constexpr const char* EXTERNAL_DEVICE = "6416";
inline constexpr const char* TIME_CHANGED = "4616";
inline constexpr const char* LOGON = "4624";
inline constexpr const char* LOGON_FAILED = "4625";
inline constexpr const char* LOGOFF = "4647";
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
inline constexpr const char* ACCOUNT_CHANGED = "4738";
inline constexpr const char* ACCOUNT_LOCKED = "4740";
inline constexpr const char* ACCOUNT_UNLOCKED = "4767";
inline constexpr const char* SESSION_RECONNECTED = "4778";
inline constexpr const char* SESSION_DISCONNECTED = "4779";
inline constexpr const char* WORKSTATION_LOCKED = "4800";
inline constexpr const char* WORKSTATION_UNLOCKED = "4801";
inline constexpr const char* SYSTEM_STARTUP = "6005";
inline constexpr const char* SYSTEM_SHUTDOWN = "6006";

}  // namespace velk::event_ids
