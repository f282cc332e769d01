// SPDX-License-Identifier: Apache-2.0
// The forwarder's TLS against a real rsyslogd with imrelp's TLS: a peer whose certificate
// chains to forward_ca_file and names the target's host gets the events; one that does not
// gets nothing, and the position stays where it was.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "forward/forwarder.h"
#include "platform/process.h"
#include "rsyslog_peer.h"
#include "temp_dir.h"

namespace velk {
namespace {

using namespace std::chrono;

// Counts the lines rsyslogd wrote to its output file; a file not yet made reads as zero lines,
// since the stream simply fails.
std::size_t line_count(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

// SetUp makes the certificates under dir and stores 50 rows; options() gives rsyslogd's TLS
// settings and config() points a forwarder at a started peer, so both tests share one certificate
// set and one store.
class ForwardTls : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef VELK_HAVE_RELP
        GTEST_SKIP() << "velk_svc was built without librelp (package librelp-dev)";
#endif
        if (auto why = test::RsyslogPeer::unavailable()) GTEST_SKIP() << *why;
        if (!system_process_runner().find_program("openssl"))
            GTEST_SKIP()
                << "openssl is not installed (package openssl), no certificates to test with";
        // A CA, the peer's certificate for "localhost" signed by it, and a CA of nobody's.
        const std::string d = dir.path().string();
        // A failed openssl run is reported with argv[1], its subcommand, so the message shows
        // which step broke.
        auto run = [&](const std::vector<std::string>& argv) {
            ASSERT_TRUE(system_process_runner().run(argv).ok()) << argv[1];
        };
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key",
             "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Velk Test CA"});
        run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/peer.key", "-out",
             d + "/peer.csr", "-subj", "/CN=localhost"});
        // The extension file gives the peer certificate a subjectAltName of localhost, the host
        // that config() puts in the target, so name checking on the forwarder's side can match.
        dir.write("ext", "subjectAltName=DNS:localhost\n");
        run({"openssl", "x509", "-req", "-in", d + "/peer.csr", "-CA", d + "/ca.pem", "-CAkey",
             d + "/ca.key", "-CAcreateserial", "-out", d + "/peer.pem", "-days", "2", "-extfile",
             d + "/ext"});
        // This workstation's certificate, which the peer requires ("name" check on its side).
        run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/client.key",
             "-out", d + "/client.csr", "-subj", "/CN=tls-ws"});
        // Signed by the same CA with CN tls-ws, the name that options() lists in
        // tls.permittedPeer.
        run({"openssl", "x509", "-req", "-in", d + "/client.csr", "-CA", d + "/ca.pem", "-CAkey",
             d + "/ca.key", "-CAcreateserial", "-out", d + "/client.pem", "-days", "2"});
        // A self-signed CA that signed nothing here; given as ca_file, the peer's chain to ca.pem
        // cannot be verified.
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             d + "/other.key", "-out", d + "/other.pem", "-days", "2", "-subj", "/CN=Other CA"});
        store.init_db();
        auto batch = store.begin_batch();
        // Fifty rows, so a forwarder that sends them all ends with position 50 and the peer with
        // 50 lines.
        for (int i = 0; i < 50; ++i)
            batch.add({"4624", "2026-12-15 10:00:00", std::nullopt, "LinuxAudit", "Logon Success",
                       "User: alice | Exe: /usr/sbin/sshd", ""});
        batch.commit();
    }
    std::string options() const {
        const std::string d = dir.path().string();
        return "tls=\"on\" tls.caCert=\"" + d + "/ca.pem\" tls.myCert=\"" + d +
               "/peer.pem\" tls.myPrivKey=\"" + d +
               "/peer.key\" tls.authMode=\"name\" tls.permittedPeer=[\"tls-ws\"]";
    }
    // The CA file is the only thing that differs between the two tests; from_start makes the
    // forwarder begin at the first stored row rather than the current end.
    ForwardConfig config(const test::RsyslogPeer& peer, const std::string& ca) const {
        ForwardConfig c;
        c.target = "relp://localhost:" + std::to_string(peer.port());
        parse_relp_target(c.target, c.host, c.port);
        c.tls = true;
        c.ca_file = dir.path().string() + "/" + ca;
        c.cert_file = dir.path().string() + "/client.pem";
        c.key_file = dir.path().string() + "/client.key";
        c.from_start = true;
        return c;
    }

    test::TempDir dir;
    // Declared after dir, so dir exists when dir.file names the database path.
    Store store{dir.file("velk_audit.db")};
};

TEST_F(ForwardTls, APeerCertifiedByTheCaGetsEveryEvent) {
    test::RsyslogPeer peer(dir.path() / "peer", options());
    ASSERT_TRUE(peer.start()) << test::read_file(peer.daemon_log());
    Forwarder f(store, config(peer, "ca.pem"), make_relp_transport(), {"tls-ws", 1});
    f.start();
    // Waits up to 30 s; stop() comes before the checks so status and the peer's output no longer
    // change.
    for (auto t = steady_clock::now(); f.status().position < 50 && steady_clock::now() < t + 30s;)
        std::this_thread::sleep_for(20ms);
    f.stop();
    EXPECT_EQ(f.status().position, 50) << f.status().last_error;
    EXPECT_EQ(line_count(peer.output()), 50u) << test::read_file(peer.daemon_log());
}

TEST_F(ForwardTls, APeerTheCaDidNotCertifyGetsNothing) {
    test::RsyslogPeer peer(dir.path() / "peer", options());
    ASSERT_TRUE(peer.start()) << test::read_file(peer.daemon_log());
    Forwarder f(store, config(peer, "other.pem"), make_relp_transport(), {"tls-ws", 1});
    f.start();
    // After the first failure, the extra 300 ms leaves room for any later send to show in position
    // or in the peer's output before the checks.
    for (auto t = steady_clock::now(); !f.status().failing_since && steady_clock::now() < t + 30s;)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    f.stop();
    EXPECT_TRUE(f.status().failing_since);
    EXPECT_FALSE(f.status().last_error.empty());
    EXPECT_EQ(f.status().position, 0);
    // Both the in-memory status and the stored position must stay at zero.
    EXPECT_EQ(store.get_state(FORWARD_POSITION_KEY), "0");
    EXPECT_EQ(line_count(peer.output()), 0u);
    // What the log and the health row show of the fault names no key material.
    EXPECT_EQ(f.status().last_error.find("PRIVATE KEY"), std::string::npos);
    std::printf("refused peer: %s\n", f.status().last_error.c_str());
}

}  // namespace
}  // namespace velk
