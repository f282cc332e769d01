// SPDX-License-Identifier: Apache-2.0
#include "vault_chain.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "file_hash.h"
#include "platform/sha256.h"
#include "text.h"

namespace velk {

namespace {

namespace fs = std::filesystem;

// Removes each occurrence found scanning forward; after an erase the search resumes at the same
// offset. For example, removing "Vault: " from "Vault: a.pdf" gives "a.pdf".
std::string erase_all(std::string text, std::string_view what) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
    return text;
}

// Exactly 64 lower-case hex digits. An upper-case digit makes the text not a digest, so stored
// links and hashes must already be lower case to pass.
bool is_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A longer text is cut to its first 16 characters plus "...", so a 64-digit hash shows 16 digits.
// A text of 16 or fewer characters comes back whole.
std::string short_hash(std::string_view h) {
    return h.size() > 16 ? std::string(h.substr(0, 16)) + "..." : std::string(h);
}

}  // namespace

namespace {

// Feeds the parts to one digest in order with no separator between them, so ("ab", "c") and ("a",
// "bc") hash alike. Any failure of the digest throws VaultChainError rather than yielding a
// partial hash.
std::string sha256_of_parts(std::initializer_list<std::string_view> parts) {
    Sha256 digest;
    if (!digest.ready()) throw VaultChainError("SHA-256 is not available");
    for (const std::string_view part : parts)
        if (!digest.update(part.data(), part.size()))
            throw VaultChainError("SHA-256 update failed");
    unsigned char bytes[SHA256_DIGEST_BYTES];
    if (!digest.finish(bytes)) throw VaultChainError("SHA-256 final failed");
    return hex_digits(bytes, sizeof bytes);
}

}  // namespace

std::string vault_chain_link(std::string_view previous_link, std::string_view file_name,
                             std::string_view sha256) {
    return sha256_of_parts({previous_link, file_name, sha256});
}

std::string vault_chain_link(std::string_view previous_link, std::string_view file_name,
                             std::string_view sha256, std::string_view events_head,
                             std::int64_t events) {
    // The count enters the hash as its decimal text after the head; for example, 42 enters as
    // "42".
    const std::string count = std::to_string(events);
    return sha256_of_parts({previous_link, file_name, sha256, events_head, count});
}

std::string vault_chain_link_of(std::string_view previous_link, const VaultChainLink& l) {
    // A link without a head uses the three-part form even when it carries a count. With a head, a
    // missing count is hashed as 0.
    if (!l.events_head) return vault_chain_link(previous_link, l.file, l.sha256);
    return vault_chain_link(previous_link, l.file, l.sha256, *l.events_head, l.events.value_or(0));
}

std::vector<VaultChainLink> parse_vault_chain(std::string_view json) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        throw VaultChainError(std::string("not JSON: ") + e.what());
    }
    if (!doc.is_array()) throw VaultChainError("not a JSON array");
    std::vector<VaultChainLink> chain;
    chain.reserve(doc.size());
    // The first bad entry ends the parse, so no partial chain is ever returned. Entries are
    // numbered from 1 in the error messages.
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const auto& e = doc[i];
        // Each required field must be a JSON string inside an object entry. An entry that is not
        // an object fails at the first field asked for.
        const auto text = [&](const char* field) -> std::string {
            if (!e.is_object() || !e.contains(field) || !e[field].is_string())
                throw VaultChainError("entry " + std::to_string(i + 1) + " has no text \"" + field +
                                      "\"");
            return e[field].get<std::string>();
        };
        // A braced list evaluates its parts left to right, so when several fields are missing the
        // error names the first of file, sha256, link. Other fields of the entry are ignored.
        VaultChainLink link{text("file"), text("sha256"), text("link")};
        // Both or neither: a link cannot anchor a head without its count.
        if (e.contains("events_head") || e.contains("events")) {
            link.events_head = text("events_head");
            // "events" must be a JSON integer; a number written with a fraction is rejected rather
            // than rounded.
            if (!e.contains("events") || !e["events"].is_number_integer())
                throw VaultChainError("entry " + std::to_string(i + 1) +
                                      " has no whole number \"events\"");
            link.events = e["events"].get<std::int64_t>();
        }
        chain.push_back(std::move(link));
    }
    return chain;
}

