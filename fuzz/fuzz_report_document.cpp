// SPDX-License-Identifier: Apache-2.0
// The audit report's HTML document: every value that comes from the store, the vault or the
// auditor reaches the document escaped, in its place, and adds no markup of its own.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "views/report/report_document.h"

using namespace velk;

namespace {

// The document's values, in one fixed order, so that a second document can carry markers.
std::vector<std::string*> values_of(ReportData& d) {
    std::vector<std::string*> v{&d.auditor_name, &d.auditor_notes, &d.manual_notes,
                                &d.vault_chain_head};
    for (auto& f : d.vault_files) v.insert(v.end(), {&f.name, &f.hash});
    for (auto& r : d.printing) v.insert(v.end(), {&r.timestamp, &r.details});
    for (auto& r : d.media) v.insert(v.end(), {&r.timestamp, &r.device, &r.instance_id});
    for (auto& r : d.storyline)
        v.insert(v.end(), {&r.timestamp, &r.event_id, &r.category, &r.details});
    for (auto& r : d.checks) v.insert(v.end(), {&r.check_name, &r.status, &r.details});
    for (auto& a : d.accounts)
        v.insert(v.end(),
                 {&a.user_name, &a.status, &a.groups, &a.last_logon, &a.password_never_expires});
    return v;
}

// Character references as the document must write them (an independent reading of the rule).
std::string expected_escape(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void erase_all(std::string& text, std::string_view what) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos;)
        text.erase(at, what.size());
}

// The markup characters of a text once its character references are taken out.
std::string markup_of(std::string text) {
    for (const char* ref : {"&amp;", "&lt;", "&gt;", "&quot;", "&#x27;"}) erase_all(text, ref);
    std::string out;
    for (const char c : text)
        if (c == '<' || c == '>' || c == '"' || c == '\'' || c == '&') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    ReportData d;
    d.generated = make_local(2024, 3, 12, 10, 15, 30, in.ConsumeIntegralInRange(0, 999999));
    d.scope_start = std::chrono::year{2024} / 3 / 1;
    d.scope_end = std::chrono::year{2024} / 3 / 31;
    d.tamper_checked = in.ConsumeBool();
    d.visitor_checked = in.ConsumeBool();
    d.vault_files.resize(in.ConsumeIntegralInRange(0, 3));
    d.printing.resize(in.ConsumeIntegralInRange(0, 3));
    d.media.resize(in.ConsumeIntegralInRange(0, 3));
    d.storyline.resize(in.ConsumeIntegralInRange(0, 3));
    d.checks.resize(in.ConsumeIntegralInRange(0, 3));
    d.accounts.resize(in.ConsumeIntegralInRange(0, 3));

    // The same document twice: with the fuzzed values, and with plain markers in their place.
    ReportData marked = d;
    const auto values = values_of(d);
    const auto markers = values_of(marked);
    for (std::size_t i = 0; i < values.size(); ++i) {
        *values[i] = in.ConsumeRandomLengthString(256);
        *markers[i] = "VELKFUZZ" + std::to_string(i) + "X";
    }
    const std::string html = build_report_html(d);
    std::string expected = build_report_html(marked);

    // No markup beyond the template's.
    FUZZ_CHECK(markup_of(html) == markup_of(expected));

    // Each value escaped, in its marker's place (one pass, so a value that holds a marker's
    // text is not replaced again). A status also names its cell's class, derived from it: the
    // lower-case marker stands there, and that text is escaped the same way.
    std::vector<bool> is_status(values.size(), false);
    for (auto& r : marked.checks)
        for (std::size_t i = 0; i < markers.size(); ++i)
            if (markers[i] == &r.status) is_status[i] = true;
    std::string filled;
    for (std::size_t at = 0; at < expected.size();) {
        const auto upper = expected.find("VELKFUZZ", at), lower = expected.find("velkfuzz", at);
        const auto hit = std::min(upper, lower);
        if (hit == std::string::npos) {
            filled.append(expected, at, std::string::npos);
            break;
        }
        filled.append(expected, at, hit - at);
        std::size_t end = hit + 8, index = 0;
        while (expected[end] >= '0' && expected[end] <= '9')
            index = index * 10 + (expected[end++] - '0');
        FUZZ_CHECK(index < values.size() && (expected[end] == 'X' || expected[end] == 'x'));
        if (hit == lower) {
            FUZZ_CHECK(is_status[index]);
            filled += expected_escape(status_class(*values[index]));
        } else {
            filled += expected_escape(*values[index]);
        }
        at = end + 1;
    }
    expected = std::move(filled);
    FUZZ_CHECK(html == expected);
    return 0;
}
