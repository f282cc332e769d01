// SPDX-License-Identifier: Apache-2.0
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "file_hash.h"
#include "health_rules.h"
#include "service_fakes.h"

namespace velk {
namespace {

using namespace test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// The argv the fake runner matches for the daemon's rotate command; tests count and compare it in
// its joined form through count(join(ROTATE)) and timeline entries.
const Argv ROTATE = {"service", "auditd", "rotate"};

// Where the audit daemon rotates the live log to.
std::string rotated(const ServiceRig& rig) { return rig.env.paths.linux_logs.audit_log + ".1"; }

// The audit daemon's answer to a rotation: the live log, holding `content`, moves to
// audit.log.1 and a new live log begins.
void daemon_rotates(ServiceRig& rig, const std::string& content) {
    // The handler keeps rig by reference and content by value, so the rig must outlive every
    // rotate call while the string survives daemon_rotates returning. The order matters: write the
    // live log, rename it to audit.log.1, then create a fresh empty live log, so the service finds
    // both a new rotated file and a live one.
    rig.runner.on(ROTATE, [&rig, content](const Argv&) {
        const auto& live = rig.env.paths.linux_logs.audit_log;
        // Opening without the append flag truncates, so the rotated file holds exactly `content`
        // and archives can be compared byte for byte against it.
        std::ofstream(live, std::ios::binary) << content;
        // fs::rename replaces an existing audit.log.1, so an older rotated file left by setup
        // would be overwritten here.
        fs::rename(live, rotated(rig));
        // Constructing the stream creates the empty live log; flush on the temporary changes
        // nothing in the file.
        std::ofstream(live, std::ios::binary).flush();
        // Exit status 0 tells the service the command succeeded, so it goes on to look for the
        // rotated log.
        return exited(0);
    });
}

// Lists the vault's entry names. It throws through directory_iterator if the vault directory does
// not exist.
std::vector<std::string> vault_files(const ServiceRig& rig) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(rig.env.paths.vault_path))
        names.push_back(e.path().filename().string());
    // Sorting makes ElementsAre independent of directory order. For example,
    // "20240311_143000_audit-2.log" sorts before "20240311_143000_audit.log" because '-' precedes
    // '.' in ASCII.
    std::sort(names.begin(), names.end());
    return names;
}

// The schedule compares calendar dates only.
TEST(RotationSchedule, CalendarDates) {
    // stored is the prior last_rotation_timestamp, with nullopt meaning the key was never set.
    // rotates says whether the rotate command must run, and key_after is the value expected
    // afterwards.
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        LocalDateTime now;
        bool rotates;
        std::string key_after;
    } cases[] = {
        {"first test", std::nullopt, make_local(2024, 3, 11, 14, 30, 0), false,
         "2024-03-11 14:30:00"},
        {"empty key is a first test", std::string(""), make_local(2024, 3, 11, 14, 30, 0), false,
         "2024-03-11 14:30:00"},
        {"same date", std::string("2024-03-11 00:00:01"), make_local(2024, 3, 11, 23, 59, 59),
         false, "2024-03-11 00:00:01"},
        {"first pass after midnight", std::string("2024-03-11 23:59:58"),
         make_local(2024, 3, 12, 0, 0, 5), true, "2024-03-12 00:00:05"},
        {"three days stopped", std::string("2024-03-08 09:00:00"), make_local(2024, 3, 11, 8, 0, 0),
         true, "2024-03-11 08:00:00"},
        {"across a year end", std::string("2023-12-31 22:00:00"), make_local(2024, 1, 1, 0, 0, 1),
         true, "2024-01-01 00:00:01"},
        {"clock set back", std::string("2024-03-15 10:00:00"), make_local(2024, 3, 12, 10, 0, 0),
         false, "2024-03-15 10:00:00"},
    };
    // Each case builds its own rig, so counts, state and log lines never carry from one case to
    // the next.
    for (const auto& c : cases) {
        ServiceRig rig(Platform::Linux, c.now);
        daemon_rotates(rig, "x\n");
        // nullopt leaves the key absent, while the "" case stores an empty value; both must act as
        // a first test that stores now and does not rotate.
        if (c.stored) rig.set_state("last_rotation_timestamp", *c.stored);
        rig.service().check_rotation_needed();
        // One check runs the rotate command at most once. For "first pass after midnight" the
        // stored date 2024-03-11 differs from now's 2024-03-12, so it rotates even though only 7
        // seconds passed.
        EXPECT_EQ(rig.count(join(ROTATE)), c.rotates ? 1 : 0) << c.what;
        // Before the rotation, and after the daemon's switch for the old file's last lines.
        EXPECT_EQ(rig.count("collect_logs"), c.rotates ? 2 : 0) << c.what;
        // The key moves only on a rotation or a first test. With "same date" it keeps 00:00:01,
        // and with "clock set back" (stored 03-15, now 03-12) an earlier date neither rotates nor
        // rewrites the key.
        EXPECT_EQ(rig.state("last_rotation_timestamp"), c.key_after) << c.what;
        // No case logs an error, including the clock running backwards.
        EXPECT_TRUE(rig.log.errors().empty()) << c.what;
        if (c.rotates) {
            // The chain-head and "Rotated to" lines carry a hash and a time-derived name, so only
            // their prefixes are matched; the order of all four lines is checked.
            EXPECT_THAT(rig.log.infos(),
                        ElementsAre("Scheduled log rotation triggered.", "Rotating logs...",
                                    HasSubstr("Vault chain head: "), HasSubstr("Rotated to ")))
                << c.what;
        }
    }
}

TEST(RotationSchedule, RunningAcrossMidnightRotatesOnce) {
    // Starts 10 seconds before midnight, so the passes straddle the date change.
    ServiceRig rig(Platform::Linux, make_local(2024, 3, 11, 23, 59, 50));
    daemon_rotates(rig, "x\n");
    auto& svc = rig.service();
    // The first check only stores 2024-03-11 23:59:50 and does not rotate.
    svc.check_rotation_needed();  // first test
    for (int pass = 0; pass < 6; ++pass) {
        // The pass at 23:59:55 is still on 03-11. The pass at 00:00:00 is the first on 03-12, so
        // it rotates and stores that time, and the four later passes share that date.
        rig.clock.advance(std::chrono::seconds(5));  // 23:59:55 ... 00:00:20
        svc.check_rotation_needed();
    }
    // Six passes crossing one midnight yield exactly one rotation.
    EXPECT_EQ(rig.count(join(ROTATE)), 1);
    // The stored time is that of the rotating pass, not of the last pass at 00:00:20.
    EXPECT_EQ(rig.state("last_rotation_timestamp"), "2024-03-12 00:00:00");
}

TEST(RotationSchedule, UnreadableStoredTimeFailsEveryTest) {
    ServiceRig rig(Platform::Linux, make_local(2024, 3, 12, 9, 0, 0));
    // A 'T' separator does not parse as the "YYYY-MM-DD HH:MM:SS" form used everywhere else, so
    // the check cannot compare dates.
    rig.set_state("last_rotation_timestamp", "2024-03-11T09:00:00");
    rig.service().check_rotation_needed();
    rig.service().check_rotation_needed();
    EXPECT_EQ(rig.count(join(ROTATE)), 0);
    // One error per check: the unreadable value is left in place, so every later check fails the
    // same way and never rotates.
    ASSERT_EQ(rig.log.errors().size(), 2u);
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("Error checking rotation schedule: "));
    // The unparsable value is kept as it was, not replaced by now.
    EXPECT_EQ(rig.state("last_rotation_timestamp"), "2024-03-11T09:00:00");
}

