// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "print_events.h"
#include "velk_config.h"
#include "verify_events.h"
#include "verify_vault.h"

namespace velk {

namespace {

// Routes velk_svc's command line: run_command_line matches the first word against the MODES table
// and hands each mode only the words after its option, answers --help and --version itself, and
// otherwise reports a usage error with status 2. The one exception is Windows, where a first word
// without a dash is left to the service. print_usage builds its list of modes from the same table,
// so adding an entry to MODES adds both the dispatch and its usage line. The verifying modes parse
// their own "--head" and "--help" words with read_head_option.
int print_events_mode(int argc, const char* const* args, std::FILE* out, std::FILE* err) {
    return print_events(argc, args, out, err);
}

int verify_events_mode(int argc, const char* const* args, std::FILE* out, std::FILE* err) {
    return verify_events_command(argc, args, out, err, DB_PATH);
}

int verify_vault_mode(int argc, const char* const* args, std::FILE* out, std::FILE* err) {
    return verify_vault_command(argc, args, out, err, DB_PATH, VAULT_PATH);
}

// One entry per mode; each parses the words after its option itself.
constexpr ProgramMode MODES[] = {
    {"--print-events", "KIND FILE...",
     "print the events a pass would store from the files;\n"
     "                   KIND is audit, cups, kernel or windows-xml",
     print_events_mode},
    {"--verify-vault", "[--head LINK]",
     "re-hash the evidence vault and check it against its records and chain", verify_vault_mode},
    {"--verify-events", "[--head HASH]",
     "walk the hash chain over the stored events and check the triggers that keep them",
     verify_events_mode},
};

}  // namespace

// The loop stops at the first word that sets an exit status, so "--help --bogus" prints the help
// and returns 0 without reporting "--bogus".
HeadOption read_head_option(int argc, const char* const* args, std::FILE* out, std::FILE* err,
                            const char* usage, const char* what) {
    HeadOption o;
    // Exactly 64 characters, all hex digits in either case; the cast to unsigned char keeps
    // isxdigit defined for bytes above 127.
    const auto is_hash = [](std::string_view s) {
        return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) != 0;
               });
    };
    for (int i = 0; i < argc && !o.exit_status; ++i) {
        const std::string_view word = args[i];
        // A second "--head", or "--head" as the last word, fails this test and is reported by the
        // final branch as unexpected.
        if (word == "--head" && i + 1 < argc && !o.head) {
            o.head = args[++i];
            if (!is_hash(*o.head)) {
                std::fprintf(err, "velk_svc: --head takes %s of 64 hex digits, not '%s'\n%s", what,
                             o.head->c_str(), usage);
                // The bad head stays in `head`, but callers must check exit_status first, because
                // it is what stops the mode.
                o.exit_status = USAGE_STATUS;
            }
        } else if (word == "--help" || word == "-h") {
            std::fputs(usage, out);
            o.exit_status = 0;
        } else {
            std::fprintf(err, "velk_svc: unexpected '%s'\n%s", args[i], usage);
            o.exit_status = USAGE_STATUS;
        }
    }
    return o;
}

// The span views the static table, so it stays valid for the life of the program and keeps the
// table's order.
std::span<const ProgramMode> program_modes() { return MODES; }

void print_usage(std::FILE* to) {
    std::fputs("usage: velk_svc\n", to);
    for (const auto& m : MODES) std::fprintf(to, "       velk_svc %s %s\n", m.option, m.synopsis);
    std::fputs("       velk_svc --help | --version\n\n", to);
    if (IS_WINDOWS)
        std::fputs(
            "Without arguments velk_svc runs as the service under the Service Control Manager;\n"
            "install, remove, start and stop manage that service.\n",
            to);
    else
        std::fputs(
            "Without arguments velk_svc is the collector service: as root, in the foreground,\n"
            "one pass every 5 seconds until SIGINT or SIGTERM.\n",
            to);
    // "%-16s " pads each option to 17 columns, so the summaries line up with the fixed "--help"
    // and "--version" lines below.
    for (const auto& m : MODES) std::fprintf(to, "  %-16s %s\n", m.option, m.summary);
    std::fputs("  --help           print this text\n", to);
    std::fputs("  --version        print the version\n\n", to);
    std::fprintf(to, "Configuration file: %s (forwarding; optional)\n", CONFIG_PATH.c_str());
    std::fprintf(to, "Data directory: %s\n\n", DATA_DIR.c_str());
    std::fputs(
        "Exit status: 0 when the service stopped on request or a mode found all well;\n"
        "1 when it could not run (not root, another collector running) or a mode found a fault;\n"
        "2 for an unknown or misused option.\n",
        to);
}

std::optional<int> run_command_line(int argc, const char* const* argv, std::FILE* out,
                                    std::FILE* err) {
    // Without arguments the caller runs the service itself.
    if (argc < 2) return std::nullopt;
    const std::string_view first = argv[1];
    // The modes are matched before help and version; each mode gets argc-2 words starting at
    // argv[2] and chooses its own exit status.
    for (const auto& m : MODES)
        if (first == m.option) return m.run(argc - 2, argv + 2, out, err);
    if (first == "--help" || first == "-h" || first == "--version") {
        // Extra words are a misuse: "velk_svc --version x" prints the usage on `err` and returns
        // 2.
        if (argc > 2) {
            std::fprintf(err, "velk_svc: %s takes no arguments\n", argv[1]);
            print_usage(err);
            return USAGE_STATUS;
        }
        if (first == "--version")
            std::fprintf(out, "velk_svc %s\n", VERSION);
        else
            print_usage(out);
        return 0;
    }
    // The Windows service's own commands (install, remove, start, stop) stay its own.
    if (IS_WINDOWS && !first.starts_with("-")) return std::nullopt;
    // The message depends on the leading dash: "-x" is an unknown option, and "foo" (outside
    // Windows) is an unexpected argument.
    std::fprintf(err,
                 first.starts_with("-") ? "velk_svc: unknown option '%s'\n"
                                        : "velk_svc: unexpected argument '%s'\n",
                 argv[1]);
    print_usage(err);
    return USAGE_STATUS;
}

}  // namespace velk