// Writes the form parse_vault_chain reads, as compact JSON. A count is written only beside a head,
// and a head without a count is written with 0, the same value it was hashed with.
std::string vault_chain_json(const std::vector<VaultChainLink>& chain) {
    nlohmann::json doc = nlohmann::json::array();
    for (const auto& l : chain) {
        nlohmann::json e = {{"file", l.file}, {"sha256", l.sha256}, {"link", l.link}};
        if (l.events_head) {
            e["events_head"] = *l.events_head;
            e["events"] = l.events.value_or(0);
        }
        doc.push_back(std::move(e));
    }
    return doc.dump();
}

const VaultChainLink& append_vault_link(std::vector<VaultChainLink>& chain, std::string file_name,
                                        std::string sha256, std::optional<std::string> events_head,
                                        std::int64_t events) {
    // The new link hangs off the last stored link text, or off the run of zeros when the chain is
    // empty.
    const std::string previous = chain.empty() ? VAULT_CHAIN_START : chain.back().link;
    VaultChainLink l{std::move(file_name), std::move(sha256), {}, std::move(events_head), {}};
    // The count is kept only with a head, so `events` is dropped when `events_head` is absent,
    // which matches the three-part hash.
    if (l.events_head) l.events = events;
    l.link = vault_chain_link_of(previous, l);
    chain.push_back(std::move(l));
    // The returned reference points into the vector and is invalidated when the chain next grows.
    return chain.back();
}

std::optional<std::string> vault_chain_head(const std::vector<VaultChainLink>& chain) {
    if (chain.empty()) return std::nullopt;
    return chain.back().link;
}

std::string vault_chain_head_text(const std::optional<std::string>& stored_chain) {
    // An absent value, an empty value and a valid empty array all print "none". Any parse failure
    // prints "unreadable" instead of throwing.
    if (!stored_chain || stored_chain->empty()) return "none";
    try {
        return vault_chain_head(parse_vault_chain(*stored_chain)).value_or("none");
    } catch (const VaultChainError&) {
        return "unreadable";
    }
}

