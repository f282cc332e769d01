// SPDX-License-Identifier: Apache-2.0
#include "forward/forward_config.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "details.h"

namespace velk {

namespace {

// The error_code overload returns false for an unreadable path instead of throwing.
bool regular_file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool is_host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// The HOSTNAME field of a message: printable ASCII without spaces, at most 255 characters.
bool valid_message_hostname(std::string_view s) {
    // A lone "-" is rejected because a syslog header reads it as no value. Space, control
    // characters and anything above 126 fail the test below.
    if (s.empty() || s.size() > 255 || s == "-") return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c > 32 && c < 127; });
}

}  // namespace

bool parse_relp_target(std::string_view target, std::string& host, std::string& port) {
    constexpr std::string_view scheme = "relp://";
    if (target.substr(0, scheme.size()) != scheme) return false;
    std::string_view rest = target.substr(scheme.size());
    std::string_view h, p;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        h = rest.substr(1, close - 1);
        p = rest.substr(close + 2);
        if (h.empty() || !std::all_of(h.begin(), h.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return false;
    } else {
        // The last colon splits, so an unbracketed IPv6 address leaves colons in the host, which
        // the character test rejects.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) return false;
        h = rest.substr(0, colon);
        p = rest.substr(colon + 1);
        if (h.empty() || h.size() > 253 || !std::all_of(h.begin(), h.end(), is_host_char))
            return false;
    }
    // At most five digits keeps stoi from overflowing; the range is checked next.
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return false;
    const int n = std::stoi(std::string(p));
    if (n < 1 || n > 65535) return false;
    host = std::string(h);
    // The port is written back normalized: "02514" becomes "2514".
    port = std::to_string(n);
    return true;
}

ForwardSettings parse_forward_config(std::string_view text,
                                     bool (*file_exists)(const std::string&)) {
    // Without a checker the real filesystem is asked; callers can pass another.
    if (!file_exists) file_exists = &regular_file_exists;
    ForwardSettings out;
    std::map<std::string, std::pair<std::string, int>> values;  // key: value, line
    int line_no = 0;
    std::size_t start = 0;
    // `<=` reads the text after the last newline as a line. A trailing newline adds one empty
    // line, which is skipped, and empty text is one empty line.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        ++line_no;
        // Only a line whose first non-blank character is "#" is a comment; a "#" later in the line
        // belongs to the value.
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        const std::string where = "line " + std::to_string(line_no) + ": ";
        if (eq == std::string_view::npos) {
            out.errors.push_back(where + "expected 'key = value'");
            continue;
        }
        const std::string key(trim(line.substr(0, eq)));
        const std::string value(trim(line.substr(eq + 1)));
        static const char* const known[] = {
            "forward_target",   "forward_tls",      "forward_ca_file", "forward_cert_file",
            "forward_key_file", "forward_hostname", "forward_from"};
        // The value of an unknown key is not repeated: it may be anything, a secret too.
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
            out.errors.push_back(where + "unknown key '" + key + "'");
            continue;
        }
        // The first setting stays, and a repeat is reported with the line of the first.
        if (values.count(key)) {
            out.errors.push_back(where + key + " is set twice (first on line " +
                                 std::to_string(values[key].second) + ")");
            continue;
        }
        values[key] = {value, line_no};
    }

    ForwardConfig c;
    auto get = [&](const char* key) -> const std::string* {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second.first;
    };
    // Called only for keys that get found, so values[key] never inserts.
    auto fault = [&](const char* key, const std::string& what) {
        out.errors.push_back("line " + std::to_string(values[key].second) + ": " + what);
    };
    if (const auto* v = get("forward_target")) {
        c.target = *v;
        if (!parse_relp_target(*v, c.host, c.port))
            fault("forward_target", "forward_target must read relp://HOST:PORT, not '" + *v + "'");
    }
    if (const auto* v = get("forward_tls")) {
        if (*v == "on")
            c.tls = true;
        else if (*v != "off")
            fault("forward_tls", "forward_tls must be on or off, not '" + *v + "'");
    }
    // The value is stored even when faulty; the config is kept only when there are no errors.
    for (const auto& [key, field] :
         {std::pair{"forward_ca_file", &c.ca_file}, std::pair{"forward_cert_file", &c.cert_file},
          std::pair{"forward_key_file", &c.key_file}}) {
        const auto* v = get(key);
        if (!v) continue;
        *field = *v;
        if (v->empty() || v->front() != '/')
            fault(key, std::string(key) + " must be an absolute path, not '" + *v + "'");
        else if (!file_exists(*v))
            fault(key, std::string(key) + ": no such file '" + *v + "'");
    }
    // These two faults name no line, so they sort after all line faults.
    if (c.tls && !get("forward_ca_file"))
        out.errors.push_back("forward_tls = on needs forward_ca_file");
    if (!get("forward_cert_file") != !get("forward_key_file"))
        out.errors.push_back("forward_cert_file and forward_key_file go together");
    if (const auto* v = get("forward_hostname")) {
        c.hostname = *v;
        if (!valid_message_hostname(*v))
            fault("forward_hostname",
                  "forward_hostname must be 1 to 255 printable characters without spaces, not '" +
                      *v + "'");
    }
    if (const auto* v = get("forward_from")) {
        if (*v == "start")
            c.from_start = true;
        else if (*v != "end")
            fault("forward_from", "forward_from must be start or end, not '" + *v + "'");
    }
    // In the order of the file; faults of the whole file last.
    auto line_of = [](const std::string& e) {
        return e.rfind("line ", 0) == 0 ? std::stoi(e.substr(5)) : 1 << 30;
    };
    std::stable_sort(
        out.errors.begin(), out.errors.end(),
        [&](const std::string& a, const std::string& b) { return line_of(a) < line_of(b); });
    // A faultless file without forward_target gives settings with no config.
    if (out.valid() && get("forward_target")) out.config = std::move(c);
    return out;
}

ForwardSettings read_forward_config(const std::string& path) {
    std::error_code ec;
    // A missing file means no configuration and no error. If the existence test itself fails,
    // reading is attempted and reports the failure.
    if (!std::filesystem::exists(path, ec) && !ec) return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // peek comes first because inserting an empty streambuf sets failbit on the output stream, so
    // an empty file would otherwise count as unreadable. A directory fails is_regular_file.
    const bool readable = std::filesystem::is_regular_file(path, ec) && in &&
                          (in.peek() == std::ifstream::traits_type::eof() || (text << in.rdbuf()));
    if (!readable || in.bad()) {
        ForwardSettings out;
        out.errors.push_back("cannot read " + path);
        return out;
    }
    return parse_forward_config(text.str());
}

}  // namespace velk
