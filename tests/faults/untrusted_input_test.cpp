// SPDX-License-Identifier: Apache-2.0
// What outside input must not steer: names in the vault listing and in the database's vault
// rows (members of auditors write the database), and the environment of the console's group
// gate.
#include <SQLiteCpp/SQLiteCpp.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "access_gate.h"
#include "file_hash.h"
#include "temp_dir.h"
#include "vault_chain.h"
#include "views/archive/archive_rows.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Names a vault entry may carry that would steer a shell, an option parser or a path.
const char* const ODD_NAMES[] = {
    "-rf",
    "--help",
    "a b c.log",
    "it's \"quoted\".log",
    "line\nOK           forged.log",
    "$(touch pwned).log",
    "`touch pwned`.log",
    "; touch pwned",
    "..log",
    "tab\there.log",
};

struct VaultWithOddNames {
    TempDir dir;
    std::string vault = dir.file("Vault");
    std::vector<HealthRow> rows;
    std::string chain;  // the stored chain over the files, as the service writes it

    VaultWithOddNames() {
        fs::create_directories(vault);
        std::vector<VaultChainLink> links;
        for (const char* name : ODD_NAMES) {
            const std::string path = (fs::path(vault) / name).string();
            std::ofstream(path, std::ios::binary) << "evidence of " << name << "\n";
            const std::string digest = sha256_file(path);
            rows.push_back({std::string("Vault: ") + name, "ARCHIVED", "Hash: " + digest,
                            "2026-12-15 18:00:00"});
            append_vault_link(links, name, digest);
        }
        chain = vault_chain_json(links);
        // Rows naming files outside the vault, with their true hashes.
        const std::string outside = dir.write("outside.log", "not evidence\n");
        for (const char* name : {"../outside.log", "Vault/../../outside.log", "/etc/hostname"})
            rows.push_back({std::string("Vault: ") + name, "ARCHIVED",
                            "Hash: " + sha256_file(name[0] == '/' ? name : outside),
                            "2026-12-15 18:00:00"});
    }
};

TEST(UntrustedNames, VerifyingTheVaultReadsOnlyItsListedFilesUnderTheirOwnNames) {
    VaultWithOddNames v;
    const fs::path cwd = fs::current_path();
    fs::current_path(v.dir.path());
    const VaultVerification result = verify_vault(v.vault, v.rows, v.chain, std::nullopt);
    fs::current_path(cwd);

    std::set<std::string> ok, not_ok;
    for (const auto& f : result.files) (f.verdict == VaultVerdict::Ok ? ok : not_ok).insert(f.file);
    for (const char* name : ODD_NAMES) EXPECT_TRUE(ok.count(name)) << name;
    for (const char* name : {"../outside.log", "Vault/../../outside.log", "/etc/hostname"})
        EXPECT_TRUE(not_ok.count(name)) << name << ": a row may not name a file outside the vault";
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(fs::exists(v.dir.file("pwned")));
    EXPECT_FALSE(fs::exists(v.dir.file("Vault/pwned")));
}

TEST(UntrustedNames, EveryVerificationLineIsOneLine) {
    VaultWithOddNames v;
    const auto lines = verification_lines(verify_vault(v.vault, v.rows, v.chain, std::nullopt));
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        // A name cannot forge a verdict line of its own.
        EXPECT_FALSE(line.starts_with("OK           forged")) << line;
    }
    bool shown = false;
    for (const auto& line : lines) shown = shown || line.find("line\\nOK") != std::string::npos;
    EXPECT_TRUE(shown) << "the name is shown with its line break escaped";
}

TEST(UntrustedNames, TheConsolesListingKeepsEveryPathInsideTheVault) {
    VaultWithOddNames v;
    const ArchiveListing listing = list_vault(v.vault, vault_hash_map(v.rows));
    std::set<std::string> listed;
    for (const auto& row : listing.rows) {
        ASSERT_TRUE(row.is_file) << row.filename.toStdString();
        EXPECT_EQ(fs::path(row.path).parent_path(), fs::path(v.vault)) << row.path;
        EXPECT_EQ(fs::path(row.path).filename().string(), row.filename.toStdString());
        EXPECT_TRUE(row.recorded_hash) << row.path;
        listed.insert(row.filename.toStdString());
    }
    EXPECT_EQ(listed, std::set<std::string>(std::begin(ODD_NAMES), std::end(ODD_NAMES)));
}

// The gate in a real process with the system's own user and group databases: a group file with
// "auditors" bound over /etc/group in a private mount namespace, the process dropped to nobody
// with the group list of the case and USER and LOGNAME set as the case says.
struct GateCase {
    const char* name;
    const char* user_variable;  // null: unset
    bool in_group;              // the process carries the group's id
    GateDecision expected;
};

constexpr gid_t TEST_AUDITORS_GID = 4242;

int gate_in_child(const GateCase& tc, const std::string& group_file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) _exit(90);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
        if (::mount(group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) _exit(92);
        const gid_t groups[] = {TEST_AUDITORS_GID};
        if (::setgroups(tc.in_group ? 1 : 0, groups) != 0) _exit(93);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(94);
        if (tc.user_variable) {
            ::setenv("USER", tc.user_variable, 1);
            ::setenv("LOGNAME", tc.user_variable, 1);
        } else {
            ::unsetenv("USER");
            ::unsetenv("LOGNAME");
        }
        try {
            const char* user = std::getenv("USER");
            const GateDecision d = auditor_gate_posix(
                system_accounts(), user ? std::optional<std::string>(user) : std::nullopt);
            _exit(static_cast<int>(d));
        } catch (...) {
            _exit(95);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UntrustedEnvironment, TheGroupGateGoesByTheProcessNotByUserOrLogname) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the gate runs as nobody in a namespace";
    TempDir dir;
    // The machine's own group database, without an auditors group it may have (the collector
    // makes one where it has run), then the test's.
    std::string groups;
    std::istringstream system_groups(test::read_file("/etc/group"));
    for (std::string line; std::getline(system_groups, line);)
        if (!line.starts_with("auditors:")) groups += line + "\n";
    const std::string group_file = dir.write(
        "group", groups + "auditors:x:" + std::to_string(TEST_AUDITORS_GID) + ":root,alice\n");
    const GateCase cases[] = {
        {"USER names a listed member", "root", false, GateDecision::NotActiveInSession},
        {"USER names another listed member", "alice", false, GateDecision::NotActiveInSession},
        {"USER names nobody, not in the group", "nobody", false, GateDecision::Refused},
        {"in the group, USER names another user", "root", true, GateDecision::Admitted},
        {"in the group, USER unset", nullptr, true, GateDecision::Admitted},
    };
    for (const auto& tc : cases) {
        const int got = gate_in_child(tc, group_file);
        if (got >= 90) GTEST_SKIP() << "cannot set up the gate's process here (step " << got << ")";
        EXPECT_EQ(got, static_cast<int>(tc.expected)) << tc.name;
    }
}

}  // namespace
}  // namespace velk
