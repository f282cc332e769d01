// SPDX-License-Identifier: Apache-2.0
// The built `velk_svc --verify-vault` as an auditor would run it: not root, only a member of the
// vault's group, over a vault and database that the collector's own code recorded. Runs as root
// in a private mount namespace with a temporary directory bound over the data directory's
// parent, then drops to an unprivileged user for the verification itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "temp_dir.h"
#include "vault_chain.h"
#include "velk_config.h"
#include "velk_service_base.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;

const std::string SVC = std::string(VELK_BINARY_DIR) + "/service/velk_svc";
// An unprivileged user and a group that only the vault's files name.
constexpr const char* AUDITOR_UID = "65534";
constexpr gid_t AUDITOR_GID = 4242;

// $1 the directory to bind over the data directory's parent, $2 velk_svc, the rest its words.
constexpr const char* DRIVER = R"SH(set -eu
LIB=$1; SVC=$2; shift 2
mount --make-rprivate /
mount --bind "$LIB" "$(dirname "$DATA")"
exec setpriv --reuid="$UID_" --regid="$GID_" --clear-groups "$SVC" --verify-vault "$@"
)SH";

class VerifyVaultEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a private mount namespace";
        auto& runner = system_process_runner();
        for (const char* tool : {"unshare", "setpriv"})
            if (!runner.find_program(tool)) GTEST_SKIP() << "needs " << tool << " (util-linux)";
        if (DATA_DIR != "/var/lib/velkaudit") GTEST_SKIP() << "built with another data directory";
        ASSERT_TRUE(fs::exists(SVC)) << SVC;

        // The collector's own recording: three files, their rows and the chain.
        ServiceEnvironment env;
        env.paths.data_dir = data;
        env.paths.vault_path = data + "/Vault";
        env.paths.db_path = data + "/velk_audit.db";
        env.paths.log_dir = data + "/Logs";
        fs::create_directories(env.paths.vault_path);
        VelkAuditServiceBase svc(env);
        Store(env.paths.db_path).init_db();
        for (const char* name : {"20250310_020000_audit.log", "20250311_020000_audit.log",
                                 "20250312_020000_audit.log"}) {
            const auto path = root.write("lib/velkaudit/Vault/" + std::string(name),
                                         std::string("type=DAEMON_START msg=") + name + "\n");
            svc.hash_and_log_file(path, name);
        }
        head = vault_chain_head(
                   parse_vault_chain(Store(env.paths.db_path).get_state(VAULT_CHAIN_KEY).value()))
                   .value();
        // As the collector's start leaves them: root's, readable by the vault's group only.
        fs::permissions(root.path(), fs::perms(0755));
        fs::permissions(root.path() / "lib", fs::perms(0755));
        const auto own = [](const fs::path& p, mode_t mode) {
            ASSERT_EQ(::chown(p.c_str(), 0, AUDITOR_GID), 0) << p;
            ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
        };
        own(data, 02770);
        own(env.paths.db_path, 0660);
        own(env.paths.vault_path, 02750);
        for (const auto& e : fs::directory_iterator(env.paths.vault_path)) own(e.path(), 0440);
        driver = root.write("driver.sh", DRIVER);
    }

    ProcessResult verify(std::vector<std::string> words = {}) {
        RunOptions o;
        o.capture_stdout = true;
        o.capture_stderr = true;
        o.timeout = std::chrono::seconds(60);
        std::vector<std::string> argv = {"env",
                                         std::string("DATA=") + DATA_DIR,
                                         std::string("UID_=") + AUDITOR_UID,
                                         "GID_=" + std::to_string(AUDITOR_GID),
                                         "unshare",
                                         "-m",
                                         "sh",
                                         driver,
                                         (root.path() / "lib").string(),
                                         SVC};
        for (auto& w : words) argv.push_back(std::move(w));
        return system_process_runner().run(argv, o);
    }

    TempDir root;
    std::string data = root.file("lib/velkaudit");
    std::string driver;
    std::string head;
};

TEST_F(VerifyVaultEndToEnd, AnAuditorCatchesAnAlteredFile) {
    const auto ok = verify({"--head", head});
    EXPECT_EQ(ok.status, ProcessResult::Status::Exited);
    EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out,
              "OK           20250310_020000_audit.log\n"
              "OK           20250311_020000_audit.log\n"
              "OK           20250312_020000_audit.log\n"
              "Vault chain head: " +
                  head +
                  " (3 links)\n"
                  "Expected head " +
                  head +
                  ": in the chain at link 3 of 3\n"
                  "Vault verified: 3 files OK.\n");

    // One line appended to the middle file after archiving.
    std::ofstream(data + "/Vault/20250311_020000_audit.log", std::ios::app) << "forged\n";
    const auto changed = verify();
    EXPECT_EQ(changed.exit_code, 1) << changed.out << changed.err;
    EXPECT_THAT(changed.out, HasSubstr("OK           20250310_020000_audit.log\n"
                                       "CHANGED      20250311_020000_audit.log  (SHA-256 now "));
    EXPECT_THAT(changed.out, HasSubstr("Vault NOT verified: 1 of 3 files fail.\n"));
    EXPECT_EQ(changed.err, "");
}

TEST_F(VerifyVaultEndToEnd, ReadAccessIsEnough) {
    ASSERT_EQ(::chmod(data.c_str(), 02750), 0);
    ASSERT_EQ(::chmod((data + "/velk_audit.db").c_str(), 0440), 0);
    const auto r = verify();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Vault verified: 3 files OK.\n"));
}

TEST_F(VerifyVaultEndToEnd, WithoutReadAccessItSaysSo) {
    ASSERT_EQ(::chmod(data.c_str(), 02700), 0);
    const auto r = verify();
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("velk_svc: cannot read the records of the vault from "
                                 "'/var/lib/velkaudit/velk_audit.db'"));
}

}  // namespace
}  // namespace velk
