// SPDX-License-Identifier: Apache-2.0
#include "ingest/log_position.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "ingest/line_reader.h"
#include "platform/files.h"

namespace velk {

namespace {

// "name=value" at the front of `s`, the value read as a number in `base`.
bool take_field(std::string_view& s, std::string_view name, std::uint64_t& out, int base = 10) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // Takes one "name=value" field and leaves `s` at what follows, so "device=2049 inode=131"
    // reads 2049 and leaves " inode=131"; leading spaces are skipped first, and a missing name,
    // missing '=' or empty rest fails.
    if (s.substr(0, name.size()) != name || s.size() <= name.size() || s[name.size()] != '=')
        return false;
    s.remove_prefix(name.size() + 1);
    // No digits, a sign, or a value too large for 64 bits all fail here.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
    if (r.ec != std::errc() || r.ptr == s.data()) return false;
    s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
    // The number must end at a space or at the end, so "offset=12x" is rejected rather than read
    // as 12.
    return s.empty() || s.front() == ' ';
}

// True for names ending in one of these extensions; the extension alone is not a match, since the
// name must be strictly longer.
bool compressed(std::string_view name) {
    for (std::string_view ext :
         {".gz", ".xz", ".bz2", ".zst", ".lz4", ".lzma", ".lz", ".Z", ".zip"})
        if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return true;
    return false;
}

// Numeric suffix ("audit.log.3" -> 3), for ordering files changed in the same instant.
long long suffix_number(std::string_view suffix) {
    // Any suffix that is not wholly a number gives -1, e.g. "1.old" or "old".
    long long n = -1;
    const auto r = std::from_chars(suffix.data(), suffix.data() + suffix.size(), n);
    return r.ec == std::errc() && r.ptr == suffix.data() + suffix.size() ? n : -1;
}

}  // namespace

std::string format_position(const FilePosition& p) {
    // A 64-bit fingerprint in hex needs at most 16 digits, so this buffer always suffices and no
    // terminator is written.
    char fp[17];
    const auto r = std::to_chars(fp, fp + sizeof fp, p.fingerprint, 16);
    // The fields go out in the same order that parse_position requires, e.g. "device=2049
    // inode=131 offset=4096 fingerprint=1f3a".
    return "device=" + std::to_string(p.device) + " inode=" + std::to_string(p.inode) +
           " offset=" + std::to_string(p.offset) + " fingerprint=" + std::string(fp, r.ptr);
}

std::optional<FilePosition> parse_position(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) return std::nullopt;
    std::string_view s = *stored;
    FilePosition p;
    // The fields must appear in exactly this order, and any trailing text rejects the whole
    // position.
    if (!take_field(s, "device", p.device) || !take_field(s, "inode", p.inode) ||
        !take_field(s, "offset", p.offset) || !take_field(s, "fingerprint", p.fingerprint, 16) ||
        !s.empty())
        return std::nullopt;
    return p;
}

std::string format_kmsg_position(const KmsgPosition& p) {
    return "boot=" + p.boot_id + " sequence=" + std::to_string(p.sequence);
}

std::optional<KmsgPosition> parse_kmsg_position(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    std::string_view s = *stored;
    if (s.substr(0, 5) != "boot=") return std::nullopt;
    s.remove_prefix(5);
    const auto sp = s.find(' ');
    // An empty boot id (sp == 0) or text with no sequence field is rejected.
    if (sp == 0 || sp == std::string_view::npos) return std::nullopt;
    KmsgPosition p;
    p.boot_id = std::string(s.substr(0, sp));
    // The space is left in place; take_field skips it.
    s.remove_prefix(sp);
    if (!take_field(s, "sequence", p.sequence) || !s.empty()) return std::nullopt;
    return p;
}

bool OpenLog::holds(const FilePosition& p) const {
    // Besides being the same file, the file must still reach the stored offset and the bytes
    // before it must hash to the stored fingerprint; a log that was truncated, or rewritten in
    // place, fails here.
    return same_file(p) && size() >= p.offset &&
           fingerprint_before(fd(), p.offset) == p.fingerprint;
}

FilePosition OpenLog::position_at(std::uint64_t offset) const {
    return FilePosition{static_cast<std::uint64_t>(st_.st_dev),
                        static_cast<std::uint64_t>(st_.st_ino), offset,
                        fingerprint_before(fd(), offset)};
}

OpenLog open_log(const std::string& path) {
    const int fd = open_for_reading(path);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open '" + path + "'");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved before close_descriptor can overwrite it.
        const int err = errno;
        close_descriptor(fd);
        throw std::system_error(err, std::generic_category(), "cannot read '" + path + "'");
    }
    return OpenLog(path, fd, st);
}

std::vector<OpenLog> rotated_logs(const std::string& path, const OpenLog& live) {
    const std::filesystem::path p(path);
    const std::string prefix = p.filename().string() + ".";
    std::string dir = p.parent_path().string();
    if (dir.empty()) dir = ".";
    std::vector<std::pair<long long, OpenLog>> found;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix ||
            compressed(name))
            continue;
        const std::string full = dir + "/" + std::string(name);
        const int fd = open_for_reading(full, OPEN_NO_FOLLOW | OPEN_NON_BLOCKING);
        if (fd < 0) continue;
        struct stat st {};
        // Skips non-regular files and the live log itself, identified by its device and inode.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_dev == live.status().st_dev && st.st_ino == live.status().st_ino)) {
            close_descriptor(fd);
            continue;
        }
        found.emplace_back(suffix_number(name.substr(prefix.size())), OpenLog(full, fd, st));
    }
    ::closedir(d);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const auto sa = modified_at(a.second.status());
        const auto sb = modified_at(b.second.status());
        if (sa != sb) return sa < sb;
        // When modification times tie, the larger suffix sorts first, so "audit.log.3" comes
        // before "audit.log.2"; any non-numeric suffix (-1) sorts last.
        return a.first > b.first;
    });
    std::vector<OpenLog> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

}  // namespace velk
