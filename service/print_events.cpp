// SPDX-License-Identifier: Apache-2.0
#include "print_events.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "ingest/audit_event.h"
#include "ingest/audit_record.h"
#include "ingest/cups_record.h"
#include "ingest/kernel_record.h"
#include "ingest/line_reader.h"
#include "ingest/windows_event_xml.h"
#include "platform/descriptors.h"
#include "platform/files.h"

namespace velk {

namespace {

constexpr const char* USAGE =
    "usage: velk_svc --print-events KIND FILE...\n"
    "  KIND: audit (audit daemon log), cups (CUPS page log), kernel (system log),\n"
    "        windows-xml (rendered Windows events, one or several per file)\n"
    "Prints the event records a pass would store from the files, one JSON object a line.\n";

// Throws with the errno text of the failed open, so each unreadable file ends the run with the
// same message form.
UniqueFd open_to_read(const std::string& path) {
    UniqueFd fd(open_for_reading(path));
    if (!fd.valid())
        throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
    return fd;
}

// Every record gives all six keys in this fixed order; an absent field is written as null, never
// left out.
std::string json_line(const EventRecord& r) {
    nlohmann::ordered_json j;
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        j[key] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    put("event_id", r.event_id);
    put("timestamp", r.timestamp);
    put("timestamp_iso", r.timestamp_iso);
    put("source", r.source);
    put("category", r.category);
    put("details", r.details);
    // Indent -1 keeps the object on one line, ensure_ascii false keeps non-ASCII text as UTF-8,
    // and the replace handler substitutes invalid bytes instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Whole lines only: a line is written in one piece or the run fails.
void emit(std::FILE* out, const EventRecord& r) {
    const std::string line = json_line(r);
    // A short write or a failed flush throws, and print_events turns that into status 1; lines
    // already written stay.
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0)
        throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

// The lines of a log the way a pass reads them: complete lines only.
template <class OnLine>
void each_line(const std::string& path, std::FILE* err, OnLine on_line) {
    const UniqueFd fd = open_to_read(path);
    LineReader reader(fd.get(), 0);
    std::string_view line;
    while (reader.next(line)) on_line(line);
    struct stat st {};
    // When the file is longer than what the reader consumed, bytes follow the last line end. For
    // example, with 100 bytes and the last line end at byte 89, the last 10 bytes are reported and
    // not printed.
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > reader.offset())
        std::fprintf(err,
                     "velk_svc: %s: the last line has no line end; a pass reads it once it is "
                     "complete\n",
                     path.c_str());
    // Lines over MAX_LINE were never handed to on_line; only their count is reported, after the
    // whole file.
    if (reader.overlong_lines() > 0)
        std::fprintf(err, "velk_svc: %s: skipped %zu line(s) longer than %zu bytes\n", path.c_str(),
                     reader.overlong_lines(), LineReader::MAX_LINE);
}

void print_audit(const std::string& path, std::FILE* out, std::FILE* err) {
    const TextMap types = audit_type_map();
    const TextMap categories = event_categories();
    // The records of one event are read together, as a pass reads them.
    AuditEventAssembler events(types, categories, system_accounts());
    std::vector<EventRecord> ready;
    // Printing and clearing after each line writes events in the order add and finish complete
    // them, and keeps ready from growing across the file.
    const auto flush = [&] {
        for (const EventRecord& e : ready) emit(out, e);
        ready.clear();
    };
    each_line(path, err, [&](std::string_view line) {
        const auto head = match_audit_record(line);
        if (!head) return;
        events.add(*head, ready);
        flush();
    });
    // The event still open at the end of the file is only handed over by finish.
    events.finish(ready);
    flush();
}

void print_cups(const std::string& path, std::FILE* out, std::FILE* err) {
    each_line(path, err, [&](std::string_view line) {
        if (const auto record = parse_cups_line(line)) emit(out, cups_event(*record));
    });
}

void print_kernel(const std::string& path, std::FILE* out, std::FILE* err) {
    // Read once, so every line of the file is timed against the same moment.
    const LocalDateTime now = local_now();
    each_line(path, err, [&](std::string_view line) {
        // Shorter than 16 characters with its line end: no record.
        if (line.size() < 15 || count_code_points(line.substr(0, 60)) < 15) return;
        const auto time = kernel_record_time(line, now);
        if (!time) return;
        // Only messages that device_event accepts give a record; every other kernel line is
        // dropped.
        if (auto device = device_event(kernel_message(line, *time)))
            emit(out, kernel_event(*time, std::move(*device)));
    });
}

void print_windows_xml(const std::string& path, std::FILE* out, std::FILE* err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
    std::ostringstream text;
    // The whole file is read into memory in binary mode, because one file may hold several events
    // parsed as a single stream.
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read '" + path + "'");
    std::vector<std::optional<EventRecord>> events;
    try {
        events = parse_windows_event_stream(text.str(), windows_event_categories());
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    if (events.empty()) std::fprintf(err, "velk_svc: %s: no event in the file\n", path.c_str());
    std::size_t n = 0;
    for (const auto& e : events) {
        // n counts skipped entries too, so a message gives the event's 1-based position in the
        // file; for example, the third event is reported as event 3.
        ++n;
        if (e)
            emit(out, *e);
        else
            std::fprintf(err,
                         "velk_svc: %s: event %zu skipped (no System element or no event id)\n",
                         path.c_str(), n);
    }
}

}  // namespace

int print_events(int argc, const char* const* args, std::FILE* out, std::FILE* err) {
    // argc counts only the words after the option: 0 means no kind, and 1 means a kind without a
    // file.
    if (argc < 2) {
        std::fputs(argc == 0 ? "velk_svc: --print-events needs a kind and at least one file\n"
                             : "velk_svc: --print-events needs at least one file\n",
                   err);
        std::fputs(USAGE, err);
        return USAGE_STATUS;
    }
    const std::string kind = args[0];
    void (*print)(const std::string&, std::FILE*, std::FILE*) = nullptr;
    if (kind == "audit")
        print = print_audit;
    else if (kind == "cups")
        print = print_cups;
    else if (kind == "kernel")
        print = print_kernel;
    else if (kind == "windows-xml")
        print = print_windows_xml;
    if (!print) {
        std::fprintf(err, "velk_svc: unknown kind '%s'\n", kind.c_str());
        std::fputs(USAGE, err);
        return USAGE_STATUS;
    }
    try {
        // Every file must be readable before anything is printed.
        for (int i = 1; i < argc; ++i) {
            struct stat st {};
            if (::stat(args[i], &st) != 0)
                throw std::runtime_error(std::string("cannot open '") + args[i] +
                                         "': " + std::strerror(errno));
            // Checked apart from the open below, because opening a directory for reading can
            // succeed.
            if ((st.st_mode & S_IFMT) == S_IFDIR)
                throw std::runtime_error(std::string("'") + args[i] + "' is a directory");
            // Only tests the open; the descriptor is not kept, and each print function opens the
            // file again.
            open_to_read(args[i]);
        }
        // Files are printed in argument order; a failure in a later file returns 1 after earlier
        // lines were written.
        for (int i = 1; i < argc; ++i) print(args[i], out, err);
    } catch (const std::exception& e) {
        std::fprintf(err, "velk_svc: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace velk
