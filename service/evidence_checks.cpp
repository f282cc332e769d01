// SPDX-License-Identifier: Apache-2.0
// The Linux checks for evidence that goes missing without an error, and the file edits of
// their fixes.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "details.h"
#include "evidence_checks.h"
#include "evidence_fixes.h"
#include "evidence_rules.h"
#include "file_hash.h"
#include "platform/descriptors.h"

namespace velk {

namespace fs = std::filesystem;

std::string cups_backup_path(const std::string& cupsd_conf) { return cupsd_conf + ".velk-backup"; }
std::string cups_edited_sum_path(const std::string& cupsd_conf) {
    return cupsd_conf + ".velk-sha256";
}

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
    return text;
}

}  // namespace

#ifndef _WIN32
namespace {

[[noreturn]] void fail_errno(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " '" + path + "': " + std::strerror(errno));
}

// Writes `text` into a new file `path` with the given mode and owner, flushed to the disk.
void write_new_file(const std::string& path, const std::string& text, mode_t mode, uid_t uid,
                    gid_t gid) {
    ::unlink(path.c_str());  // a copy left by an edit that was cut short
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) fail_errno("cannot create", path);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail_errno("cannot write", path);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Owner and mode of the file it replaces (the umask narrowed the mode at creation).
    if (::geteuid() == 0 && ::fchown(fd.get(), uid, gid) != 0) fail_errno("cannot chown", path);
    if (::fchmod(fd.get(), mode) != 0) fail_errno("cannot chmod", path);
    if (::fsync(fd.get()) != 0) fail_errno("cannot flush", path);
    if (::close(fd.release()) != 0) fail_errno("cannot close", path);
}

// Moves `from` over `to` and flushes the directory, so the new name survives a crash.
void move_into_place(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        ::unlink(from.c_str());
        errno = err;
        fail_errno("cannot move into place", to);
    }
    const std::string dir = fs::path(to).parent_path().string();
    UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
}

// `rules_dir`/`name` with `text`: written beside it, then moved into place.
void write_audit_rules_file(const std::string& rules_dir, const char* name, const char* text) {
    struct stat st {};
    if (::stat(rules_dir.c_str(), &st) != 0) fail_errno("no audit rules directory", rules_dir);
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error("not a directory: '" + rules_dir + "'");
    const std::string target = (fs::path(rules_dir) / name).string();
    const std::string copy = target + ".velk-new";
    try {
        // The rules loader's own files are root's, readable by root alone.
        write_new_file(copy, text, 0640, 0, 0);
    } catch (...) {
        ::unlink(copy.c_str());
        throw;
    }
    move_into_place(copy, target);
}

}  // namespace

void write_audit_backlog_rules(const std::string& rules_dir) {
    write_audit_rules_file(rules_dir, AUDIT_BACKLOG_RULES_FILE, AUDIT_BACKLOG_RULES_TEXT);
}

void write_audit_evidence_rules(const std::string& rules_dir) {
    write_audit_rules_file(rules_dir, AUDIT_EVIDENCE_RULES_FILE, AUDIT_EVIDENCE_RULES_TEXT);
}

void enable_cups_page_log(const std::string& cupsd_conf) {
    struct stat st {};
    if (::lstat(cupsd_conf.c_str(), &st) != 0) fail_errno("cannot find", cupsd_conf);
    // Renaming a copy over a link would replace the link, not the file it names.
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file: '" + cupsd_conf + "'");
    const std::string original = read_whole(cupsd_conf);
    const std::string edited = with_standard_page_log(original);

    const std::string copy = cupsd_conf + ".velk-new";
    const std::string backup = cups_backup_path(cupsd_conf);
    const std::string backup_copy = backup + ".velk-new";
    try {
        write_new_file(copy, edited, st.st_mode & 07777, st.st_uid, st.st_gid);
        // The original keeps its bytes, owner and mode under the backup name: a second name
        // for the same file, which the move below leaves alone.
        ::unlink(backup_copy.c_str());
        if (::link(cupsd_conf.c_str(), backup_copy.c_str()) != 0)
            write_new_file(backup_copy, original, st.st_mode & 07777, st.st_uid, st.st_gid);
        move_into_place(backup_copy, backup);
        // What the fix put in place, in sha256sum's form: the package's purge restores the
        // original only while the file is still this one.
        const std::string sum = cups_edited_sum_path(cupsd_conf);
        write_new_file(sum + ".velk-new", sha256_file(copy) + "  " + cupsd_conf + "\n", 0640, 0, 0);
        move_into_place(sum + ".velk-new", sum);
    } catch (...) {
        ::unlink(copy.c_str());
        ::unlink(backup_copy.c_str());
        ::unlink((cups_edited_sum_path(cupsd_conf) + ".velk-new").c_str());
        throw;
    }
    move_into_place(copy, cupsd_conf);
}
#else
// Both are Linux configurations; the Windows catalogue has no fix that asks for them.
void write_audit_backlog_rules(const std::string&) {
    throw std::runtime_error("the audit daemon's rules exist only on Linux");
}
void write_audit_evidence_rules(const std::string&) {
    throw std::runtime_error("the audit daemon's rules exist only on Linux");
}
void enable_cups_page_log(const std::string&) {
    throw std::runtime_error("the CUPS configuration exists only on Linux");
}
#endif

void EvidenceChecks::run_linux_evidence_checks(const ProcessResult& audit_status) {
    const auto write = [this](const char* name, const CheckOutcome& o) {
        writes_.put_health(name, o.status, o.details);
    };

    // One listing of the loaded rules serves the vault watch and the evidence coverage.
    try {
        const auto listing = vault_.check_vault_watch();
        if (listing.ok()) {
            write(CHECK_EVIDENCE_COVERAGE, evidence_coverage_outcome(listing.out));
        } else {
            write(CHECK_EVIDENCE_COVERAGE,
                  evidence_coverage_unknown(describe_failure_and_error({"auditctl", "-l"}, listing)));
        }
    } catch (const std::exception& e) {
        writes_.put_health(CHECK_VAULT_WATCH, "WARNING",
                           std::string("Could not check the vault watch: ") + e.what());
        write(CHECK_EVIDENCE_COVERAGE, evidence_coverage_unknown(e.what()));
    }

    // The kernel counts what it dropped since boot; only a count that moves is a present loss.
    {
        const ProcessResult& r = audit_status;
        if (!r.ok()) {
            write(CHECK_AUDIT_RECORD_LOSS,
                  audit_loss_unknown(describe_failure_and_error({"auditctl", "-s"}, r)));
        } else if (const auto status = parse_audit_status(r.out)) {
            write(CHECK_AUDIT_RECORD_LOSS, audit_loss_outcome(*status, audit_lost_seen_));
            audit_lost_seen_ = status->lost;
        } else {
            write(CHECK_AUDIT_RECORD_LOSS,
                  audit_loss_unknown("auditctl -s printed no lost and backlog_limit counts"));
        }
    }

    // Without a cupsd.conf there is no CUPS, and so no print job to lose.
    {
        const std::string& conf = env_.paths.cupsd_conf;
        std::error_code ec;
        const bool present = fs::exists(conf, ec);
        if (!present && !ec) {
            writes_.put_health(CHECK_PAGE_LOG, "PASS", PAGE_LOG_NO_CUPS);
        } else {
            try {
                write(CHECK_PAGE_LOG, page_log_outcome(read_whole(conf)));
            } catch (const std::exception& e) {
                writes_.put_health(
                    CHECK_PAGE_LOG, "WARNING",
                    std::string("Could not read the CUPS configuration: ") + e.what());
            }
        }
    }
}

}  // namespace velk
