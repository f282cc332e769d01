// SPDX-License-Identifier: Apache-2.0
// The collector's side of the vault chain: a link with every recorded file, in archive order,
// and velk_svc --verify-vault over what it recorded.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "file_hash.h"
#include "service_fakes.h"
#include "vault_chain.h"
#include "verify_vault.h"

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Both the access and modification times are set to t, in whole seconds. The ASSERT can only end
// this helper, not the calling test.
void set_mtime(const std::string& path, LocalDateTime t) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(from_local(t).time_since_epoch()).count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A missing chain key is read as an empty list.
std::vector<VaultChainLink> stored_chain(const ServiceRig& rig) {
    return parse_vault_chain(rig.state(VAULT_CHAIN_KEY).value_or("[]"));
}

// The daemon's rotated files, archived at a pass in their order, each with a link after the
// one before; the chain and the rows agree with the files.
TEST(VaultChainWrites, OneLinkPerArchivedFileInArchiveOrder) {
    // The two rotated files share one mtime, so their vault names share the stamp. The one
    // archived second gets the -2 suffix and sorts first.
    ServiceRig rig;
    const auto& live = rig.env.paths.linux_logs.audit_log;
    std::ofstream(live) << "live\n";
    std::ofstream(live + ".2") << "two\n";
    set_mtime(live + ".2", make_local(2024, 3, 11, 10, 0, 0));
    std::ofstream(live + ".1") << "one\n";
    set_mtime(live + ".1", make_local(2024, 3, 11, 10, 0, 0));
    rig.service().run_pass();
    // A forced rotation's own file comes after them.
    rig.runner.on({"service", "auditd", "rotate"}, [&](const Argv&) {
        fs::rename(live, live + ".1");
        std::ofstream(live).flush();
        return exited(0);
    });
    rig.set_state("force_rotation_request", "true");
    // The forced rotation's file is named for the rig's time, 14:30:00, and must follow the files
    // from the earlier pass.
    rig.service().check_force_rotation();

    const auto chain = stored_chain(rig);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].file, "20240311_100000_audit.log");
    EXPECT_EQ(chain[1].file, "20240311_100000_audit-2.log");  // archived second, sorts first
    EXPECT_EQ(chain[2].file, "20240311_143000_audit.log");
    // Each link is computed from the previous link, the file name and the file's SHA-256, starting
    // from VAULT_CHAIN_START. Each file's row must hold the same hash.
    std::string previous = VAULT_CHAIN_START;
    for (const auto& l : chain) {
        EXPECT_EQ(l.sha256, sha256_file(rig.env.paths.vault_path + "/" + l.file)) << l.file;
        EXPECT_EQ(rig.row("Vault: " + l.file), "ARCHIVED | Hash: " + l.sha256);
        EXPECT_EQ(l.link, vault_chain_link(previous, l.file, l.sha256)) << l.file;
        previous = l.link;
    }
    // The head is logged with every file the vault takes.
    const auto infos = rig.log.infos();
    // One head line is logged per archived file, three in all, and the last one reports the final
    // link with a count of 3.
    EXPECT_EQ(
        std::count_if(infos.begin(), infos.end(),
                      [](const std::string& l) { return l.starts_with("Vault chain head: "); }),
        3);
    EXPECT_THAT(infos, ::testing::Contains("Vault chain head: " + chain[2].link + " (3 links)"));

    const auto rows = rig.store().get_health_checks();
    // verify_vault has to accept the rows and the chain the service stored.
    EXPECT_TRUE(verify_vault(rig.env.paths.vault_path, rows, rig.state(VAULT_CHAIN_KEY)).ok());
}

TEST(VaultChainWrites, WindowsChannelsAreChainedToo) {
    ServiceRig rig(Platform::Windows);
    // The fake clear command writes the channel name (argv[2]) into the path found after the first
    // four characters of argv[3]. This gives each of the five channels a file to archive.
    rig.runner.on({"wevtutil", "cl"}, [&](const Argv& argv) {
        std::ofstream(argv[3].substr(4), std::ios::binary) << argv[2];
        return exited(0);
    });
    rig.service().rotate_logs();
    const auto chain = stored_chain(rig);
    ASSERT_EQ(chain.size(), 5u);
    EXPECT_EQ(chain[0].file, "20240311_143000_Security.evtx");
    EXPECT_EQ(chain[4].file, "20240311_143000_Print.evtx");
}

// The chain value is cut-off JSON. The file must still get its ARCHIVED row, while the chain is
// left byte for byte as it was and one error is logged.
TEST(VaultChainWrites, ADamagedChainIsLeftAsFound) {
    ServiceRig rig;
    rig.set_state(VAULT_CHAIN_KEY, "[{\"file\":");
    const auto path = rig.dir.write("data/Vault/20240311_143000_audit.log", "x\n");
    rig.service().hash_and_log_file(path, "20240311_143000_audit.log");
    EXPECT_EQ(rig.row("Vault: 20240311_143000_audit.log"), "ARCHIVED | Hash: " + sha256_file(path));
    EXPECT_EQ(rig.state(VAULT_CHAIN_KEY), "[{\"file\":");
    ASSERT_EQ(rig.log.errors().size(), 1u);
    EXPECT_THAT(rig.log.errors()[0], HasSubstr("recorded without a link"));
}