// A forced rotation ingests first, archives with the hash row, resets the flag and leaves the
// schedule alone: the next midnight still rotates.
TEST(ForcedRotation, ArchivesAndLeavesTheScheduleAlone) {
    // At 2024-03-12 00:00:05 the archive is named 20240312_000005_audit.log, the date and time
    // digits joined by an underscore.
    ServiceRig rig(Platform::Linux, make_local(2024, 3, 12, 0, 0, 5));
    const std::string content = "type=DAEMON_START msg=audit(1710201600.000:1): op=start\n";
    daemon_rotates(rig, content);
    // The stored date is today, so the schedule alone would not rotate; any rotation seen here
    // comes from the force request.
    rig.set_state("last_rotation_timestamp", "2024-03-12 00:00:01");
    rig.set_state("force_rotation_request", "true");

    rig.service().check_force_rotation();

    // Ingestion runs before the rotate command and again after it, picking up the old file's last
    // lines.
    EXPECT_THAT(rig.timeline, ElementsAre("collect_logs", join(ROTATE), "collect_logs"));
    const auto* call = rig.runner.find(ROTATE);
    ASSERT_TRUE(call);
    // The rotate command is always given a timeout, so a hung daemon cannot block the pass.
    EXPECT_TRUE(call->options.timeout.has_value());
    EXPECT_THAT(vault_files(rig), ElementsAre("20240312_000005_audit.log"));
    const auto archived = rig.env.paths.vault_path + "/20240312_000005_audit.log";
    EXPECT_EQ(read_file(archived), content);
    // The rotated file is moved into the vault, not copied: audit.log.1 no longer exists.
    EXPECT_FALSE(fs::exists(rotated(rig)));
    const auto digest = sha256_file(archived);
    // row() shows status and details joined by " | "; the hash stored is the SHA-256 of the
    // archived file itself.
    EXPECT_EQ(rig.row("Vault: 20240312_000005_audit.log"), "ARCHIVED | Hash: " + digest);
    EXPECT_THAT(rig.log.infos(),
                ElementsAre("Force rotation requested by user.", "Rotating logs...",
                            HasSubstr("Vault chain head: "),
                            "Rotated to 20240312_000005_audit.log with hash " + digest));
    // The request is reset to the string "false", not removed.
    EXPECT_EQ(rig.state("force_rotation_request"), "false");
    // A forced rotation leaves the schedule's timestamp untouched.
    EXPECT_EQ(rig.state("last_rotation_timestamp"), "2024-03-12 00:00:01");

    // Nothing more to do until the next date, whatever the forced one did.
    rig.service().check_force_rotation();
    // With the flag reset and the stored date still today, neither check rotates again, so the
    // count stays 1.
    rig.service().check_rotation_needed();
    EXPECT_EQ(rig.count(join(ROTATE)), 1);
    // Moving to 2024-03-13 00:00:03 makes the date later than the stored 03-12, so the schedule
    // rotates: a forced rotation does not delay the daily one.
    rig.clock.set(from_local(make_local(2024, 3, 13, 0, 0, 3)));
    rig.service().check_rotation_needed();
    EXPECT_EQ(rig.count(join(ROTATE)), 2);
}

TEST(ForcedRotation, OnlyTheExactValueTrueIsARequest) {
    // Only the exact lowercase "true" counts as a request. Every other value, including "false"
    // and "", starts nothing and is stored back unchanged, not normalized.
    for (const char* value : {"True", "TRUE", "1", "yes", "false", ""}) {
        // A fresh rig per value; an empty timeline shows not even ingestion ran.
        ServiceRig rig;
        rig.set_state("force_rotation_request", value);
        rig.service().check_force_rotation();
        EXPECT_TRUE(rig.timeline.empty()) << value;
        EXPECT_EQ(rig.state("force_rotation_request"), value);
    }
    ServiceRig rig;
    // An absent key behaves like any value other than "true".
    rig.service().check_force_rotation();  // absent
    EXPECT_TRUE(rig.timeline.empty());
}

TEST(ForcedRotation, FailingStoreKeepsTheRequest) {
    ServiceRig rig;
    rig.set_state("force_rotation_request", "true");
    // Copied by value so the handler below, which captures by reference, works on a stable path.
    const auto db = rig.env.paths.db_path;
    // The database turns unusable while the rotation runs, and is back afterwards.
    rig.runner.on(ROTATE, [&](const Argv&) {
        // Leaves a rotated file so there is something to archive, then swaps the database for a
        // non-database file so every store write during the rotation fails.
        std::ofstream(rotated(rig)) << "records\n";
        fs::rename(db, db + ".away");
        std::ofstream(db) << "not a database";
        return exited(0);
    });
    rig.service().check_force_rotation();
    // Puts the real database back before state() reads it; otherwise the read would hit the
    // swapped-in file.
    fs::rename(db + ".away", db);
    ASSERT_EQ(rig.log.errors().size(), 2u);  // the hash row, then the reset
    EXPECT_THAT(rig.log.errors()[1], HasSubstr("Error checking force rotation: "));
    // Because the reset failed, the request stays "true" and the next check tries the rotation
    // again.
    EXPECT_EQ(rig.state("force_rotation_request"), "true");
}

// A daemon that does not rotate in time: nothing archived, the rotation is to be tried again.
TEST(LinuxRotation, DaemonThatDoesNotRotateArchivesNothing) {
    // No rotate handler is registered, so the daemon never makes a new audit.log.1. The error text
    // shows the wait applied, here 0 ms.
    ServiceRig rig;
    // rotate_logs returns false when no rotation was archived.
    EXPECT_FALSE(rig.service().rotate_logs());
    EXPECT_THAT(rig.runner.argvs(), ElementsAre(ROTATE));
    EXPECT_TRUE(vault_files(rig).empty());
    EXPECT_THAT(rig.log.errors(), ElementsAre("Failed to rotate linux audit log: the audit daemon "
                                              "made no new rotated log within 0 ms"));
    // Only "Rotating logs..." is logged: no chain-head or "Rotated to" line appears when nothing
    // was archived.
    EXPECT_THAT(rig.log.infos(), ElementsAre("Rotating logs..."));
}

TEST(LinuxRotation, WaitsForTheDaemonBeforeLooking) {
    ServiceRig rig;
    // With a 300 ms wait the service sleeps that long before looking, even though the fake daemon
    // rotates at once.
    rig.env.rotation_wait = std::chrono::milliseconds(300);
    daemon_rotates(rig, "x\n");
    const auto t0 = std::chrono::steady_clock::now();
    rig.service().rotate_logs();
    // Measured on the real steady clock, not the rig's clock, because the wait is real time.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(vault_files(rig).size(), 1u);
}

TEST(LinuxRotation, MissingServiceToolIsLogged) {
    ServiceRig rig;
    // not_found makes the tool fail to start; its "service: No such file or directory" text
    // follows the error prefix.
    rig.runner.on(ROTATE, not_found("service"));
    // An older audit.log.1 already present is not archived when the rotate command could not
    // start.
    std::ofstream(rotated(rig)) << "older rotation\n";
    rig.service().rotate_logs();
    EXPECT_THAT(
        rig.log.errors(),
        ElementsAre("Failed to rotate linux audit log: service: No such file or directory"));
    EXPECT_TRUE(vault_files(rig).empty());
}

