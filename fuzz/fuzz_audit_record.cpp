// SPDX-License-Identifier: Apache-2.0
// Audit daemon log lines: the record head, the field and argument scanners, the stored text
// form and the event assembly over several lines.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ingest/audit_event.h"
#include "ingest/audit_record.h"

using namespace velk;
using velk::fuzz::inside;

namespace {

// Two known accounts, so that both the named and the numeric paths are taken.
class TwoAccounts : public AccountDatabase {
  public:
    // Linear lookups over the fixed lists; the first match wins.
    std::optional<UserEntry> user_by_name(const std::string& name) const override {
        for (const auto& u : users_)
            if (u.name == name) return u;
        return std::nullopt;
    }
    std::optional<UserEntry> user_by_uid(std::uint32_t uid) const override {
        for (const auto& u : users_)
            if (u.uid == uid) return u;
        return std::nullopt;
    }
    std::optional<GroupEntry> group_by_name(const std::string& name) const override {
        for (const auto& g : groups_)
            if (g.name == name) return g;
        return std::nullopt;
    }
    std::vector<UserEntry> all_users() const override { return users_; }
    std::vector<GroupEntry> all_groups() const override { return groups_; }
    // The process identity is fixed: uid 0, group 0 and no login name.
    std::uint32_t real_uid() const override { return 0; }
    std::vector<std::uint32_t> process_group_ids() const override { return {0}; }
    std::optional<std::string> login_name() const override { return std::nullopt; }

  private:
    std::vector<UserEntry> users_{{"root", 0, 0, "root", "/root", "/bin/bash"},
                                  {"alice", 1000, 1000, "Alice", "/home/alice", "/bin/bash"}};
    // "sudo" lists alice as a member, so member lookups find a non-root name.
    std::vector<GroupEntry> groups_{{"root", 0, {}}, {"alice", 1000, {}}, {"sudo", 27, {"alice"}}};
};

// Counts bytes below 0x20 and DEL. Bytes of 0x80 and above are not counted, so UTF-8 text passes.
bool has_ascii_control(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

// True when neither end is a quote; an empty value counts as unquoted. For example, "\"ab" fails
// at its front.
bool unquoted(std::string_view v) {
    return v.empty() ||
           (v.front() != '"' && v.front() != '\'' && v.back() != '"' && v.back() != '\'');
}

// An absent field passes. A present one must be a view into the field text with its quotes already
// stripped.
void check_field(const std::optional<std::string_view>& v, std::string_view fields) {
    if (!v) return;
    FUZZ_CHECK(inside(*v, fields));
    FUZZ_CHECK(unquoted(*v));
}

// Each token must be non-empty, lie inside the line, start at or after the previous token's end,
// and hold no log space. For example, "a  bc" gives "a" and "bc": 3 token bytes, matching 3
// non-space bytes.
void check_tokens(std::string_view line) {
    Tokens tokens(line);
    std::string_view tok;
    std::size_t token_bytes = 0, last_end = 0;
    while (tokens.next(tok)) {
        FUZZ_CHECK(!tok.empty() && inside(tok, line));
        const auto begin = static_cast<std::size_t>(tok.data() - line.data());
        FUZZ_CHECK(begin >= last_end);  // in order, never overlapping
        last_end = begin + tok.size();
        for (const char c : tok) FUZZ_CHECK(!is_log_space(c));
        token_bytes += tok.size();
    }
    // The tokens are exactly the bytes that are not white space.
    std::size_t solid = 0;
    for (const char c : line) solid += !is_log_space(c);
    FUZZ_CHECK(token_bytes == solid);
}

// All four mixes of quoted and proctitle must store valid UTF-8 free of control bytes. When the
// value decodes as hex, each byte comes from two characters: "414243" gives 3 bytes.
void check_text_form(std::string_view value) {
    for (const bool quoted : {false, true})
        for (const bool proctitle : {false, true}) {
            const std::string stored = audit_text(value, quoted, proctitle);
            FUZZ_CHECK(is_valid_utf8(stored));
            FUZZ_CHECK(!has_ascii_control(stored));
        }
    if (const auto bytes = decode_audit_hex(value)) FUZZ_CHECK(bytes->size() * 2 == value.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // The maps and accounts are built once per process. The assembler is new for each input, so
    // nothing held from one input reaches the next.
    static const TextMap types = audit_type_map();
    static const TextMap categories = event_categories();
    static const TwoAccounts accounts;
    AuditEventAssembler assembler(types, categories, accounts);
    std::vector<EventRecord> events;

    fuzz::for_each_line(fuzz::as_text(data, size), [&](std::string_view view) {
        // A copy that dies after the line, so that a record kept by view would be caught.
        const std::string line(view);
        check_tokens(line);
        // Lines with no record head are still tokenised, then skipped.
        const auto head = match_audit_record(line);
        if (!head) return;
        FUZZ_CHECK(inside(head->type, line) && !head->type.empty());
        for (const char c : head->type) FUZZ_CHECK(is_word_char(c));
        FUZZ_CHECK(inside(head->time_text, line) && inside(head->serial, line));
        FUZZ_CHECK(!head->serial.empty());
        for (const char c : head->serial) FUZZ_CHECK(is_ascii_digit(c));
        FUZZ_CHECK(inside(head->fields, line));
        // The field text must run to the very end of the line.
        FUZZ_CHECK(head->fields.data() + head->fields.size() == line.data() + line.size());

        const AuditFields f = scan_audit_fields(head->fields);
        for (const auto* v :
             {&f.res,  &f.acct,     &f.user,     &f.exe, &f.syscall,   &f.cmd,     &f.auid,
              &f.uid,  &f.id,       &f.AUID,     &f.UID, &f.ID,        &f.success, &f.key,
              &f.op,   &f.name,     &f.nametype, &f.cwd, &f.proctitle, &f.euid,    &f.EUID,
              &f.addr, &f.hostname, &f.terminal, &f.exit})
            check_field(*v, head->fields);
        scan_execve_args(head->fields, [&](const ExecveArg& arg) {
            FUZZ_CHECK(inside(arg.value, head->fields));
            FUZZ_CHECK(unquoted(arg.value));
            check_text_form(arg.value);
        });
        if (f.proctitle) check_text_form(*f.proctitle);
        if (f.exe) check_text_form(*f.exe);
        // The events vector collects what the assembler gives out over all the lines of this
        // input.
        assembler.add(*head, events);
    });
    // After finish, no record may still be held.
    assembler.finish(events);
    FUZZ_CHECK(!assembler.holding());

    // Every event must carry a non-empty id and, when it has details, valid UTF-8.
    for (const auto& e : events) {
        FUZZ_CHECK(e.event_id && !e.event_id->empty());
        if (e.details) FUZZ_CHECK(is_valid_utf8(*e.details));
        // Any record time gives a stored timestamp that reads back.
        FUZZ_CHECK(e.timestamp && parse_timestamp(*e.timestamp).has_value());
    }
    return 0;
}
