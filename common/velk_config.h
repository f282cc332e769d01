// SPDX-License-Identifier: Apache-2.0
// Fixed configuration shared by the collector and the console.
#pragma once

#include <string>

#include "platform/build_platform.h"

namespace velk {

inline constexpr const char* VERSION = "1.0.0";

// Computed once at program start (Windows reads PROGRAMDATA then).
extern const std::string DATA_DIR;
extern const std::string DB_PATH;
extern const std::string VAULT_PATH;
extern const std::string LOG_DIR;
// The collector's configuration file (forwarding); fixed at build time like the data directory.
extern const std::string CONFIG_PATH;

inline constexpr const char* COLOR_BG = "#2b2b2b";
inline constexpr const char* COLOR_FG = "#ffffff";
inline constexpr const char* COLOR_ACCENT = "#007acc";
inline constexpr const char* COLOR_PANEL = "#3c3f41";
inline constexpr const char* COLOR_BORDER = "#555555";

inline constexpr const char* SERVICE_NAME = "VelkAuditSvc";
inline constexpr const char* SERVICE_DISPLAY_NAME = "Velk Audit Collector";
inline constexpr const char* SERVICE_DESCRIPTION =
    "Collects and rotates security audit logs for Velk Audit compliance.";

// The platform's path join: exactly one separator between the two parts.
std::string join_path(const std::string& dir, const std::string& name,
                      Platform platform = BUILD_PLATFORM);

// DATA_DIR as the platform defines it; `programdata` is the PROGRAMDATA variable (Windows only).
std::string default_data_dir(Platform platform, const char* programdata);

}  // namespace velk