// A failure after the move leaves the file in the vault without its row.
TEST(LinuxRotation, StoreFailureAfterTheMoveKeepsTheFile) {
    ServiceRig rig;
    // Copied for the handler below, which captures by reference.
    const auto db = rig.env.paths.db_path;
    rig.runner.on(ROTATE, [&](const Argv&) {
        std::ofstream(rotated(rig)) << "records\n";
        fs::rename(db, db + ".away");
        std::ofstream(db) << "not a database";
        return exited(0);
    });
    // The move into the vault comes before the hash row, so a store failure here strands the file
    // in the vault without a row.
    rig.service().rotate_logs();
    // Restores the real database so the row lookup below reads real data.
    fs::rename(db + ".away", db);
    // The default rig's time gives the name 20240311_143000.
    EXPECT_THAT(vault_files(rig), ElementsAre("20240311_143000_audit.log"));
    // Exactly one error is logged, under the Linux rotation prefix.
    ASSERT_EQ(rig.log.errors().size(), 1u);
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("Failed to rotate linux audit log: "));
    EXPECT_FALSE(rig.row("Vault: 20240311_143000_audit.log"));
}

// The live log and the vault may lie on different file systems.
TEST(LinuxRotation, MovesAcrossFileSystems) {
    // Compares the device ids of /dev/shm and the rig's directory; the test only means something
    // when they differ, so it skips otherwise.
    struct stat shm {
    }, tmp{};
    ServiceRig rig;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(rig.dir.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    TempDir other;  // in the temporary directory; the live log goes to /dev/shm
    // The pid suffix keeps parallel runs from sharing one file in /dev/shm, which lies outside the
    // rig's temporary tree.
    rig.env.paths.linux_logs.audit_log = "/dev/shm/velk-audit.log." + std::to_string(::getpid());
    // Holds the rotated path, audit.log.1 on /dev/shm, which the service must move onto another
    // device.
    const std::string live = rotated(rig);
    // Across file systems a plain rename fails with EXDEV, so the content must be copied over; the
    // 10000 bytes are compared in full afterwards.
    daemon_rotates(rig, std::string(10000, 'a'));
    rig.service().rotate_logs();
    EXPECT_FALSE(fs::exists(live));
    ASSERT_THAT(vault_files(rig), ElementsAre("20240311_143000_audit.log"));
    EXPECT_EQ(read_file(rig.env.paths.vault_path + "/20240311_143000_audit.log"),
              std::string(10000, 'a'));
    // The hash row is written after a cross-device move as after a local one.
    EXPECT_TRUE(rig.row("Vault: 20240311_143000_audit.log"));
    // Cleans up the rotated path on /dev/shm, which the rig's temporary directory does not cover.
    fs::remove(live);
}

// An archived file is never replaced: the rotation stays in the log directory, out of the
// daemon's numbering, and goes in under its own time at the next pass.
TEST(LinuxRotation, NeverReplacesAnArchivedFile) {
    ServiceRig rig;
    // Takes in advance the very name the rotation would use at the default time.
    const auto archived = rig.dir.write("data/Vault/20240311_143000_audit.log", "archived\n");
    rig.store().update_health_check("Vault: 20240311_143000_audit.log", "ARCHIVED", "Hash: old");
    daemon_rotates(rig, "newer\n");
    // The collision is not a failure: rotate_logs still returns true.
    EXPECT_TRUE(rig.service().rotate_logs());
    EXPECT_EQ(read_file(archived), "archived\n");
    // Both the old file's content and its row, with the old hash, stay unchanged.
    EXPECT_EQ(rig.row("Vault: 20240311_143000_audit.log"), "ARCHIVED | Hash: old");
    // The new archive takes a "-2" suffix before the extension.
    const auto second = rig.env.paths.vault_path + "/20240311_143000_audit-2.log";
    EXPECT_EQ(read_file(second), "newer\n");
    EXPECT_THAT(rig.log.infos(),
                ::testing::Contains("Rotated to 20240311_143000_audit-2.log with hash " +
                                    sha256_file(second)));
    EXPECT_TRUE(rig.log.errors().empty());
}

TEST(HashAndLogFile, MissingFileRecordsNothing) {
    ServiceRig rig;
    // With no file to hash, the service writes no row and logs nothing, not even an error.
    rig.service().hash_and_log_file(rig.dir.file("nothing"), "nothing");
    EXPECT_FALSE(rig.row("Vault: nothing"));
    EXPECT_TRUE(rig.log.lines().empty());
}

// Index i of WINDOWS_NAMES and WINDOWS_CHANNELS belong together: names build the archive file
// names, channels are passed to wevtutil. Only Print differs, since its channel has a longer path.
constexpr const char* WINDOWS_NAMES[] = {"Security", "System", "Application", "Setup", "Print"};
constexpr const char* WINDOWS_CHANNELS[] = {"Security", "System", "Application", "Setup",
                                            "Microsoft-Windows-PrintService/Operational"};

// wevtutil backs the channel up into the file named after /bu:.
void wevtutil_backs_up(ServiceRig& rig) {
    // Matches every argv that starts with wevtutil cl. argv[3] is "/bu:<path>" and substr(4)
    // strips the "/bu:" prefix. Writing argv[2], the channel name, makes each backup's content and
    // hash differ.
    rig.runner.on({"wevtutil", "cl"}, [](const Argv& argv) {
        std::ofstream(argv[3].substr(4), std::ios::binary) << "ElfFile\0" << argv[2];
        return exited(0);
    });
}

TEST(WindowsRotation, EveryChannelIntoTheVault) {
    ServiceRig rig(Platform::Windows, make_local(2024, 3, 12, 0, 0, 5));
    wevtutil_backs_up(rig);
    rig.service().rotate_logs();
    // Exactly one call per channel, in the arrays' order, since calls[i] is checked against index
    // i.
    ASSERT_EQ(rig.runner.calls.size(), 5u);
    const auto vault = fs::absolute(rig.env.paths.vault_path);
    for (int i = 0; i < 5; ++i) {
        const std::string name = std::string("20240312_000005_") + WINDOWS_NAMES[i] + ".evtx";
        const auto& call = rig.runner.calls[i];
        EXPECT_EQ(call.argv,
                  (Argv{"wevtutil", "cl", WINDOWS_CHANNELS[i], "/bu:" + (vault / name).string()}));
        // Every wevtutil call captures stderr and hides its window.
        EXPECT_TRUE(call.options.capture_stderr);
        EXPECT_TRUE(call.options.hide_window);
        // Each channel gets its own ARCHIVED row, hashed from its own backup file.
        EXPECT_EQ(rig.row("Vault: " + name),
                  "ARCHIVED | Hash: " + sha256_file((vault / name).string()));
    }
    EXPECT_TRUE(rig.log.errors().empty());
}

TEST(WindowsRotation, FailingChannelThenTheNextRotated) {
    ServiceRig rig(Platform::Windows, make_local(2024, 3, 12, 0, 0, 5));
    wevtutil_backs_up(rig);
    // Registered after the generic handler, this more specific one makes Setup exit with status 5
    // and CRLF-ended stderr.
    rig.runner.on({"wevtutil", "cl", "Setup"}, exited(5, "", "Access is denied.\r\n"));
    rig.runner.on({"wevtutil", "cl", "Security"}, not_found("wevtutil"));
    rig.service().rotate_logs();
    // Errors follow channel order, Security then Setup. A tool that cannot start is reported as an
    // exception; a non-zero exit gives the code and stderr with its trailing "\r\n" removed.
    EXPECT_THAT(rig.log.errors(),
                ElementsAre("Exception rotating Security: wevtutil: No such file or directory",
                            "Failed to rotate Setup. Return code: 5. Stderr: Access is denied."));
    EXPECT_FALSE(rig.row("Vault: 20240312_000005_Security.evtx"));
    EXPECT_FALSE(rig.row("Vault: 20240312_000005_Setup.evtx"));
    // Failures on some channels do not stop the rest: System, Application and Print are still
    // archived.
    EXPECT_TRUE(rig.row("Vault: 20240312_000005_System.evtx"));
    EXPECT_TRUE(rig.row("Vault: 20240312_000005_Application.evtx"));
    EXPECT_TRUE(rig.row("Vault: 20240312_000005_Print.evtx"));
}

// lstat reads a symbolic link's own mode rather than its target's. Masking with 07777 keeps the
// setuid, setgid and sticky bits along with the permission bits.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Pairs uid and gid so both can be compared in one EXPECT_EQ with the defaulted ==.
struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
};
// Also uses lstat, so a link's own owner is read.
Owner owner_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid};
}

