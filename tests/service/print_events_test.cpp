// SPDX-License-Identifier: Apache-2.0
#include "print_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "service_fakes.h"
#include "windows_test_support.h"

namespace velk {
namespace {

using namespace test;

// Result of one print_events call: the exit status, stdout split into lines, and the raw text of
// stdout and stderr.
struct Run {
    int status = 0;
    std::vector<std::string> lines;
    std::string out;
    std::string err;
};

// Rewinds a tmpfile that the callee wrote to, reads it to the end and closes it, so each FILE* may
// be passed here only once.
std::string slurp(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Passes args as argv with no program name in front, unlike the command-line runner below. The
// argv pointers point into args, which outlives the call. The final check fails the test if stdout
// does not end with a newline.
Run print(std::vector<std::string> args) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Run r;
    r.status = print_events(static_cast<int>(argv.size()), argv.data(), out, err);
    r.out = slurp(out);
    r.err = slurp(err);
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        r.lines.push_back(r.out.substr(start, nl - start));
    EXPECT_EQ(start, r.out.size()) << "a partial line";
    return r;
}

std::string fx(const std::string& rel) { return std::string(VELK_TEST_FIXTURES) + "/" + rel; }

// One file holds one event and another holds two events written one after the other. The output
// has one JSON line per event, in file order and then event order.
TEST(PrintEvents, WindowsRenderingsOneOrSeveralAFile) {
    TimeZoneForTest utc("UTC0");
    TempDir dir;
    const std::string two =
        dir.write("two.xml", fixture("windows/events/security-4647.xml") + "\n" +
                                 fixture("windows/events/system-42-kernel-power.xml"));
    const auto r = print({"windows-xml", fx("windows/events/security-4625.xml"), two});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 3u);
    // ordered_json keeps the keys in output order, so ElementsAre checks the field order as well
    // as the field names.
    const auto first = nlohmann::ordered_json::parse(r.lines[0]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_THAT(keys, ::testing::ElementsAre("event_id", "timestamp", "timestamp_iso", "source",
                                             "category", "details"));
    EXPECT_EQ(first["event_id"], "4625");
    EXPECT_EQ(first["timestamp"], "2015-09-08 22:54:54");
    // In UTC, timestamp is cut to whole seconds while timestamp_iso keeps the fraction and the Z.
    EXPECT_EQ(first["timestamp_iso"], "2015-09-08T22:54:54.962511700Z");
    EXPECT_EQ(first["category"], "Logon Failed");
    EXPECT_EQ(first["details"].get<std::string>().rfind("User: Auditor | IP: 127.0.0.1 | ", 0), 0u);
    EXPECT_EQ(nlohmann::json::parse(r.lines[1])["event_id"], "4647");
    EXPECT_EQ(nlohmann::json::parse(r.lines[2])["event_id"], "42");
}

// For each Linux kind, every output line must parse with string event_id and details; only cups
// pins its first event id.
TEST(PrintEvents, LinuxLogsUnderThePassRules) {
    struct Case {
        const char* kind;
        const char* file;
        const char* first_event_id;
    } cases[] = {
        {"audit", "linux/audit-enriched-debian12.log", nullptr},
        {"cups", "linux/cups-page_log-1.txt", "307"},
        {"kernel", "linux/syslog-usb-storage-classic-1.log", nullptr},
    };
    for (const auto& tc : cases) {
        const auto r = print({tc.kind, fx(tc.file)});
        EXPECT_EQ(r.status, 0) << tc.kind << ": " << r.err;
        EXPECT_FALSE(r.lines.empty()) << tc.kind;
        for (const auto& line : r.lines) {
            const auto j = nlohmann::json::parse(line);
            EXPECT_TRUE(j["event_id"].is_string()) << line;
            EXPECT_TRUE(j["details"].is_string()) << line;
        }
        if (tc.first_event_id && !r.lines.empty()) {
            EXPECT_EQ(nlohmann::json::parse(r.lines[0])["event_id"], tc.first_event_id);
        }
    }
}

// wevtutil qe CHANNEL /f:xml /e:Events, as UTF-8 and as UTF-16 with its byte order mark.
TEST(PrintEvents, WevtutilEventsDocumentInUtf8AndUtf16) {
    TimeZoneForTest utc("UTC0");
    TempDir dir;
    const std::string utf8 = fixture("windows/events/wevtutil-qe-events.xml");
    // UTF-16LE: the byte order mark FF FE, then each ASCII byte followed by a zero byte.
    std::string utf16 = "\xff\xfe";
    for (const char c : utf8) utf16 += std::string{c, '\0'};  // the fixture is ASCII
    const std::string wide = dir.write("events-utf16.xml", utf16);
    // Both encodings must give the same three events and nothing on stderr.
    for (const auto& file : {fx("windows/events/wevtutil-qe-events.xml"), wide}) {
        const auto r = print({"windows-xml", file});
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        EXPECT_TRUE(r.err.empty()) << file << ": " << r.err;
        ASSERT_EQ(r.lines.size(), 3u) << file << "\n" << r.out;
        EXPECT_EQ(nlohmann::json::parse(r.lines[0])["event_id"], "4624");
        EXPECT_EQ(nlohmann::json::parse(r.lines[1])["category"], "Logon Failed");
        EXPECT_EQ(nlohmann::json::parse(r.lines[2])["event_id"], "42");
    }
}

// Words that are not understood are a usage error (status 2), a file that cannot be read is a
// failure (status 1).
TEST(PrintEvents, BadInputGetsAMessageAndItsStatus) {
    TempDir dir;
    const std::string broken = dir.write("broken.xml", "<Event><System>");
    const std::string good = fx("windows/events/security-4625.xml");
    struct Case {
        std::vector<std::string> args;
        const char* message;
        // Defaults to 1, so the cases that leave out a status are read failures.
        int status = 1;
    } cases[] = {
        {{}, "needs a kind and at least one file", 2},
        {{"audit"}, "needs at least one file", 2},
        {{"evtx", good}, "unknown kind 'evtx'", 2},
        {{"audit", dir.file("missing.log")}, "cannot open"},
        {{"audit", dir.path().string()}, "is a directory"},
        {{"windows-xml", broken}, "not well-formed XML"},
        // A later file that cannot be read: nothing is printed at all.
        {{"windows-xml", good, dir.file("missing.xml")}, "cannot open"},
    };
    for (const auto& tc : cases) {
        const auto r = print(tc.args);
        EXPECT_EQ(r.status, tc.status) << tc.message;
        EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
        // The usage text appears exactly when the status is 2.
        EXPECT_EQ(r.err.find("usage: velk_svc --print-events") != std::string::npos, tc.status == 2)
            << r.err;
        if (tc.args.size() < 3) {
            EXPECT_TRUE(r.out.empty()) << tc.message;
        }
    }
    EXPECT_TRUE(print({"windows-xml", good, dir.file("missing.xml")}).out.empty());
}

TEST(PrintEvents, SkippedRenderingsAreNamedOnTheErrorStream) {
    TempDir dir;
    // An event with only a Provider gives no rendering.
    const auto f = dir.write("x.xml", "<Event><System><Provider Name=\"P\"/></System></Event>");
    const auto r = print({"windows-xml", f});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.lines.empty());
    // The skipped event is named by its 1-based position, and the status is still 0.
    EXPECT_NE(r.err.find("event 1 skipped"), std::string::npos) << r.err;
}

// The program's command line: the usage names every mode and what the service is; the words
// it does not know are usage errors; without arguments the service runs.
TEST(CommandLine, UsageVersionAndWordsNotUnderstood) {
    // Puts the program name in front of the arguments. run_command_line returns an empty status
    // when the service itself should run, and that is mapped to -1 here.
    const auto run = [](std::vector<std::string> args) {
        args.insert(args.begin(), "velk_svc");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        velk::Run r;
        const auto status = run_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
        r.status = status.value_or(-1);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    };
    EXPECT_EQ(run({}).status, -1) << "no arguments: the service itself";

    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.empty());
    // Each mode must appear as its own line "velk_svc OPTION SYNOPSIS", and its summary must
    // appear too.
    for (const auto& m : program_modes()) {
        EXPECT_NE(help.out.find(std::string("velk_svc ") + m.option + " " + m.synopsis + "\n"),
                  std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find(m.summary), std::string::npos) << help.out;
    }
    for (const char* part : {"one pass every 5 seconds until SIGINT or SIGTERM",
                             "Configuration file: ", "Exit status: 0", "2 for an unknown"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;

    const auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("velk_svc ") + VERSION + "\n");

    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--foo"}, "velk_svc: unknown option '--foo'\n"},
        {{"-x", "--help"}, "velk_svc: unknown option '-x'\n"},
        {{"install"}, "velk_svc: unexpected argument 'install'\n"},
        {{"--version", "--help"}, "velk_svc: --version takes no arguments\n"},
    };
    // In "-x --help" the unknown word is refused even though --help is present. Each refusal
    // prints nothing on stdout and starts stderr with the message, followed by the whole help
    // text.
    for (const auto& c : refused) {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, USAGE_STATUS) << c.message;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(help.out), std::string::npos) << "the whole usage follows";
    }
}

// The manual page velk_svc(8) names every mode of the command line.
TEST(CommandLine, ManualPageNamesEveryMode) {
    // The manual page's source is located relative to the fixtures directory.
    const std::string page =
        read_file(std::string(VELK_TEST_FIXTURES) + "/../../docs/man/velk_svc.8.scd");
    ASSERT_FALSE(page.empty());
    // Each option must follow "*velk_svc* " in the page text.
    for (const auto& m : program_modes())
        EXPECT_NE(page.find(std::string("*velk_svc* ") + m.option), std::string::npos)
            << m.option << " is missing from docs/man/velk_svc.8.scd";
}

}  // namespace
}  // namespace velk
