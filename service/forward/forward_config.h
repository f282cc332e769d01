// SPDX-License-Identifier: Apache-2.0
// The collector's configuration file: forwarding to the central log tier.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// Where and how events are forwarded; valid only as read_forward_config returns it.
struct ForwardConfig {
    std::string target;  // "relp://HOST:PORT" as written
    std::string host;    // HOST, without the brackets of an IPv6 address
    std::string port;    // PORT, decimal 1..65535
    bool tls = false;
    std::string ca_file;
    std::string cert_file;  // with key_file, or neither
    std::string key_file;
    std::string hostname;     // the HOSTNAME of every message; empty: the machine's host name
    bool from_start = false;  // a new target starts at the first stored event, not at the end
};

// What the file says: forwarding off (no file, or no forward_target), on, or invalid.
struct ForwardSettings {
    std::optional<ForwardConfig> config;  // set when forwarding is on
    // One text per fault ("line 3: unknown key 'forward_tagret'"); any fault turns forwarding off.
    std::vector<std::string> errors;
    bool valid() const { return errors.empty(); }
};

// Reads the text of the file: "key = value" lines, "#" comment lines, blank lines.
// `file_exists` checks the TLS files named in it; tests pass their own.
ForwardSettings parse_forward_config(std::string_view text,
                                     bool (*file_exists)(const std::string&) = nullptr);

// Reads the file at `path`; an absent file means forwarding off, an unreadable one a fault.
ForwardSettings read_forward_config(const std::string& path);

// "relp://HOST:PORT" into host and port; false when it does not read so.
bool parse_relp_target(std::string_view target, std::string& host, std::string& port);

}  // namespace velk
