// SPDX-License-Identifier: Apache-2.0
#include "baseline_lines.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "details.h"

namespace velk {

// Treats "\n", "\r" and "\r\n" each as one line break. "a\r\nb\n\nc" gives "a", "b", "" and "c". A
// break at the end adds no empty last line, and empty text gives no lines.
Lines output_lines(std::string_view text) {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

namespace {

// Drops the first skip lines, then trims the rest and prefixes them. A line that is blank after
// trimming is still kept as the bare prefix.
Lines prefixed(const Lines& lines, std::size_t skip, std::string_view prefix) {
    Lines out;
    for (std::size_t i = skip; i < lines.size(); ++i)
        out.push_back(std::string(prefix) + std::string(trim(lines[i])));
    return out;
}

}  // namespace

Lines usb_lines_from_lsusb(std::string_view output) {
    return prefixed(output_lines(output), 0, "USB: ");
}

// The first lsblk line is skipped as its column header.
Lines disk_lines_from_lsblk(std::string_view output) {
    return prefixed(output_lines(output), 1, "Disk: ");
}

Lines policy_lines_from_auditctl(std::string_view output) {
    return prefixed(output_lines(output), 0, "");
}

// field_started records that a field is pending, so "a,\n" gives the row ["a", ""] while an empty
// line gives an empty row. Inside quotes, a doubled quote stands for one quote, and line breaks
// and commas belong to the field.
std::vector<std::vector<std::string>> read_csv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool in_quotes = false;
    bool field_started = false;  // the row has a field (possibly empty) pending
    const auto end_row = [&] {
        if (field_started) row.push_back(std::move(field));
        rows.push_back(std::move(row));
        row.clear();
        field.clear();
        field_started = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field.push_back(c);
            }
            continue;
        }
        switch (c) {
            case '"':
                // A quote opens a quoted field only at its start; elsewhere it is a character.
                if (field.empty())
                    in_quotes = true;
                else
                    field.push_back(c);
                field_started = true;
                break;
            case ',':
                row.push_back(std::move(field));
                field.clear();
                field_started = true;
                break;
            case '\r':
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                end_row();
                break;
            case '\n':
                end_row();
                break;
            default:
                field.push_back(c);
                field_started = true;
        }
    }
    // Closes a last row that has no line break after it. Text ending in a break adds no extra
    // empty row, because end_row has already reset both flags.
    if (field_started || !row.empty()) end_row();
    return rows;
}

// Row 0 is the header. Each later row with at least five fields gives "field2: field4"; shorter
// rows are dropped.
Lines policy_lines_from_auditpol_csv(std::string_view output) {
    const auto rows = read_csv(trim(output));
    Lines lines;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i].size() >= 5) lines.push_back(rows[i][2] + ": " + rows[i][4]);
    return lines;
}

namespace {

// A missing or null property reads "None", a string reads as itself and a boolean reads "True" or
// "False". Anything else is written as JSON text, so 42 gives "42".
std::string property_text(const nlohmann::json& object, const std::string& name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return "None";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
    return it->dump();
}

// Each {name} is replaced by that property's text: "Disk {Name} ({Size})" with Name "sda" and Size
// 512 gives "Disk sda (512)". A '}' before any '{', and everything after a '{' that has no '}',
// are copied literally.
std::string format_object(const nlohmann::json& object, std::string_view format) {
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        const auto open = format.find('{', i);
        const auto close = open == std::string_view::npos ? open : format.find('}', open);
        if (close == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, open - i));
        out += property_text(object, std::string(format.substr(open + 1, close - open - 1)));
        i = close + 1;
    }
    return out;
}

}  // namespace

// Blank output and text that does not parse as JSON give no lines instead of throwing. An object
// gives one line, and an array gives one line per element. A non-object element or a scalar
// document throws PowerShellJsonError.
Lines lines_from_powershell_json(std::string_view output, std::string_view format) {
    const auto text = trim(output);
    if (text.empty()) return {};
    const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return {};
    Lines lines;
    if (doc.is_object()) {
        lines.push_back(format_object(doc, format));
    } else if (doc.is_array()) {
        for (const auto& item : doc) {
            if (!item.is_object())
                throw PowerShellJsonError("query output is an array holding a non-object: " +
                                          item.dump());
            lines.push_back(format_object(item, format));
        }
    } else {
        throw PowerShellJsonError("query output is neither an object nor an array: " + doc.dump());
    }
    return lines;
}

// Sorting first places equal lines next to each other, so unique removes every duplicate.
Lines unique_sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

Lines sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Membership is checked by set, so counts are ignored: baseline ["a", "a"] against current ["a"]
// reports nothing. Each list keeps the order of its input.
LineDiff compare_lines(const Lines& baseline, const Lines& current) {
    const std::unordered_set<std::string> in_baseline(baseline.begin(), baseline.end());
    const std::unordered_set<std::string> in_current(current.begin(), current.end());
    LineDiff diff;
    for (const auto& l : baseline)
        if (!in_current.count(l)) diff.missing.push_back(l);
    for (const auto& l : current)
        if (!in_baseline.count(l)) diff.added.push_back(l);
    return diff;
}

// Two missing and one added give "Missing: 2 devices | New/Unauthorized: 1 devices. Review in
// 'System Changes' tab."
std::string hardware_drift_details(const LineDiff& diff) {
    std::string details;
    if (!diff.missing.empty())
        details = "Missing: " + std::to_string(diff.missing.size()) + " devices";
    if (!diff.added.empty()) {
        if (!details.empty()) details += " | ";
        details += "New/Unauthorized: " + std::to_string(diff.added.size()) + " devices";
    }
    return details + ". Review in 'System Changes' tab.";
}

}  // namespace velk