// The data tree is walked by the service itself: only the vault rule and restorecon are tools.
TEST(VaultProtection, LinuxRightsOfTheDataTree) {
    // The service's walk sets owner root, which needs privileges, so the test skips unless the
    // effective uid is 0.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the walk sets owner root";
    ServiceRig rig;
    // Makes restorecon appear present on the search path; without it the service runs no
    // restorecon, as the test with no vault group shows.
    rig.runner.on_path("restorecon");
    const auto log = rig.dir.write("data/Logs/velk_svc.log", "line\n");
    const auto archived = rig.dir.write("data/Vault/20240311_000000_audit.log", "records\n");
    const auto console = rig.dir.write("data/Console/velk_console.db", "");
    ::chmod(log.c_str(), 0600);
    ::chmod(archived.c_str(), 0666);
    ::chmod(rig.env.paths.vault_path.c_str(), 0777);
    auto& svc = rig.service();
    // The three calls, in the order a start-up makes them.
    svc.enforce_vault_auditing();
    svc.enforce_vault_permissions();
    svc.fix_db_permissions();
    const auto& vault = rig.env.paths.vault_path;
    const auto& data = rig.env.paths.data_dir;
    // Only three tools run: the rule listing, the vault watch, and restorecon -R over the data
    // dir. All modes and owners below come from the service's own walk.
    EXPECT_THAT(rig.runner.argvs(),
                ElementsAre(Argv{"auditctl", "-l"},
                            Argv{"auditctl", "-w", vault, "-p", "wa", "-k", "vault_watch"},
                            Argv{"restorecon", "-R", data}));
    // Every tool call gets a timeout and a fixed search path, so a tool's location does not depend
    // on the environment's PATH.
    for (const auto& c : rig.runner.calls) {
        EXPECT_TRUE(c.options.timeout) << join(c.argv);
        EXPECT_EQ(c.options.search_path, "/usr/sbin:/usr/bin:/sbin:/bin") << join(c.argv);
    }
    // A successful run logs nothing.
    EXPECT_TRUE(rig.log.lines().empty());
    // Directories carry the setgid bit 02000 so new entries inherit the group. For example, the
    // vault set to 0777 becomes 02750, the archive 0666 becomes 0440 (read-only), and the Logs
    // file 0600 becomes 0640; only Console and its file are group-writable.
    struct Want {
        std::string path;
        mode_t mode;
    } want[] = {
        {data, 02750},
        {rig.env.paths.db_path, 0640},
        {data + "/Logs", 02750},
        {log, 0640},
        {vault, 02750},
        {archived, 0440},
        {data + "/Console", 02770},
        {console, 0660},
    };
    for (const auto& w : want) {
        EXPECT_EQ(mode_of(w.path), w.mode) << w.path;
        // Every entry ends with uid 0 and the same gid.
        EXPECT_EQ(owner_of(w.path), (Owner{0, 1001})) << w.path;
    }
}

// Members of auditors can write in the data tree: a name they swap for a link to /etc must not
// lead root anywhere.
TEST(VaultProtection, LinksInTheDataTreeAreNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the walk sets owner root";
    ServiceRig rig;
    // A file and a directory outside the data tree, each with restrictive modes, that the links
    // will point to.
    const auto secret = rig.dir.write("outside/secret", "x");
    const auto outside_dir = rig.dir.file("outside/dir");
    fs::create_directories(outside_dir);
    ::chmod(secret.c_str(), 0600);
    ::chmod(outside_dir.c_str(), 0700);
    const auto& data = rig.env.paths.data_dir;
    fs::create_directories(data + "/Logs");
    // Three links stand where real entries would be: a file link and a directory link in Logs, and
    // a file link in the vault.
    fs::create_symlink(secret, data + "/Logs/velk_svc.log");
    fs::create_symlink(outside_dir, data + "/Logs/old");
    fs::create_symlink(secret, rig.env.paths.vault_path + "/20240311_000000_audit.log");
    auto& svc = rig.service();
    svc.enforce_vault_permissions();
    svc.fix_db_permissions();
    // The targets keep 0600 and 0700, and owner 0:0 as created by the root test, so the walk
    // neither changed the mode of nor chowned anything it reached through a link.
    EXPECT_EQ(mode_of(secret), 0600u);
    EXPECT_EQ(mode_of(outside_dir), 0700u);
    EXPECT_EQ(owner_of(secret), (Owner{0, 0}));
    // The link itself is left in place rather than replaced.
    EXPECT_TRUE(fs::is_symlink(data + "/Logs/velk_svc.log"));
    EXPECT_EQ(mode_of(data + "/Logs"), 02750u);  // the real entries around the links are set
    // Skipping links is silent: no error is logged.
    EXPECT_TRUE(rig.log.errors().empty());
}

