// SPDX-License-Identifier: Apache-2.0
#include "views/archive/archive_rows.h"

#include <cstdio>

#include "velk_utils.h"

namespace velk {

namespace {

namespace fs = std::filesystem;

// Removes every occurrence of `what`. The search resumes at the erase point because the following
// text has shifted into that position. Example: "Vault: a.log" with "Vault: " becomes "a.log".
std::string replace_all(std::string text, std::string_view what) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
    return text;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Rows count only if their name starts with "Vault:". The key drops every "Vault: " (with the
// space), so "Vault:x" stays as "Vault:x". Null details give an empty hash, and a later row with
// the same file name overwrites an earlier one.
VaultHashMap vault_hash_map(const std::vector<HealthRow>& rows) {
    VaultHashMap map;
    for (const auto& row : rows) {
        if (!row.check_name || !row.check_name->starts_with("Vault:")) continue;
        map[replace_all(*row.check_name, "Vault: ")] =
            replace_all(row.details.value_or(""), "Hash: ");
    }
    return map;
}

// Each fact is read on its own, so a failing size read still allows the time to be set. Both calls
// reset ec on success.
FileFacts measure_file(const fs::path& path) {
    FileFacts facts;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec) facts.size = size;
    const auto modified = fs::last_write_time(path, ec);
    if (!ec) facts.modified = modified;
    return facts;
}

QString kib_text(std::uintmax_t bytes) {
    // Dividing by a power of two is exact in a double up to 2^53 bytes, and printf rounds the
    // exact value to nearest with ties to even.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1024.0);
    return QString::fromLatin1(buf);
}

QString modified_text(fs::file_time_type t) {
    // The file clock is converted to system_clock before to_local, since to_local takes a system
    // time point.
    const auto sys = std::chrono::file_clock::to_sys(t);
    const auto local =
        to_local(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    // "YYYY-MM-DD HH:MM:SS" without the seconds.
    return qs(format_timestamp(local).substr(0, 16));
}

// An error while checking counts as absent, even if fs::exists returned true.
bool vault_exists(const std::string& vault_path) {
    std::error_code ec;
    const bool exists = fs::exists(vault_path, ec);
    return exists && !ec;
}

// Permission denied gives fixed advice text. Any other error puts the failure's text in the hash
// column.
ArchiveRow listing_failure_row(const std::error_code& ec, const std::string& what) {
    ArchiveRow row;
    if (ec == std::errc::permission_denied) {
        row.filename = QStringLiteral("Access Denied");
        row.size = QStringLiteral("N/A");
        row.modified = QStringLiteral("N/A");
        row.hash = QStringLiteral("Check Permissions");
    } else {
        row.filename = QStringLiteral("Error");
        row.size = QStringLiteral("N/A");
        row.modified = QStringLiteral("N/A");
        row.hash = qs(what);
    }
    return row;
}

// A missing vault gives a single row and no error. Iteration stops at the first error: rows
// already collected are kept, and one failure row is appended after them. Entries that are not
// regular files, and entries whose stat fails, are skipped without a row.
ArchiveListing list_vault(const std::string& vault_path, const VaultHashMap& hashes,
                          const std::function<FileFacts(const fs::path&)>& measure) {
    ArchiveListing out;
    if (!vault_exists(vault_path)) {
        ArchiveRow none;
        none.filename = QStringLiteral("Vault not found");
        out.rows.push_back(std::move(none));
        return out;
    }
    std::error_code ec;
    fs::directory_iterator it(vault_path, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        const fs::path path = it->path();
        // A fresh stat, following links: the entry's cached type would claim regular files in
        // a directory whose entries may not be searched.
        std::error_code status_ec;
        if (fs::is_regular_file(fs::status(path, status_ec)) && !status_ec) {
            ArchiveRow row;
            row.is_file = true;
            row.path = path.string();
            const std::string name = path.filename().string();
            row.filename = qs(name);
            const FileFacts facts = measure(path);
            // Both facts must be present; if either is missing, both cells show "?".
            if (facts.size && facts.modified) {
                row.size = kib_text(*facts.size);
                row.modified = modified_text(*facts.modified);
            } else {
                row.size = QStringLiteral("?");
                row.modified = QStringLiteral("?");
            }
            // Hashes are looked up by file name alone. Without a match, the row shows
            // ARCHIVE_NO_HASH and recorded_hash stays empty.
            if (const auto h = hashes.find(name); h != hashes.end()) {
                row.hash = qs(h->second);
                row.recorded_hash = h->second;
            } else {
                row.hash = QString::fromLatin1(ARCHIVE_NO_HASH);
            }
            out.rows.push_back(std::move(row));
        }
        it.increment(ec);
    }
    if (ec) {
        const std::string what = fs::filesystem_error(ec.message(), vault_path, ec).what();
        // Permission denied is left out of out.error, so the view does not log it; only its
        // message row appears.
        if (ec != std::errc::permission_denied) out.error = what;
        out.rows.push_back(listing_failure_row(ec, what));
    }
    return out;
}

QString verified_text(VaultFileState state) {
    switch (state) {
        case VaultFileState::Match:
            return QStringLiteral("OK");
        case VaultFileState::Changed:
            return QStringLiteral("CHANGED");
        case VaultFileState::Unreadable:
            return QStringLiteral("?");
        case VaultFileState::NotRecorded:
            // NotRecorded falls through to the empty cell.
            break;
    }
    return QString();
}

QString verified_text(VaultVerdict verdict) {
    if (verdict == VaultVerdict::Unreadable) return QStringLiteral("?");
    return QString::fromLatin1(vault_verdict_word(verdict));
}

// Unrecorded and Unreadable are not failures; the view shows them as doubts.
bool verdict_is_failure(VaultVerdict verdict) {
    return verdict == VaultVerdict::Changed || verdict == VaultVerdict::ChainBroken ||
           verdict == VaultVerdict::Missing;
}

}  // namespace velk