// A vault from before the chain: its recorded files are linked once, in name order, at start-up.
TEST(VaultChainStart, LinksTheFilesRecordedBeforeIt) {
    // Two vault rows are stored out of name order, with 64-digit hashes, next to a row that is not
    // a vault row. Only the vault rows are linked, in name order.
    ServiceRig rig;
    const std::string a(64, 'a'), b(64, 'b');
    rig.store().update_health_check("Vault: 20240302_000000_audit.log", "ARCHIVED", "Hash: " + b);
    rig.store().update_health_check("Vault: 20240301_000000_audit.log", "ARCHIVED", "Hash: " + a);
    rig.store().update_health_check("System Integrity: Time Sync", "PASS", "Chrony is running.");
    rig.service().start_vault_chain();
    const auto chain = stored_chain(rig);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], (VaultChainLink{
                            "20240301_000000_audit.log", a,
                            vault_chain_link(VAULT_CHAIN_START, "20240301_000000_audit.log", a)}));
    EXPECT_EQ(chain[1].file, "20240302_000000_audit.log");
    EXPECT_THAT(
        rig.log.infos(),
        ElementsAre("Vault chain started over 2 files archived before it; head " + chain[1].link));

    // Once there is a chain, a start leaves it alone.
    const auto before = rig.state(VAULT_CHAIN_KEY);
    rig.store().update_health_check("Vault: 20240303_000000_audit.log", "ARCHIVED", "Hash: " + a);
    rig.service().start_vault_chain();
    EXPECT_EQ(rig.state(VAULT_CHAIN_KEY), before);

    // A new vault has nothing to link and writes no key.
    ServiceRig fresh;
    fresh.service().start_vault_chain();
    // The state lookup returns an empty optional when the key is absent.
    EXPECT_FALSE(fresh.state(VAULT_CHAIN_KEY));
}

// velk_svc --verify-vault over a temporary database and vault.
struct Cli {
    int code = -1;
    std::string out, err;
};
// Output and errors go to temporary files. These are rewound, read to the end and closed. The
// command gets only the argument words, with the database and vault paths passed separately.
Cli run_verify(const ServiceRig& rig, std::vector<const char*> args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Cli r;
    r.code = verify_vault_command(static_cast<int>(args.size()), args.data(), out, err,
                                  rig.env.paths.db_path, rig.env.paths.vault_path);
    const auto slurp = [](std::FILE* f) {
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
        std::fclose(f);
        return s;
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

TEST(VerifyVaultCommand, ExitStatusAndLines) {
    ServiceRig rig;
    std::string head;
    for (const char* name : {"20240310_000000_audit.log", "20240311_000000_audit.log"}) {
        const auto path = rig.dir.write(std::string("data/Vault/") + name, name);
        rig.service().hash_and_log_file(path, name);
    }
    head = stored_chain(rig).back().link;

    // With no --head, the command prints one line per file, then the head and the totals, and
    // exits 0.
    auto ok = run_verify(rig, {});
    EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out,
              "OK           20240310_000000_audit.log\n"
              "OK           20240311_000000_audit.log\n"
              "Vault chain head: " +
                  head +
                  " (2 links)\n"
                  "Vault verified: 2 files OK.\n");
    EXPECT_EQ(run_verify(rig, {"--head", head.c_str()}).code, 0);

    // Appending one byte changes that file's hash, so the same head now gives exit 1 and a CHANGED
    // line.
    std::ofstream(rig.env.paths.vault_path + "/20240310_000000_audit.log", std::ios::app) << "x";
    auto changed = run_verify(rig, {"--head", head.c_str()});
    EXPECT_EQ(changed.code, 1);
    EXPECT_THAT(changed.out, HasSubstr("CHANGED      20240310_000000_audit.log  (SHA-256 now "));
    EXPECT_THAT(changed.out, HasSubstr("Vault NOT verified: 1 of 2 files fail."));

    const std::string other(64, 'e');
    // A well-formed link that is not in the chain also gives exit 1.
    auto gone = run_verify(rig, {"--head", other.c_str()});
    EXPECT_EQ(gone.code, 1);
    EXPECT_THAT(gone.out, HasSubstr("Expected head " + other + ": NOT in the chain"));
}

TEST(VerifyVaultCommand, BadWordsAndNoDatabase) {
    ServiceRig rig;
    const struct {
        std::vector<const char*> args;
        const char* err;
    } cases[] = {
        {{"--head"}, "unexpected '--head'"},
        {{"--head", "abc"}, "--head takes a chain link of 64 hex digits, not 'abc'"},
        {{"--vault", "/tmp"}, "unexpected '--vault'"},
    };
    for (const auto& c : cases) {
        const auto r = run_verify(rig, c.args);
        // Every bad word gives exit 2 and prints the usage line.
        EXPECT_EQ(r.code, 2) << c.err;  // a usage error
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_THAT(r.err, HasSubstr("usage: velk_svc --verify-vault [--head LINK]"));
    }
    // Without a database the command exits 1. The final check shows it also leaves no new database
    // behind.
    fs::remove(rig.env.paths.db_path);
    const auto r = run_verify(rig, {});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot read the records of the vault from"));
    EXPECT_FALSE(fs::exists(rig.env.paths.db_path)) << "verification creates nothing";
}

}  // namespace
}  // namespace velk
