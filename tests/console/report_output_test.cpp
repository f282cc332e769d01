// SPDX-License-Identifier: Apache-2.0
// Writing the report: the converter lookup and its arguments, the temporary file, the PDF
// conversion's outcomes.
#include "views/report/report_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Finds the programs it is told of; a run does what `on_run` says.
class ScriptedRunner : public ProcessRunner {
  public:
    // Names that find_program reports as present; for each it answers "/usr/bin/" + name, for any
    // other name nullopt.
    std::set<std::string> installed;
    // Each call to run appends its argv here and its options to `options`, in call order, so a
    // test can check what was launched and how.
    std::vector<std::vector<std::string>> runs;
    std::vector<RunOptions> options;
    // Must be set before run is called: calling an empty std::function throws
    // std::bad_function_call.
    std::function<ProcessResult(const std::vector<std::string>&)> on_run;
    ProcessResult run(const std::vector<std::string>& argv, const RunOptions& o) override {
        runs.push_back(argv);
        options.push_back(o);
        return on_run(argv);
    }
    std::optional<std::string> find_program(const std::string& name) override {
        if (installed.count(name)) return "/usr/bin/" + name;
        return std::nullopt;
    }
};

ProcessResult exited(int code) {
    ProcessResult r;
    r.status = ProcessResult::Status::Exited;
    r.exit_code = code;
    return r;
}

// Returns the rest of the first argument that starts with prefix (rfind at position 0 is a
// starts-with test), or an empty string when none does; "--user-data-dir=/tmp/p" with prefix
// "--user-data-dir=" gives "/tmp/p".
std::string arg_value(const std::vector<std::string>& argv, const std::string& prefix) {
    for (const auto& a : argv)
        if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    return {};
}

// On Linux the cases set the preference: chromium-browser, then google-chrome, then chromium, with
// nullopt when none is installed; the result is the bare name, not the "/usr/bin/" path
// find_program gives.
TEST(ReportConverter, LookupOrder) {
    struct Case {
        std::set<std::string> installed;
        std::optional<std::string> found;
    } cases[] = {
        {{}, std::nullopt},
        {{"chromium"}, "chromium"},
        {{"google-chrome", "chromium"}, "google-chrome"},
        {{"chromium-browser", "google-chrome", "chromium"}, "chromium-browser"},
    };
    for (const auto& c : cases) {
        ScriptedRunner runner;
        runner.installed = c.installed;
        EXPECT_EQ(get_pdf_generator(Platform::Linux, runner), c.found);
    }
    // On Windows only the exists callback over the two Edge paths decides, so the installed
    // chromium must not be chosen; with both paths present EDGE_PATH_X86 wins.
    ScriptedRunner runner;
    runner.installed = {"chromium"};  // not looked at on Windows
    std::set<std::string> present;
    const auto exists = [&](const std::string& p) { return present.count(p) > 0; };
    EXPECT_EQ(get_pdf_generator(Platform::Windows, runner, exists), std::nullopt);
    present = {EDGE_PATH};
    EXPECT_EQ(get_pdf_generator(Platform::Windows, runner, exists), std::string(EDGE_PATH));
    present = {EDGE_PATH, EDGE_PATH_X86};
    EXPECT_EQ(get_pdf_generator(Platform::Windows, runner, exists), std::string(EDGE_PATH_X86));
}

// The argument list is fixed in order, and the last parameter, when true, adds "--no-sandbox" and
// changes nothing else.
TEST(ReportConverter, ArgumentsKeepTheOrderAndAddNoSandboxOnlyForRoot) {
    const auto user =
        pdf_converter_args("chromium", "/home/a/r.pdf", "/tmp/t.html", "/tmp/p", false);
    const std::vector<std::string> expected = {"chromium",
                                               "--headless",
                                               "--disable-gpu",
                                               "--no-first-run",
                                               "--disable-background-networking",
                                               "--disable-component-update",
                                               "--disable-sync",
                                               "--no-pdf-header-footer",
                                               "--user-data-dir=/tmp/p",
                                               "--print-to-pdf=/home/a/r.pdf",
                                               "/tmp/t.html"};
    EXPECT_EQ(user, expected);
    const auto root =
        pdf_converter_args("chromium", "/home/a/r.pdf", "/tmp/t.html", "/tmp/p", true);
    auto with_flag = expected;
    // end() - 2 places the flag just before "--print-to-pdf=..." and the input file, the last two
    // arguments.
    with_flag.insert(with_flag.end() - 2, "--no-sandbox");
    EXPECT_EQ(root, with_flag);
}