// The console's directory is the members' to write: while root writes the console's file there
// (once, at start-up), nothing they put under its names is followed.
TEST(VaultProtection, ConsoleStatePreparedWithoutFollowingMembersLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the walk sets owner root";
    ServiceRig rig;
    // A store object on the rig's database, used below to create the schema and to read state.
    const auto store = rig.store();
    // Creates the schema, then puts two console keys straight into service_state.
    store.init_db();
    {
        // The inner block closes this connection before the service opens the database.
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec(
            "INSERT INTO service_state (key, value) VALUES ('fix_request', "
            "'Storage: Vault Capacity'), ('manual_check_notes', 'Seals intact.')");
    }
    const auto secret = rig.dir.write("outside/secret", "x");
    ::chmod(secret.c_str(), 0600);
    const std::string console_dir = fs::path(store.console_path()).parent_path().string();
    fs::create_directories(console_dir);
    // Both the journal name and the console database name point at the outside file.
    fs::create_symlink(secret, store.console_path() + "-journal");
    fs::create_symlink(secret, store.console_path());

    // Moves the console keys out of service_state into the console database.
    rig.service().prepare_console_state();
    // The outside file keeps its content and mode: neither link was written through.
    EXPECT_EQ(read_file(secret), "x");
    EXPECT_EQ(mode_of(secret), 0600u);
    // The console database is now a real file in place of the link.
    EXPECT_FALSE(fs::is_symlink(store.console_path()));
    // symlink_status checks for the link itself, so the journal name is gone entirely, not just
    // dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(store.console_path() + "-journal")));
    // get_state still returns both values after the move.
    EXPECT_EQ(store.get_state("fix_request"), "Storage: Vault Capacity");
    EXPECT_EQ(store.get_state("manual_check_notes"), "Seals intact.");
    SQLite::Database db(store.path(), SQLite::OPEN_READONLY);
    // The event store's table no longer holds either key.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM service_state WHERE key IN ('fix_request', "
                            "'manual_check_notes')")
                  .getInt(),
              0);
    // The console directory is group-writable with setgid, and its file 0660.
    EXPECT_EQ(mode_of(console_dir), 02770u);
    EXPECT_EQ(mode_of(store.console_path()), 0660u);
    EXPECT_EQ(owner_of(store.console_path()), (Owner{0, 1001}));
    // The info line reports the number of keys moved, here 2.
    EXPECT_THAT(rig.log.infos(), Contains("Console state moved out of the event store: 2 keys."));
    EXPECT_TRUE(rig.log.errors().empty());
}

TEST(VaultProtection, LinuxWithoutVaultGroupOrRestorecon) {
    ServiceRig rig;
    // With no groups known, the permissions step runs groupadd auditors.
    rig.accounts.groups.clear();
    // Without a vault the permissions step does nothing, and restorecon is not on the path, so
    // only three commands run.
    fs::remove_all(rig.env.paths.vault_path);
    auto& svc = rig.service();
    svc.enforce_vault_auditing();     // the watch goes in whether or not the vault exists
    svc.enforce_vault_permissions();  // nothing without a vault
    svc.fix_db_permissions();
    const auto& vault = rig.env.paths.vault_path;
    EXPECT_THAT(rig.runner.argvs(),
                ElementsAre(Argv{"auditctl", "-l"},
                            Argv{"auditctl", "-w", vault, "-p", "wa", "-k", "vault_watch"},
                            Argv{"groupadd", "auditors"}));
}

// At start-up only a watch the kernel lists is taken back (taking back one that is not there
// fails, and the kernel records the failure as a change of the rules), and the collector's own
// rule goes in before the watch unless it is listed already.
TEST(VaultProtection, LinuxWatchTakenBackOnlyWhenListed) {
    // The collector's path goes into the exe= field of the rule the service adds.
    const std::string exe = "/usr/sbin/velk_svc";
    struct Case {
        const char* what;
        ProcessResult listing;  // {vault} stands for the vault's path
        bool watch_removed;
        bool rule_added;
    } cases[] = {
        {"no rules", exited(0, "No rules\n"), false, true},
        {"listing fails", exited(1, "", "You must be root to run this program.\n"), false, true},
        {"a watch on another path", exited(0, "-w {vault}/sub -p wa -k vault_watch\n"), false,
         true},
        {"both left from an earlier start",
         exited(0,
                "-a always,exit -S all -F dir={vault} -F perm=wa -F exe=/usr/sbin/velk_svc -F "
                "key=velk_collector\n-w {vault} -p wa -k vault_watch\n"),
         true, false},
        {"the rule of another program",
         exited(0,
                "-a always,exit -S all -F dir={vault} -F perm=wa -F exe=/usr/bin/mv -F "
                "key=velk_collector\n-w {vault}/ -p wa -k vault_watch\n"),
         true, true},
    };
    // A fresh rig per case so each expects its own argv list.
    for (const auto& tc : cases) {
        ServiceRig rig;
        rig.env.paths.collector_exe = exe;
        const auto& vault = rig.env.paths.vault_path;
        auto listing = tc.listing;
        // Replaces each "{vault}" placeholder, 7 characters long, with the real path until none is
        // left.
        for (auto at = listing.out.find("{vault}"); at != std::string::npos;
             at = listing.out.find("{vault}"))
            listing.out.replace(at, 7, vault);
        // The listing the fake auditctl -l returns for this case.
        rig.runner.on({"auditctl", "-l"}, listing);
        rig.service().enforce_vault_auditing();
        // The listing always runs and the watch always goes in last. -W appears only when the
        // exact watch is listed; a trailing slash matches, "{vault}/sub" does not. -A appears
        // unless a rule for this exe and dir is listed; exe=/usr/bin/mv does not count.
        std::vector<Argv> want = {{"auditctl", "-l"}};
        if (tc.watch_removed)
            want.push_back({"auditctl", "-W", vault, "-p", "wa", "-k", "vault_watch"});
        if (tc.rule_added)
            want.push_back({"auditctl", "-A", "exit,always", "-F", "dir=" + vault, "-F", "perm=wa",
                            "-F", "exe=" + exe, "-k", "velk_collector"});
        want.push_back({"auditctl", "-w", vault, "-p", "wa", "-k", "vault_watch"});
        EXPECT_EQ(rig.runner.argvs(), want) << tc.what;
        // A failed listing is not an error: the case "listing fails" logs nothing and adds both.
        EXPECT_TRUE(rig.log.errors().empty()) << tc.what;
    }

    // A reload of the rules takes the collector's rule with the watch: the check run sets it
    // again, first, even while the watch is still listed.
    ServiceRig rig;
    rig.env.paths.collector_exe = exe;
    const auto& vault = rig.env.paths.vault_path;
    // The watch is listed but the collector's rule is not.
    rig.runner.on({"auditctl", "-l"}, exited(0, "-w " + vault + " -p wa -k vault_watch\n"));
    rig.service().check_vault_watch();
    // The check adds only the rule: with the watch still listed it neither removes nor sets the
    // watch again.
    EXPECT_EQ(rig.runner.argvs(),
              (std::vector<Argv>{{"auditctl", "-l"},
                                 {"auditctl", "-A", "exit,always", "-F", "dir=" + vault, "-F",
                                  "perm=wa", "-F", "exe=" + exe, "-k", "velk_collector"}}));
    // The row reports PASS with the vault path.
    EXPECT_EQ(rig.row(CHECK_VAULT_WATCH), "PASS | Vault watch is set on " + vault + ".");
}

// A tool that cannot start ends its operation; one that runs and fails is not noticed.
TEST(VaultProtection, LinuxMissingTools) {
    ServiceRig rig;
    rig.accounts.groups.clear();
    // Both tools fail to start.
    rig.runner.on({"groupadd"}, not_found("groupadd"));
    rig.runner.on({"auditctl"}, not_found("auditctl"));
    auto& svc = rig.service();
    svc.enforce_vault_auditing();
    svc.enforce_vault_permissions();
    svc.fix_db_permissions();
    // Two errors, one per operation that stops. The permissions step logs nothing here, and the DB
    // step stops at groupadd.
    EXPECT_THAT(rig.log.errors(),
                ElementsAre("Failed to enforce vault auditing (Linux): auditctl: No such file or "
                            "directory",
                            "Failed to set DB permissions (Linux): groupadd: No such file or "
                            "directory"));
    // The auditctl listing that could not start is tolerated and the watch is still tried; nothing
    // runs after the failed groupadd, so no restorecon.
    EXPECT_EQ(rig.runner.calls.size(), 3u);  // the listing, the watch, nothing after groupadd

    ServiceRig failing;
    failing.runner.on_path("restorecon");
    // restorecon runs but exits 1 with stderr.
    failing.runner.on({"restorecon"}, exited(1, "", "restorecon: SELinux is disabled"));
    failing.service().fix_db_permissions();
    // restorecon is the only command; a run that fails is not logged.
    EXPECT_EQ(failing.runner.calls.size(), 1u);
    // The empty-errors check holds only as root, because without root the walk itself may fail to
    // set the owner.
    if (::geteuid() == 0) {
        EXPECT_TRUE(failing.log.errors().empty());
    }
}

