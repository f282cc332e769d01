// SPDX-License-Identifier: Apache-2.0
#include "process_table.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace velk {

namespace fs = std::filesystem;

namespace {

// Returns the first line of comm with trailing carriage returns and spaces removed; a file that
// cannot be opened or holds no line gives none.
std::optional<std::string> read_comm(const fs::path& dir) {
    std::ifstream in(dir / "comm", std::ios::binary);
    if (!in) return std::nullopt;
    std::string name;
    if (!std::getline(in, name)) return std::nullopt;
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    return name;
}

}  // namespace

std::optional<std::string> process_name(const fs::path& proc_root, long pid) {
    // Zero and negative ids have no entry to read.
    if (pid <= 0) return std::nullopt;
    return read_comm(proc_root / std::to_string(pid));
}

std::vector<std::string> running_process_names(const fs::path& proc_root) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form never throws: an unreadable root gives an empty list, and an error
    // partway through keeps the names read so far.
    fs::directory_iterator it(proc_root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Only all-digit entries are processes; "self" or "1a" are skipped.
        if (entry.empty() || !std::all_of(entry.begin(), entry.end(),
                                          [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        // A process may end between the listing and the read: it is then not running.
        if (auto name = read_comm(it->path())) names.push_back(std::move(*name));
    }
    return names;
}

bool systemd_is_init(const fs::path& proc_root) {
    // An unreadable process 1 gives none, which never compares equal, so the result is false.
    return process_name(proc_root, 1) == std::optional<std::string>("systemd");
}

}  // namespace velk