// A link is planted under the bare name "velk_report_temp.html", pointing at another file; each
// call must get a new name with that stem and an ".html" suffix, created as a regular file with
// mode 0600, and the link's target must keep its content.
TEST(ReportTempFile, CreatedExclusivelyWithAUniqueNameForTheUserAlone) {
    test::TempDir tmp;
    // A link planted under the old fixed name points at a file of someone else's.
    const std::string victim = tmp.write("victim.txt", "keep me");
    fs::create_symlink(victim, tmp.path() / "velk_report_temp.html");

    const std::string a = write_report_temp_file(tmp.path().string(), "<html>a</html>");
    const std::string b = write_report_temp_file(tmp.path().string(), "<html>b</html>");
    EXPECT_NE(a, b);
    for (const auto& p : {a, b}) {
        const std::string name = fs::path(p).filename().string();
        EXPECT_EQ(name.rfind("velk_report_temp", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 5), ".html") << name;
        EXPECT_NE(name, "velk_report_temp.html");
        struct stat st {};
        // lstat does not follow links, so a file reached through a link would show as a link, not
        // as S_ISREG.
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the permission bits are compared: read and write for the owner, nothing for group
        // or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(test::read_file(a), "<html>a</html>");
    EXPECT_EQ(test::read_file(victim), "keep me");
}

// Both writers throw ReportWriteError when the directory is missing; on Linux the temporary
// directory is "/tmp" without asking the environment, while on Windows it is the TEMP value and a
// missing TEMP throws.
TEST(ReportTempFile, UnwritableDirectoryFails) {
    EXPECT_THROW(write_report_temp_file("/nonexistent-velk-dir", "x"), ReportWriteError);
    EXPECT_THROW(write_report_file("/nonexistent-velk-dir/r.html", "x"), ReportWriteError);
    EXPECT_EQ(report_temp_dir(Platform::Linux, {}), "/tmp");
    EXPECT_THROW(report_temp_dir(Platform::Windows,
                                 [](const std::string&) { return std::optional<std::string>(); }),
                 ReportWriteError);
    EXPECT_EQ(report_temp_dir(Platform::Windows,
                              [](const std::string& n) -> std::optional<std::string> {
                                  if (n == "TEMP") return std::string("C:\\Temp");
                                  return std::nullopt;
                              }),
              "C:\\Temp");
}

TEST(ReportConversion, Outcomes) {
    test::TempDir tmp;
    const std::string html = tmp.write("in.html", "<html></html>");
    struct Case {
        const char* what;
        std::function<ProcessResult(const std::vector<std::string>&)> run;
        bool ok;
        const char* error_part;
    } cases[] = {
        {"writes the PDF",
         [](const std::vector<std::string>& argv) {
             // Acts like a converter that succeeds: writes a PDF header to the path given after
             // "--print-to-pdf=".
             std::ofstream(arg_value(argv, "--print-to-pdf=")) << "%PDF-1.4";
             return exited(0);
         },
         true, ""},
        {"exit status 1", [](const std::vector<std::string>&) { return exited(1); }, false,
         "non-zero exit status 1"},
        {"cannot start",
         [](const std::vector<std::string>&) {
             // No status is set and only an error text is given, the result of a process that
             // could not start; the message must name the program.
             ProcessResult r;
             r.error = "No such file or directory";
             return r;
         },
         false, "Cannot start chromium: No such file or directory"},
        {"status 0 without a file", [](const std::vector<std::string>&) { return exited(0); },
         false, "wrote no PDF"},
    };
    for (const auto& c : cases) {
        ScriptedRunner runner;
        runner.on_run = c.run;
        // Each case gets its own output path, so a PDF written by one case cannot satisfy the
        // "wrote no PDF" check of another.
        const std::string pdf = (tmp.path() / (std::string(c.what) + ".pdf")).string();
        const auto error =
            convert_to_pdf(runner, "chromium", html, pdf, tmp.path().string(), false);
        // A conversion succeeds exactly when it returns no error text.
        EXPECT_EQ(!error.has_value(), c.ok) << c.what << ": " << error.value_or("");
        if (error) {
            EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
        }
        ASSERT_EQ(runner.runs.size(), 1u);
        // The HTML to convert is always passed as the last argument.
        EXPECT_EQ(runner.runs[0].back(), html);
        EXPECT_TRUE(runner.options[0].inherit_stdout);
        EXPECT_FALSE(runner.options[0].capture_stderr);
        // The converter's profile is its own and goes afterwards.
        const std::string profile = arg_value(runner.runs[0], "--user-data-dir=");
        EXPECT_FALSE(profile.empty());
        // The profile directory named by --user-data-dir must be gone once convert_to_pdf returns,
        // whatever the outcome.
        EXPECT_FALSE(fs::exists(profile)) << profile;
    }
}

}  // namespace
}  // namespace velk