TEST(VaultProtection, WindowsAuditEntryAndGrants) {
    ServiceRig rig(Platform::Windows);
    auto& svc = rig.service();
    svc.enforce_vault_auditing();
    svc.enforce_vault_permissions();
    svc.fix_db_permissions();
    svc.prepare_console_state();
    ASSERT_EQ(rig.file_security.calls.size(), 1u);
    // A single audit entry goes on the absolute vault path for Everyone, recording both successful
    // and failed access.
    const auto& call = rig.file_security.calls[0];
    EXPECT_EQ(call.path, fs::absolute(rig.env.paths.vault_path).string());
    EXPECT_EQ(call.entry.account, "Everyone");
    EXPECT_EQ(call.entry.access_mask, 0x000D0116u);
    EXPECT_TRUE(call.entry.audit_success);
    EXPECT_TRUE(call.entry.audit_failure);
    EXPECT_THAT(rig.log.infos(), ElementsAre("Enforced auditing SACL on Vault."));
    const auto& vault = rig.env.paths.vault_path;
    // Two /grant calls add to the vault's ACL, /grant:r replaces the grants on the data dir and
    // the database, and the Console grant comes from prepare_console_state. (OI)(CI) make the
    // grants inherit to files and subfolders.
    EXPECT_THAT(
        rig.runner.argvs(),
        ElementsAre(Argv{"icacls", vault, "/grant", "Auditors:(OI)(CI)R", "/Q"},
                    Argv{"icacls", vault, "/grant", "\"NT SERVICE\\EventLog\":(OI)(CI)F", "/Q"},
                    Argv{"icacls", rig.env.paths.data_dir, "/grant:r", "Auditors:(OI)(CI)RX", "/Q"},
                    Argv{"icacls", rig.env.paths.db_path, "/grant:r", "Auditors:R", "/Q"},
                    Argv{"icacls", rig.env.paths.data_dir + "/Console", "/grant",
                         "Auditors:(OI)(CI)M", "/Q"}));
    // Every icacls call hides its window.
    for (const auto& c : rig.runner.calls) EXPECT_TRUE(c.options.hide_window);

    // Every start appends one more entry.
    svc.enforce_vault_auditing();
    // Another start appends another entry, so the count goes to 2: entries pile up, one per start.
    EXPECT_EQ(rig.file_security.calls.size(), 2u);
}

