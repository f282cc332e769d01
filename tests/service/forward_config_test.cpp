// SPDX-License-Identifier: Apache-2.0
#include "forward/forward_config.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace velk {
namespace {

// Serves as the parser's file-existence check: only these three paths exist, so any other absolute
// CA, certificate or key path is reported as 'no such file', as the /nowhere.pem case expects.
bool only_pem_files(const std::string& path) {
    return path == "/etc/velkaudit/ca.pem" || path == "/etc/velkaudit/client.pem" ||
           path == "/etc/velkaudit/client.key";
}

// Each valid file and what it yields; on says whether a config comes back at all, and the
// remaining fields are read only when it does.
TEST(ForwardConfig, GoodFiles) {
    struct Case {
        const char* text;
        bool on;
        const char* host;
        const char* port;
        bool tls;
        const char* hostname;
        bool from_start;
    } cases[] = {
        // As installed: everything commented out, forwarding off.
        {"# forward_target = relp://logs.example.org:2514\n#forward_tls = on\n\n", false, "", "",
         false, "", false},
        {"", false, "", "", false, "", false},
        {"forward_target = relp://logs.example.org:2514\n", true, "logs.example.org", "2514", false,
         "", false},
        {"  forward_target=relp://10.0.0.7:514  \r\nforward_from = start\n", true, "10.0.0.7",
         "514", false, "", true},
        {"forward_target = relp://[fd00::17]:2514\nforward_from = end\nforward_hostname = ws-042\n",
         true, "fd00::17", "2514", false, "ws-042", false},
        {"forward_target = relp://logs:2514\nforward_tls = on\nforward_ca_file = "
         "/etc/velkaudit/ca.pem\nforward_cert_file = /etc/velkaudit/client.pem\n"
         "forward_key_file = /etc/velkaudit/client.key\n",
         true, "logs", "2514", true, "", false},
        {"forward_target = relp://logs:2514\nforward_tls = off\n", true, "logs", "2514", false, "",
         false},
    };
    // The cases show the tolerated forms: spaces around the line and around '=', CRLF endings, a
    // bracketed IPv6 host returned without its brackets, and forward_from = end matching the
    // default.
    for (const auto& tc : cases) {
        const auto s = parse_forward_config(tc.text, &only_pem_files);
        // Validity and forwarding are separate: an empty or all-comment file is valid with no
        // config, meaning forwarding off. The first error, if any, goes into the failure message.
        EXPECT_TRUE(s.valid()) << tc.text << (s.errors.empty() ? "" : s.errors.front());
        ASSERT_EQ(s.config.has_value(), tc.on) << tc.text;
        if (!tc.on) continue;
        EXPECT_EQ(s.config->host, tc.host) << tc.text;
        EXPECT_EQ(s.config->port, tc.port) << tc.text;
        // tls follows forward_tls alone: on with all three files gives true, while off or no key
        // gives false.
        EXPECT_EQ(s.config->tls, tc.tls) << tc.text;
        EXPECT_EQ(s.config->hostname, tc.hostname) << tc.text;
        EXPECT_EQ(s.config->from_start, tc.from_start) << tc.text;
    }
}

// Each broken file yields no config plus a reason. Faults on one line carry its 1-based number;
// rules over the whole file, such as TLS needing a CA file or cert and key appearing together,
// carry none. Ports 0 and 65536 fail, a duplicate key names both lines, and a fault counts even
// with no target set.
TEST(ForwardConfig, BadFilesTurnForwardingOffWithTheReason) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"forward_tagret = relp://logs:2514\n", "line 1: unknown key 'forward_tagret'"},
        {"forward_target = relp://logs:2514\nsecret = hunter2\n", "line 2: unknown key 'secret'"},
        {"forward_target relp://logs:2514\n", "line 1: expected 'key = value'"},
        {"forward_target = tcp://logs:514\n",
         "line 1: forward_target must read relp://HOST:PORT, not 'tcp://logs:514'"},
        {"forward_target = relp://logs\n",
         "line 1: forward_target must read relp://HOST:PORT, not 'relp://logs'"},
        {"forward_target = relp://logs:0\n",
         "line 1: forward_target must read relp://HOST:PORT, not 'relp://logs:0'"},
        {"forward_target = relp://logs:65536\n",
         "line 1: forward_target must read relp://HOST:PORT, not 'relp://logs:65536'"},
        {"forward_target = relp://lo gs:514\n",
         "line 1: forward_target must read relp://HOST:PORT, not 'relp://lo gs:514'"},
        {"forward_target = relp://[fd00::17:2514\n",
         "line 1: forward_target must read relp://HOST:PORT, not 'relp://[fd00::17:2514'"},
        {"forward_target = relp://logs:2514\nforward_tls = yes\n",
         "line 2: forward_tls must be on or off, not 'yes'"},
        {"forward_target = relp://logs:2514\nforward_tls = on\n",
         "forward_tls = on needs forward_ca_file"},
        {"forward_target = relp://logs:2514\nforward_tls = on\nforward_ca_file = ca.pem\n",
         "line 3: forward_ca_file must be an absolute path, not 'ca.pem'"},
        {"forward_target = relp://logs:2514\nforward_tls = on\nforward_ca_file = /nowhere.pem\n",
         "line 3: forward_ca_file: no such file '/nowhere.pem'"},
        {"forward_target = relp://logs:2514\nforward_tls = on\nforward_ca_file = "
         "/etc/velkaudit/ca.pem\nforward_key_file = /etc/velkaudit/client.key\n",
         "forward_cert_file and forward_key_file go together"},
        {"forward_target = relp://logs:2514\nforward_hostname = work station\n",
         "line 2: forward_hostname must be 1 to 255 printable characters without spaces, not "
         "'work station'"},
        {"forward_target = relp://logs:2514\nforward_from = beginning\n",
         "line 2: forward_from must be start or end, not 'beginning'"},
        {"forward_target = relp://a:1\nforward_target = relp://b:2\n",
         "line 2: forward_target is set twice (first on line 1)"},
        // A fault without a target still counts: the file is not what its writer meant.
        {"forward_tls = maybe\n", "line 1: forward_tls must be on or off, not 'maybe'"},
    };
    for (const auto& tc : cases) {
        const auto s = parse_forward_config(tc.text, &only_pem_files);
        EXPECT_FALSE(s.config) << tc.text;
        ASSERT_FALSE(s.valid()) << tc.text;
        // Only the first error is compared; more may follow it, as the service test with two
        // faulty lines shows.
        EXPECT_EQ(s.errors.front(), tc.error) << tc.text;
        // The value of an unknown key may be a secret: never repeated.
        for (const auto& e : s.errors) EXPECT_EQ(e.find("hunter2"), std::string::npos) << e;
    }
}

// A missing file reads as valid and off, while a path that exists but cannot be read as a file
// makes the result invalid.
TEST(ForwardConfig, ReadsTheFileAndTakesAnAbsentOneAsOff) {
    test::TempDir dir;
    const auto absent = read_forward_config(dir.file("velk_svc.conf"));
    EXPECT_TRUE(absent.valid());
    EXPECT_FALSE(absent.config);

    // dir.write returns the written path, which is read straight back; the config keeps the target
    // text exactly as written.
    const auto present = read_forward_config(
        dir.write("velk_svc.conf", "# forwarding\nforward_target = relp://127.0.0.1:2514\n"));
    ASSERT_TRUE(present.config);
    EXPECT_EQ(present.config->target, "relp://127.0.0.1:2514");

    // A directory where the file should be cannot be read: a fault, not "off".
    std::filesystem::create_directories(dir.file("dir.conf"));
    EXPECT_FALSE(read_forward_config(dir.file("dir.conf")).valid());
}

}  // namespace
}  // namespace velk