StoredVaultRecords read_vault_records(const std::string& db_path) {
    constexpr int BUSY_TIMEOUT_MS = 5000;
    try {
        // Read-only, and never created: a path that names no database is an error, not a new file.
        SQLite::Database db(db_path, SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        // Both statements run inside this transaction; if an exception leaves the block, the
        // Transaction destructor rolls it back.
        SQLite::Transaction tx(db);
        StoredVaultRecords out;
        // SQLite's LIKE ignores ASCII case by default, so rows such as "vault:x" come back too.
        // VaultRecords filters them again with a case-sensitive prefix test.
        SQLite::Statement rows(
            db,
            "SELECT check_name, status, details, last_checked FROM system_health "
            "WHERE check_name LIKE 'Vault:%' ORDER BY check_name ASC");
        const auto col = [&](int i) -> std::optional<std::string> {
            const auto c = rows.getColumn(i);
            if (c.isNull()) return std::nullopt;
            return c.getString();
        };
        while (rows.executeStep()) out.rows.push_back({col(0), col(1), col(2), col(3)});
        SQLite::Statement chain(db, "SELECT value FROM service_state WHERE key = ?");
        chain.bind(1, VAULT_CHAIN_KEY);
        // When no row matches, the chain stays absent. A NULL value becomes an empty string, which
        // the readers here treat the same as no chain.
        if (chain.executeStep())
            out.chain =
                chain.getColumn(0).isNull() ? std::string() : chain.getColumn(0).getString();
        tx.commit();
        return out;
    } catch (...) {
        rethrow_store_error();
    }
}

const char* vault_verdict_word(VaultVerdict verdict) {
    switch (verdict) {
        case VaultVerdict::Ok:
            return "OK";
        case VaultVerdict::Changed:
            return "CHANGED";
        case VaultVerdict::Missing:
            return "MISSING";
        case VaultVerdict::Unrecorded:
            return "UNRECORDED";
        case VaultVerdict::ChainBroken:
            return "CHAIN BROKEN";
        case VaultVerdict::Unreadable:
            return "UNREADABLE";
    }
    return "?";
}

VaultRecords::VaultRecords(const std::vector<HealthRow>& rows,
                           const std::optional<std::string>& stored_chain) {
    // The rows as the archive view and the report read them.
    for (const auto& row : rows) {
        // The name keeps only what follows each "Vault: ", so "Vault: a.pdf" is keyed "a.pdf". A
        // row named "Vault:a.pdf" passes the prefix test but keeps its whole name. A later row
        // with the same name overwrites an earlier one.
        if (!row.check_name || !row.check_name->starts_with("Vault:")) continue;
        // The hash is the details text with each "Hash: " removed and white space trimmed; for
        // example, "Hash: ab12 " gives "ab12". A NULL details column gives an empty hash.
        rows_[erase_all(*row.check_name, "Vault: ")] =
            trimmed(erase_all(row.details.value_or(""), "Hash: "));
    }
    if (stored_chain && !stored_chain->empty()) {
        try {
            // An unreadable chain leaves chain_ empty, so the loop below checks no link and no
            // file has one.
            chain_ = parse_vault_chain(*stored_chain);
        } catch (const VaultChainError& e) {
            chain_error_ = e.what();
        }
    }
    broken_.resize(chain_.size());
    // Each link is recomputed from the stored text of the link before it, even when that link is
    // broken. A tampered link therefore marks itself, and, when its own link text was changed, the
    // link after it as well.
    std::string previous = VAULT_CHAIN_START;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        const auto& l = chain_[i];
        if (!is_digest(l.sha256) || !is_digest(l.link))
            broken_[i] = "link " + std::to_string(i + 1) + " is not made of SHA-256 digests";
        else if (l.events_head && !is_digest(*l.events_head))
            broken_[i] = "link " + std::to_string(i + 1) + " anchors no SHA-256 event head";
        else if (vault_chain_link_of(previous, l) != l.link)
            broken_[i] = "link " + std::to_string(i + 1) + " does not follow from the one before";
        // A name's positions collect in archive order. Each repeat after the first is marked,
        // unless it is already broken, and the message cites the first; a file at positions 0 and
        // 3 gives "links 1 and 4".
        auto& at = links_of_[l.file];
        if (!at.empty() && broken_[i].empty())
            broken_[i] = "archived twice in the chain (links " + std::to_string(at.front() + 1) +
                         " and " + std::to_string(i + 1) + ")";
        at.push_back(i);
        previous = l.link;
    }
}

// A name archived twice is listed once, at its first link. A row whose name the chain already
// holds adds nothing.
std::vector<std::string> VaultRecords::recorded_files() const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& l : chain_)
        if (seen.insert(l.file).second) out.push_back(l.file);
    for (const auto& [name, hash] : rows_)
        if (seen.insert(name).second) out.push_back(name);
    return out;
}

std::optional<std::size_t> VaultRecords::position_of(std::string_view link) const {
    // The query is trimmed and lower-cased, but stored links are compared as they are, so a link
    // stored in upper case is never found.
    const std::string wanted = lower(trimmed(link));
    for (std::size_t i = 0; i < chain_.size(); ++i)
        if (chain_[i].link == wanted) return i;
    return std::nullopt;
}