TEST(VaultProtection, WindowsFailures) {
    ServiceRig rig(Platform::Windows);
    // The file-security fake fails, and icacls cannot start.
    rig.file_security.fail = true;
    rig.runner.on({"icacls"}, not_found("icacls"));
    auto& svc = rig.service();
    svc.enforce_vault_auditing();
    svc.enforce_vault_permissions();
    svc.fix_db_permissions();
    // Each operation fails on its own and logs under its own prefix; one failure does not stop the
    // next operation.
    EXPECT_THAT(
        rig.log.errors(),
        ElementsAre("Failed to enforce vault auditing: AdjustTokenPrivileges failed: "
                    "privilege not held",
                    "Failed to enforce vault permissions: icacls: No such file or directory",
                    "Failed to set DB permissions: icacls: No such file or directory"));

    ServiceRig missing(Platform::Windows);
    // With no data dir, none of the three steps calls anything or logs anything.
    fs::remove_all(missing.env.paths.data_dir);
    missing.service().enforce_vault_auditing();
    missing.service().enforce_vault_permissions();
    missing.service().fix_db_permissions();
    EXPECT_TRUE(missing.file_security.calls.empty());
    EXPECT_TRUE(missing.runner.calls.empty());
    EXPECT_TRUE(missing.log.lines().empty());
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Same argv as ROTATE; this section matches and counts with it.
const Argv ROTATE_CMD = {"service", "auditd", "rotate"};

// The path of the daemon's rotation number n, e.g. n = 2 gives "<audit_log>.2".
std::string rotated_n(const ServiceRig& rig, int n) {
    return rig.env.paths.linux_logs.audit_log + "." + std::to_string(n);
}

// A file as the daemon left it: its content and the time of its last record.
void left_by_daemon(const std::string& path, const std::string& content, LocalDateTime mtime) {
    // Writes the content, then sets both access and modification time to mtime. The service names
    // an archive from the file's modification time, e.g. 2024-03-10 08:15:00 gives
    // 20240310_081500_audit.log.
    std::ofstream(path, std::ios::binary) << content;
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(from_local(mtime).time_since_epoch())
            .count();
    // times[0] is the access time and times[1] the modification time, both on whole seconds.
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Sorted vault entry names, as vault_files does above.
std::vector<std::string> vault_names(const ServiceRig& rig) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(rig.env.paths.vault_path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void daemon_renames(ServiceRig& rig, const std::string& content) {
    // Unlike daemon_rotates, this appends to whatever the live log already holds, so earlier live
    // content is part of the rotated file.
    rig.runner.on(ROTATE_CMD, [&rig, content](const Argv&) {
        const auto& live = rig.env.paths.linux_logs.audit_log;
        std::ofstream(live, std::ios::binary | std::ios::app) << content;
        fs::rename(live, live + ".1");
        std::ofstream(live, std::ios::binary).flush();
        return exited(0);
    });
}

// The records the daemon wrote up to its switch are read from audit.log.1 before it moves.
TEST(LinuxRotation, IngestsTheRotatedFileBeforeMovingIt) {
    ServiceRig rig;
    daemon_renames(rig, "records\n");
    std::vector<bool> rotated_there;
    // Runs at each ingestion and records whether audit.log.1 exists at that moment.
    rig.ingestor().hook = [&] { rotated_there.push_back(fs::exists(rotated_n(rig, 1))); };
    EXPECT_TRUE(rig.service().rotate_logs());
    // rotate_logs on its own ingests once, after the daemon's switch; the earlier ingestion
    // belongs to the checks that call it.
    EXPECT_THAT(rig.timeline, ElementsAre(test::join(ROTATE_CMD), "collect_logs"));
    // The single ingestion saw the rotated file still in the log directory, so it is read before
    // it moves.
    EXPECT_THAT(rotated_there, ElementsAre(true));
    EXPECT_THAT(vault_names(rig), ElementsAre("20240311_143000_audit.log"));
}

// Not stored yet, not moved: a failed ingestion leaves the rotated file for a later pass,
// which archives it still as the rotation's own, under the rotation's name; a size rotation
// archived meanwhile leaves that name free.
TEST(LinuxRotation, FailedIngestionKeepsTheRotatedFile) {
    ServiceRig rig;
    daemon_renames(rig, "records\n");
    // The failure is keyed by the live log's path. rotate_logs still returns true, but nothing is
    // moved.
    rig.ingestor().failures = {{rig.env.paths.linux_logs.audit_log, "database is locked"}};
    EXPECT_TRUE(rig.service().rotate_logs());
    EXPECT_TRUE(vault_names(rig).empty());
    ASSERT_TRUE(fs::exists(rotated_n(rig, 1)));
    // Replays what happened meanwhile: the kept file, with last record at 14:29:58, is shifted to
    // .2 by a size rotation whose own .1 ends at 14:30:00.
    left_by_daemon(rotated_n(rig, 1), "records\n", make_local(2024, 3, 11, 14, 29, 58));
    fs::rename(rotated_n(rig, 1), rotated_n(rig, 2));
    left_by_daemon(rotated_n(rig, 1), "size rotation\n", make_local(2024, 3, 11, 14, 30, 0));

    rig.ingestor().failures.clear();
    // The kept file takes the rotation's name 20240311_143000, not one from its 14:29:58 time. The
    // size rotation, also at 14:30:00, gets "-2".
    rig.service().run_pass();
    EXPECT_THAT(vault_names(rig),
                UnorderedElementsAre("20240311_143000_audit.log", "20240311_143000_audit-2.log"));
    EXPECT_EQ(read_file(rig.env.paths.vault_path + "/20240311_143000_audit.log"), "records\n");
    EXPECT_THAT(rig.log.infos(), Contains(HasSubstr("Rotated to 20240311_143000_audit.log ")));
    // Both numbered files leave the log directory.
    EXPECT_FALSE(fs::exists(rotated_n(rig, 1)));
    EXPECT_FALSE(fs::exists(rotated_n(rig, 2)));
}

// A stale audit.log.1 from an earlier rotation is no rotation of today: archived under its own
// time, without "Rotated to", and the schedule tries again.
TEST(LinuxRotation, StaleRotatedFileIsNotThisRotation) {
    ServiceRig rig(Platform::Linux, make_local(2024, 3, 12, 0, 0, 5));
    // The live log has content, which must survive untouched.
    std::ofstream(rig.env.paths.linux_logs.audit_log) << "live\n";
    left_by_daemon(rotated_n(rig, 1), "older rotation\n", make_local(2024, 3, 10, 8, 15, 0));
    // Stored 03-11 and now 03-12, so the schedule fires.
    rig.set_state("last_rotation_timestamp", "2024-03-11 23:00:00");

    rig.service().check_rotation_needed();  // the daemon answers but does not rotate

    // The stale file goes in under its own modification time.
    ASSERT_THAT(vault_names(rig), ElementsAre("20240310_081500_audit.log"));
    const auto digest = sha256_file(rig.env.paths.vault_path + "/20240310_081500_audit.log");
    EXPECT_EQ(rig.row("Vault: 20240310_081500_audit.log"), "ARCHIVED | Hash: " + digest);
    EXPECT_THAT(rig.log.infos(),
                ElementsAre("Scheduled log rotation triggered.", "Rotating logs...",
                            HasSubstr("Vault chain head: "),
                            "Archived 20240310_081500_audit.log with hash " + digest));
    EXPECT_THAT(rig.log.errors(), ElementsAre("Failed to rotate linux audit log: the audit daemon "
                                              "made no new rotated log within 0 ms"));
    // The timestamp is not advanced, so the next pass schedules the rotation again.
    EXPECT_EQ(rig.state("last_rotation_timestamp"), "2024-03-11 23:00:00");
    EXPECT_EQ(read_file(rig.env.paths.linux_logs.audit_log), "live\n");
}

// A rotate command that fails is logged with its error and tried again at the next pass.
TEST(LinuxRotation, FailedRotateCommandIsRetried) {
    ServiceRig rig(Platform::Linux, make_local(2024, 3, 12, 0, 0, 5));
    // The rotate command exits 1 with stderr.
    rig.runner.on(ROTATE_CMD, exited(1, "", "Job for auditd.service failed.\n"));
    rig.set_state("force_rotation_request", "true");
    rig.set_state("last_rotation_timestamp", "2024-03-11 23:00:00");
    auto& svc = rig.service();
    // Both checks fail with the same message: the exit status, then stderr without its trailing
    // newline.
    svc.check_force_rotation();
    svc.check_rotation_needed();
    const std::string failed =
        "Failed to rotate linux audit log: service exited with status 1: Job for "
        "auditd.service failed.";
    EXPECT_THAT(rig.log.errors(), ElementsAre(failed, failed));
    // Neither the request nor the schedule is consumed by a failure.
    EXPECT_EQ(rig.state("force_rotation_request"), "true");
    EXPECT_EQ(rig.state("last_rotation_timestamp"), "2024-03-11 23:00:00");
    EXPECT_TRUE(vault_names(rig).empty());
    for (const auto& line : rig.log.infos())
        EXPECT_THAT(line, ::testing::Not(HasSubstr("Rotated")));

    // The daemon is back: the next pass serves both.
    daemon_renames(rig, "records\n");
    // At 00:00:12 the forced rotation archives 20240312_000012; one second later the scheduled one
    // archives 20240312_000013 and stores that time.
    rig.clock.advance(std::chrono::seconds(7));
    svc.check_force_rotation();
    EXPECT_EQ(rig.state("force_rotation_request"), "false");
    rig.clock.advance(std::chrono::seconds(1));
    svc.check_rotation_needed();
    EXPECT_EQ(rig.state("last_rotation_timestamp"), "2024-03-12 00:00:13");
    EXPECT_THAT(vault_names(rig),
                ElementsAre("20240312_000012_audit.log", "20240312_000013_audit.log"));
}

// Every file the daemon's own rotation left reaches the vault at the next pass, oldest first,
// each under the time of its last record, read-only for the auditors.
TEST(DaemonRotations, ArchivedAtEveryPassOldestFirst) {
    ServiceRig rig;
    std::ofstream(rig.env.paths.linux_logs.audit_log) << "live\n";
    // .4 and .3 share the time 10:00. Higher numbers are older and go first, so .4 takes the plain
    // name and .3 gets "-2".
    left_by_daemon(rotated_n(rig, 4), "four\n", make_local(2024, 3, 11, 10, 0, 0));
    left_by_daemon(rotated_n(rig, 3), "three\n", make_local(2024, 3, 11, 10, 0, 0));
    left_by_daemon(rotated_n(rig, 2), "two\n", make_local(2024, 3, 11, 11, 0, 0));
    left_by_daemon(rotated_n(rig, 1), "one\n", make_local(2024, 3, 11, 12, 0, 0));
    // A compressed rotation does not count as a numbered file and stays where it is.
    const auto unrelated = rig.dir.write("var/log/audit/audit.log.1.gz", "z");

    rig.service().run_pass();

    const std::vector<std::pair<std::string, std::string>> want = {
        {"20240311_100000_audit.log", "four\n"},
        {"20240311_100000_audit-2.log", "three\n"},
        {"20240311_110000_audit.log", "two\n"},
        {"20240311_120000_audit.log", "one\n"},
    };
    std::vector<std::string> archived_lines;
    // rfind with position 0 works as a prefix test for "Archived ".
    for (const auto& line : rig.log.infos())
        if (line.rfind("Archived ", 0) == 0) archived_lines.push_back(line);
    // One "Archived" line per file, in the order they were archived.
    ASSERT_EQ(archived_lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto path = rig.env.paths.vault_path + "/" + want[i].first;
        EXPECT_EQ(read_file(path), want[i].second) << want[i].first;
        const auto digest = sha256_file(path);
        EXPECT_EQ(rig.row("Vault: " + want[i].first), "ARCHIVED | Hash: " + digest);
        EXPECT_EQ(archived_lines[i], "Archived " + want[i].first + " with hash " + digest);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Each archive is read-only, 0440.
        EXPECT_EQ(st.st_mode & 07777, 0440u) << want[i].first;
        // The group is checked only as root, since changing it needs privileges.
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, 1001u) << want[i].first;
        }
    }
    // All four numbered files left the log directory.
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(fs::exists(rotated_n(rig, n))) << n;
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_EQ(read_file(rig.env.paths.linux_logs.audit_log), "live\n");
    EXPECT_TRUE(rig.log.errors().empty());
}

TEST(DaemonRotations, NothingMovesAfterAFailedIngestion) {
    ServiceRig rig;
    left_by_daemon(rotated_n(rig, 1), "one\n", make_local(2024, 3, 11, 12, 0, 0));
    // Ingestion of the live log fails, so the pass moves no rotated file.
    rig.ingestor().failures = {{"/var/log/audit/audit.log", "disk I/O error"}};
    rig.service().run_pass();
    EXPECT_TRUE(vault_names(rig).empty());
    EXPECT_TRUE(fs::exists(rotated_n(rig, 1)));
}

// stat follows links and returns the inode number, which stays the same across renames; the
// ingestor's not_whole set is keyed by inode.
std::uint64_t inode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// A rotated file whose last records are not stored yet stays with the ingestor; it reaches the
// vault at the pass that has stored it whole. A file taken out of the daemon's numbering by an
// archiving that was cut short is archived too.
TEST(DaemonRotations, OnlyFilesStoredWholeLeaveTheLogDirectory) {
    ServiceRig rig;
    std::ofstream(rig.env.paths.linux_logs.audit_log) << "live\n";
    left_by_daemon(rotated_n(rig, 2), "two\n", make_local(2024, 3, 11, 11, 0, 0));
    left_by_daemon(rotated_n(rig, 1), "one\n", make_local(2024, 3, 11, 12, 0, 0));
    // A name outside the daemon's numbering, standing for a file an interrupted archiving already
    // took aside.
    const std::string taken = rig.env.paths.linux_logs.audit_log + ".velk-taken-1";
    left_by_daemon(taken, "taken\n", make_local(2024, 3, 11, 10, 0, 0));
    // Marks .1 as not stored whole, so it must stay with the ingestor.
    rig.ingestor().not_whole = {inode_of(rotated_n(rig, 1))};

    rig.service().run_pass();
    // The taken file (10:00) and .2 (11:00) are archived; .1 stays in place with its content.
    EXPECT_THAT(vault_names(rig),
                ElementsAre("20240311_100000_audit.log", "20240311_110000_audit.log"));
    EXPECT_EQ(read_file(rig.env.paths.vault_path + "/20240311_100000_audit.log"), "taken\n");
    EXPECT_EQ(read_file(rotated_n(rig, 1)), "one\n");
    EXPECT_FALSE(fs::exists(taken));

    rig.ingestor().not_whole.clear();
    // Once .1 is stored whole, the next pass archives it under its 12:00 time.
    rig.service().run_pass();
    EXPECT_THAT(vault_names(rig),
                ElementsAre("20240311_100000_audit.log", "20240311_110000_audit.log",
                            "20240311_120000_audit.log"));
    // Afterwards the log directory holds only audit.log.
    for (const auto& e :
         fs::directory_iterator(fs::path(rig.env.paths.linux_logs.audit_log).parent_path()))
        EXPECT_EQ(e.path().filename().string(), "audit.log");
    EXPECT_TRUE(rig.log.errors().empty());
}

// Size rotations right after the requested one shift its file to audit.log.2: the file that
// was live when the rotation was asked for is still the rotation's own.
TEST(LinuxRotation, SizeRotationsAroundTheRequestedOneKeepItsName) {
    ServiceRig rig;
    const auto& live = rig.env.paths.linux_logs.audit_log;
    std::ofstream(live, std::ios::binary) << "requested\n";
    // The requested file moves to .1, a size rotation writes and shifts it to .2, then a second .1
    // and an empty live log appear. The requested content therefore ends up in .2.
    rig.runner.on(ROTATE_CMD, [&](const Argv&) {
        fs::rename(live, live + ".1");
        std::ofstream(live, std::ios::binary) << "by size\n";
        fs::rename(live + ".1", live + ".2");
        fs::rename(live, live + ".1");
        std::ofstream(live, std::ios::binary).flush();
        return exited(0);
    });
    EXPECT_TRUE(rig.service().rotate_logs());
    const auto names = vault_names(rig);
    // Both rotated files are archived in the same call.
    ASSERT_EQ(names.size(), 2u);
    const std::string own = rig.env.paths.vault_path + "/20240311_143000_audit.log";
    // The plain name holds the file that was live at the request, even though it ended up as .2.
    EXPECT_EQ(read_file(own), "requested\n");
    EXPECT_THAT(
        rig.log.infos(),
        ::testing::Contains("Rotated to 20240311_143000_audit.log with hash " + sha256_file(own)));
    EXPECT_TRUE(rig.log.errors().empty());
}

// A size rotation whose last record falls in the second of the requested rotation is archived
// in the same pass: the rotation keeps its own name and the other file takes "-2".
TEST(LinuxRotation, ASizeRotationOfTheSameSecondLeavesTheRotationItsName) {
    ServiceRig rig;
    const auto& live = rig.env.paths.linux_logs.audit_log;
    // An earlier size rotation already sits in .1 with its last record at 14:30:00, the same
    // second as the rig's time.
    left_by_daemon(rotated_n(rig, 1), "by size\n", make_local(2024, 3, 11, 14, 30, 0));
    std::ofstream(live, std::ios::binary) << "requested\n";
    // Shifts that file to .2, then makes the requested live log the new .1.
    rig.runner.on(ROTATE_CMD, [&](const Argv&) {
        fs::rename(live + ".1", live + ".2");
        fs::rename(live, live + ".1");
        std::ofstream(live, std::ios::binary).flush();
        return exited(0);
    });
    EXPECT_TRUE(rig.service().rotate_logs());
    // Both share the second, and "-2" sorts first because '-' precedes '.'.
    EXPECT_THAT(vault_names(rig),
                ElementsAre("20240311_143000_audit-2.log", "20240311_143000_audit.log"));
    const std::string own = rig.env.paths.vault_path + "/20240311_143000_audit.log";
    EXPECT_EQ(read_file(own), "requested\n");
    // The size rotation takes the "-2" name, leaving the plain name to the requested rotation.
    EXPECT_EQ(read_file(rig.env.paths.vault_path + "/20240311_143000_audit-2.log"), "by size\n");
    EXPECT_THAT(
        rig.log.infos(),
        ::testing::Contains("Rotated to 20240311_143000_audit.log with hash " + sha256_file(own)));
    EXPECT_TRUE(rig.log.errors().empty());
}

}  // namespace
}  // namespace velk
