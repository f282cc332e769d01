// SPDX-License-Identifier: Apache-2.0
// The collector's configuration as the package installs it: read as it stands it turns
// forwarding off without a fault, and with every example line taken in it is a whole, valid
// configuration (so the file names only keys the collector knows, each with a value it takes).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "forward/forward_config.h"
#include "temp_dir.h"

namespace velk {
namespace {

const std::string SHIPPED = std::string(VELK_SOURCE_DIR) + "/packaging/velk_svc.conf";

TEST(PackagedConfig, AsShippedForwardingIsOffWithoutAFault) {
    const std::string text = test::read_file(SHIPPED);
    ASSERT_FALSE(text.empty()) << SHIPPED;
    const ForwardSettings s = parse_forward_config(text);
    EXPECT_TRUE(s.valid()) << (s.errors.empty() ? "" : s.errors.front());
    EXPECT_FALSE(s.config.has_value());
}

TEST(PackagedConfig, EveryExampleLineTakenInIsAValidConfiguration) {
    std::istringstream in(test::read_file(SHIPPED));
    std::string uncommented;
    std::set<std::string> keys;
    static const std::regex example(R"(#([a-z_]+) = (.+))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, example)) continue;
        keys.insert(m[1]);
        uncommented += m[1].str() + " = " + m[2].str() + "\n";
    }
    EXPECT_EQ(keys, (std::set<std::string>{"forward_target", "forward_tls", "forward_ca_file",
                                           "forward_cert_file", "forward_key_file",
                                           "forward_hostname", "forward_from"}));
    // The certificate files of the examples exist on a configured workstation.
    const ForwardSettings s =
        parse_forward_config(uncommented, [](const std::string&) { return true; });
    ASSERT_TRUE(s.valid()) << s.errors.front() << "\n" << uncommented;
    ASSERT_TRUE(s.config.has_value());
    EXPECT_EQ(s.config->host, "logs.example.org");
    EXPECT_EQ(s.config->port, "2514");
    EXPECT_FALSE(s.config->tls);  // the default, as the example says
    EXPECT_FALSE(s.config->from_start);
}

}  // namespace
}  // namespace velk