VaultFileVerdict VaultRecords::check(const std::string& file_name,
                                     const std::optional<std::string>& path) const {
    VaultFileVerdict out;
    out.file = file_name;
    const auto row = rows_.find(file_name);
    const auto links = links_of_.find(file_name);
    const bool has_row = row != rows_.end();
    const bool has_link = links != links_of_.end();
    const auto fail = [&](VaultVerdict v, std::string why) {
        out.verdict = v;
        out.reason = std::move(why);
        return out;
    };

    // The order of the tests decides the verdict. Absence is judged before anything is hashed, so
    // a missing file is never Changed, and only a present file that has a record is read.
    if (!path) return fail(VaultVerdict::Missing, "recorded, but not in the vault");
    if (!has_row && !has_link)
        return fail(VaultVerdict::Unrecorded, "no \"Vault: \" row and no chain link");
    try {
        out.digest = sha256_file(*path);
    } catch (const FileHashError& e) {
        return fail(VaultVerdict::Unreadable, e.what());
    }

    // The file's last link: a name archived twice is judged by its latest record.
    const VaultChainLink* link = has_link ? &chain_[links->second.back()] : nullptr;
    const std::string* link_broken = has_link ? &broken_[links->second.back()] : nullptr;
    // Whenever a row exists, its lower-cased hash is what the file is compared with. The link's
    // hash is used only for a file known from the chain alone.
    const std::string recorded = has_row ? lower(row->second) : link->sha256;

    // A row that disagrees with an intact chain was edited after archiving (or the chain
    // was rewritten around it): the record itself is in question, whatever the file holds.
    if (has_row && link && link_broken->empty() && lower(row->second) != link->sha256)
        return fail(VaultVerdict::ChainBroken,
                    "its \"Vault: \" row says " + short_hash(row->second) + ", its chain link " +
                        short_hash(link->sha256) + "; the file has " + short_hash(out.digest));
    if (out.digest != recorded)
        return fail(VaultVerdict::Changed, "SHA-256 now " + out.digest + ", recorded " + recorded);
    // A file that matches its row but has no link is ChainBroken. When the chain could not be
    // parsed, the reason carries the parser's message.
    if (!link)
        return fail(VaultVerdict::ChainBroken, chain_error_
                                                   ? "the chain cannot be read: " + *chain_error_
                                                   : std::string("no chain link"));
    if (!has_row) return fail(VaultVerdict::ChainBroken, "no \"Vault: \" row");
    if (!link_broken->empty()) return fail(VaultVerdict::ChainBroken, *link_broken);
    return out;
}

bool VaultVerification::ok() const {
    // A chain error fails the whole verification, as do a listing error and an expected head not
    // found among the links. With none of these, an empty file list counts as verified.
    if (chain_error || vault_error) return false;
    if (expected_head && !expected_head_position) return false;
    return std::all_of(files.begin(), files.end(),
                       [](const VaultFileVerdict& f) { return f.verdict == VaultVerdict::Ok; });
}

std::vector<std::string> vault_file_names(const std::string& vault_path) {
    std::vector<std::string> out;
    std::error_code ec;
    // A vault that plainly does not exist gives an empty list. When existence cannot be
    // determined, the listing is still attempted.
    if (!fs::exists(vault_path, ec) && !ec) return out;
    fs::directory_iterator it(vault_path, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // fs::status follows symbolic links. An entry whose status cannot be read is skipped
        // rather than failing the listing.
        if (fs::is_regular_file(fs::status(it->path(), sec)) && !sec)
            out.push_back(it->path().filename().string());
    }
    // The first iteration error stops the loop and is thrown here; the names gathered so far are
    // discarded.
    if (ec) throw VaultChainError("cannot list '" + vault_path + "': " + ec.message());
    std::sort(out.begin(), out.end());
    return out;
}

