// SPDX-License-Identifier: Apache-2.0
#include "velk_config.h"

#include <cstdlib>

#ifndef VELK_DATA_DIR_OVERRIDE
// An empty override means none was set at build time: compute_data_dir and compute_config_path
// then fall back to the platform's defaults.
#define VELK_DATA_DIR_OVERRIDE ""
#endif
#ifndef VELK_CONFIG_FILE_OVERRIDE
#define VELK_CONFIG_FILE_OVERRIDE ""
#endif

namespace velk {

std::string join_path(const std::string& dir, const std::string& name, Platform platform) {
    const char sep = platform == Platform::Windows ? '\\' : '/';
    if (dir.empty()) return name;
    const char last = dir.back();
    // On Windows a trailing '/' also counts as a separator, so "C:\\Data/" joined with "Logs"
    // gives "C:\\Data/Logs"; an empty dir returns the name alone.
    if (last == sep || (platform == Platform::Windows && last == '/')) return dir + name;
    return dir + sep + name;
}

std::string default_data_dir(Platform platform, const char* programdata) {
    if (platform == Platform::Windows) {
        // An unset PROGRAMDATA (null) falls back to the usual location.
        const std::string base = programdata ? programdata : "C:\\ProgramData";
        return join_path(base, "VelkAudit", Platform::Windows);
    }
    return "/var/lib/velkaudit";
}

namespace {
std::string compute_data_dir() {
    const std::string configured = VELK_DATA_DIR_OVERRIDE;
    if (!configured.empty()) return configured;
    return default_data_dir(BUILD_PLATFORM, IS_WINDOWS ? std::getenv("PROGRAMDATA") : nullptr);
}
}  // namespace

const std::string DATA_DIR = compute_data_dir();
// These use DATA_DIR, which this file defines above them; globals in one file are initialized in
// the order they are defined.
const std::string DB_PATH = join_path(DATA_DIR, "velk_audit.db");
const std::string VAULT_PATH = join_path(DATA_DIR, "Vault");
const std::string LOG_DIR = join_path(DATA_DIR, "Logs");

namespace {
std::string compute_config_path() {
    const std::string configured = VELK_CONFIG_FILE_OVERRIDE;
    if (!configured.empty()) return configured;
    // The Windows path is built from DATA_DIR, so CONSOLE_PATH must stay defined after it.
    if (IS_WINDOWS) return join_path(DATA_DIR, "velk_svc.conf");
    return "/etc/velkaudit/velk_svc.conf";
}
}  // namespace

const std::string CONFIG_PATH = compute_config_path();

}  // namespace velk
