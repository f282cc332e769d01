#include "evidence_rules.h"

#include <gtest/gtest.h>

#include "service_fakes.h"

namespace velk {
namespace {

using test::fixture;

// The real status output with its two counters set.
std::string status_with(const std::string& lost, const std::string& limit) {
    std::string s = fixture("linux/auditctl-s.txt");
    const auto put = [&](const std::string& key, const std::string& value) {
        const auto at = s.find("\n" + key + " ");
        const auto end = s.find('\n', at + 1);
        s.replace(at + 1, end - at - 1, key + " " + value);
    };
    put("lost", lost);
    put("backlog_limit", limit);
    return s;
}

TEST(AuditStatus, ReadsTheRealOutput) {
    EXPECT_EQ(parse_audit_status(fixture("linux/auditctl-s.txt")), (AuditKernelStatus{0, 64}));
    EXPECT_EQ(parse_audit_status(status_with("12", "8192")), (AuditKernelStatus{12, 8192}));
}

TEST(AuditStatus, UnreadableOutputs) {
    const char* cases[] = {
        "",
        "Error sending status request (Operation not permitted)\n",
        "enabled 1\nfailure 1\nbacklog_limit 64\n",  // no lost line
        "lost 3\n",                                  // no limit
        "backlog_limit 64\nlost -1\n",
        "backlog_limit 64\nlost 12x\n",
        "backlog_limit\nlost 1\n",
    };
    for (const char* c : cases) EXPECT_EQ(parse_audit_status(c), std::nullopt) << c;
}

TEST(AuditLoss, Outcomes) {
    struct Case {
        std::uint64_t lost;
        std::optional<std::uint64_t> before;
        CheckOutcome expected;
    } cases[] = {
        {0, std::nullopt, {"PASS", "No audit records lost since boot."}},
        {0, 5, {"PASS", "No audit records lost since boot."}},  // the count was reset
        {12,
         std::nullopt,
         {"WARNING", "The kernel dropped 12 audit records since boot (backlog limit 64)."}},
        {12, 12, {"WARNING", "The kernel dropped 12 audit records since boot (backlog limit 64)."}},
        {12, 20, {"WARNING", "The kernel dropped 12 audit records since boot (backlog limit 64)."}},
        {13,
         12,
         {"FAIL",
          "The kernel dropped 13 audit records since boot (backlog limit 64). \u2014 "
          "still losing records."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit_loss_outcome({c.lost, 64}, c.before), c.expected) << c.lost;
}

const std::string DEBIAN_CUPSD = fixture("linux/cupsd.conf-debian12");

std::string debian_with(const std::string& from, const std::string& to) {
    std::string s = DEBIAN_CUPSD;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    return s;
}

TEST(CupsPageLog, Variants) {
    const std::string pass = "CUPS page logging is on.";
    const std::string off = "CUPS page logging is off: print jobs are not recorded.";
    struct Case {
        const char* what;
        std::string conf;
        std::string details;
    } cases[] = {
        {"Debian's shipped file", DEBIAN_CUPSD, off},
        {"format set", debian_with("PageLogFormat\n", "PageLogFormat %p %u %j %T\n"), pass},
        {"format set, other case and indent",
         debian_with("PageLogFormat\n", "  pagelogformat %p %u\n"), pass},
        {"commented out", debian_with("PageLogFormat\n", "#PageLogFormat %p %u %j %T\n"), off},
        {"comment after the name only", debian_with("PageLogFormat\n", "PageLogFormat # %p\n"),
         off},
        {"no line at all", debian_with("PageLogFormat\n", ""), off},
        {"later empty line wins",
         debian_with("PageLogFormat\n", "PageLogFormat %p\nPageLogFormat\n"), off},
        // cupsd has no include directive: a format in another file is never read.
        {"Include'd file absent",
         debian_with("PageLogFormat\n", "Include /etc/cups/velk-absent.conf\n"), off},
        {"Include'd file and a format here",
         debian_with("PageLogFormat\n", "Include /etc/cups/velk-absent.conf\nPageLogFormat %p\n"),
         pass},
        {"CRLF lines", "PageLogFormat %p %u\r\n", pass},
        {"empty file", "", off},
    };
    for (const auto& c : cases) {
        const auto o = page_log_outcome(c.conf);
        EXPECT_EQ(o.details, c.details) << c.what;
        EXPECT_EQ(o.status, c.details == pass ? "PASS" : "WARNING") << c.what;
    }
}

TEST(CupsPageLog, StandardFormatReplacesTheActiveLineOnly) {
    const std::string edited = with_standard_page_log(DEBIAN_CUPSD);
    EXPECT_EQ(edited, debian_with("PageLogFormat\n", std::string(STANDARD_PAGE_LOG_FORMAT) + "\n"));
    EXPECT_EQ(page_log_outcome(edited).status, "PASS");
    EXPECT_EQ(cups_page_log_format(edited),
              "%p %u %j %T %P %C %{job-billing} %{job-originating-host-name} %{job-name} %{media} "
              "%{sides}");
    // A second edit changes nothing.
    EXPECT_EQ(with_standard_page_log(edited), edited);

    const std::string commented = debian_with("PageLogFormat\n", "#PageLogFormat %p\n");
    EXPECT_EQ(with_standard_page_log(commented),
              commented + STANDARD_PAGE_LOG_FORMAT + "\n");  // added, the comment kept
    EXPECT_EQ(with_standard_page_log("Listen localhost:631"),
              std::string("Listen localhost:631\n") + STANDARD_PAGE_LOG_FORMAT + "\n");
    EXPECT_EQ(with_standard_page_log("PageLogFormat\r\nLogLevel warn\r\n"),
              std::string(STANDARD_PAGE_LOG_FORMAT) + "\r\nLogLevel warn\r\n");
}

}  // namespace
}  // namespace velk