VaultVerification verify_vault(const std::string& vault_path, const std::vector<HealthRow>& rows,
                               const std::optional<std::string>& stored_chain,
                               const std::optional<std::string>& expected_head) {
    VaultVerification v;
    const VaultRecords records(rows, stored_chain);
    v.chain_error = records.chain_error();
    v.links = records.chain().size();
    v.head = records.head();
    if (expected_head) {
        v.expected_head = lower(trimmed(*expected_head));
        v.expected_head_position = records.position_of(*v.expected_head);
    }
    std::vector<std::string> present;
    try {
        present = vault_file_names(vault_path);
    } catch (const VaultChainError& e) {
        v.vault_error = e.what();
        // Without a listing no file is judged: files stays empty, and vault_error makes ok()
        // false.
        return v;
    }
    const std::set<std::string> in_vault(present.begin(), present.end());
    const auto path_of = [&](const std::string& name) -> std::optional<std::string> {
        if (!in_vault.count(name)) return std::nullopt;
        return (fs::path(vault_path) / name).string();
    };
    std::set<std::string> done;
    // Recorded files are judged first. Then come files present but recorded nowhere, which check
    // judges Unrecorded; `done` keeps a present, recorded file from being judged twice.
    for (const auto& name : records.recorded_files()) {
        v.files.push_back(records.check(name, path_of(name)));
        done.insert(name);
    }
    for (const auto& name : present)
        if (!done.count(name)) v.files.push_back(records.check(name, path_of(name)));
    return v;
}

namespace {

// A file name as one line of the verification: line breaks and other control characters in a
// name (which a "Vault: " row may carry) must not make lines that look like verdicts.
std::string printable_name(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash is doubled so that an escape written here cannot be confused with the same
        // characters in the name itself.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (u < 0x20 || u == 0x7f) {
            static const char* const HEX = "0123456789abcdef";
            out += "\\x";
            out += HEX[u >> 4];
            out += HEX[u & 0xf];
        } else
            out += c;
    }
    return out;
}

}  // namespace

std::vector<std::string> verification_lines(const VaultVerification& v) {
    std::vector<std::string> out;
    if (v.vault_error) out.push_back("ERROR        " + *v.vault_error);
    for (const auto& f : v.files) {
        std::string word = vault_verdict_word(f.verdict);
        // Pads the word to 12 columns, the width of "CHAIN BROKEN", so file names line up. A
        // longer word would be kept whole.
        word.resize(std::max<std::size_t>(word.size(), 12), ' ');
        std::string line = word + " " + printable_name(f.file);
        if (!f.reason.empty()) line += "  (" + f.reason + ")";
        out.push_back(std::move(line));
    }
    if (v.chain_error)
        out.push_back("Vault chain head: unreadable (" + *v.chain_error + ")");
    else if (v.head)
        out.push_back("Vault chain head: " + *v.head + " (" + std::to_string(v.links) +
                      (v.links == 1 ? " link)" : " links)"));
    else
        out.push_back("Vault chain head: none (no file archived yet)");
    if (v.expected_head) {
        // The position is shown 1-based; for example, position 2 in a chain of 5 links prints
        // "link 3 of 5".
        if (v.expected_head_position)
            out.push_back("Expected head " + *v.expected_head + ": in the chain at link " +
                          std::to_string(*v.expected_head_position + 1) + " of " +
                          std::to_string(v.links));
        else
            out.push_back("Expected head " + *v.expected_head + ": NOT in the chain");
    }
    std::size_t bad = 0;
    for (const auto& f : v.files) bad += f.verdict != VaultVerdict::Ok;
    // ok(), not the count of bad files, picks the line, so a chain or listing error alone still
    // prints "NOT verified".
    if (v.ok())
        out.push_back("Vault verified: " + std::to_string(v.files.size()) + " files OK.");
    else
        out.push_back(
            "Vault NOT verified: " + std::to_string(bad) + " of " + std::to_string(v.files.size()) +
            " files fail" +
            (v.expected_head && !v.expected_head_position ? ", the expected head is gone" : "") +
            ".");
    return out;
}

}  // namespace velk
