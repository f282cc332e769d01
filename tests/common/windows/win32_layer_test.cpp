// SPDX-License-Identifier: Apache-2.0
// The Win32 layer on a Windows system (run under Wine in CI by scripts/wine_check): text
// conversions at the API, process runs and argument quoting, files, the log directory, free
// space, the accounts, and the Windows forms of the descriptor calls, new private files, the
// machine facts and the byte search.
#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
// clang-format on

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/bytes.h"
#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/filesystem.h"
#include "platform/log_directory.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_files.h"
#include "platform/utf16.h"
#include "platform/windows/win32_os.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Wine's ntdll exports wine_get_version and Windows' does not, so a found export means the tests
// run under Wine.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Path of this test executable, which the process tests start again as their child.
std::string this_program() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    // n excludes the terminating null, so the view covers just the path.
    return from_wide(std::wstring_view(buf, n));
}

// A program path in a directory that is expected not to exist.
std::string path_nowhere() { return "C:\\velk-no-such-directory\\nothing.exe"; }

// A fresh directory under the temporary one, removed afterwards; its name is not ASCII so
// every path below goes through the UTF-16 conversion.
class Win32Layer : public ::testing::Test {
  protected:
    // The process id keeps concurrent runs apart; the remove_all first clears what an earlier run
    // with the same id left.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                fs::path(L"velk Pr\u00fcfer " + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Joins a name under the root through the wide conversion; path("") names the root directory
    // itself, used below wherever a directory is wanted.
    std::string path(const std::string& name) const {
        return from_wide((root_ / fs::path(to_wide(name))).wstring());
    }
    // Writes through Win32 directly, with CREATE_ALWAYS replacing any earlier content, so tests
    // get exact bytes without going through the code under test.
    static void write_file(const std::string& p, const std::string& bytes) {
        HANDLE h = CreateFileW(to_wide(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // A failed ASSERT returns from this void helper, so a write never goes to an invalid
        // handle.
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
        DWORD n = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        CloseHandle(h);
    }
    // Reads through open_for_reading, so every check of file content also exercises it; a file it
    // cannot open yields a marker text instead.
    static std::string read_file(const std::string& p) {
        const int fd = open_for_reading(p);
        if (fd < 0) return "<cannot open>";
        std::string out;
        char buf[256];
        int n = 0;
        while ((n = _read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        _close(fd);
        return out;
    }
    fs::path root_;
};

// Two-, three- and four-byte UTF-8 sequences; the last becomes a surrogate pair in UTF-16, and the
// round trip must give back the same bytes.
TEST(Win32Text, WideStringsAtTheApi) {
    const std::string name =
        "Pr\xC3\xBC"
        "fer \xE2\x82\xAC \xF0\x9F\x94\x92";
    EXPECT_EQ(to_wide(name), L"Pr\u00fcfer \u20ac \U0001F512");
    EXPECT_EQ(from_wide(to_wide(name)), name);
    // The system's text of an error: its own words, not the fallback number.
    const std::string text = win32_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "error 2");
    EXPECT_NE(text.back(), '\n');
}

// The child side of the process tests: the arguments as the C runtime split them, one a line,
// each between brackets.
int print_args(int argc, wchar_t** argv) {
    // Starts at 2 to skip the program path and "--print-args"; exit code 7 lets the parent check
    // that the status comes through.
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", from_wide(argv[i]).c_str());
    std::fprintf(stderr, "done\n");
    return 7;
}

// Each argument exercises a rule of Windows command-line quoting: an empty one, embedded quotes,
// backslashes before a quote, a trailing backslash, a tab, a UNC path and non-ASCII text.
TEST(Win32ProcessRunner, ArgumentsArriveAsGiven) {
    const std::vector<std::string> args = {
        "plain",
        "with space",
        "",
        "quote\"inside",
        "back\\slash",
        "trailing\\",
        "two\\\\\"q",
        "tab\there",
        "\\\\server\\share\\",
        "a\\\\b c\\\\",
        "Pr\xC3\xBC"
        "fer",
    };
    std::vector<std::string> argv = {this_program(), "--print-args"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = system_process_runner().run(argv);
    ASSERT_EQ(r.status, ProcessResult::Status::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 7);
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    // The C runtime's text mode writes CR LF.
    std::string out;
    // CRs are dropped before comparing, because the child's text-mode stdout writes CR LF.
    for (char c : r.out)
        if (c != '\r') out.push_back(c);
    EXPECT_EQ(out, expected);
    EXPECT_NE(r.err.find("done"), std::string::npos);
}

// With capture off, the streams are left empty but the exit code is still reported.
TEST(Win32ProcessRunner, DiscardedStreams) {
    RunOptions quiet;
    quiet.capture_stdout = false;
    quiet.capture_stderr = false;
    const ProcessResult r =
        system_process_runner().run({this_program(), "--print-args", "x"}, quiet);
    ASSERT_EQ(r.status, ProcessResult::Status::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.empty());
}

// The child sleeps for 60 seconds, so only the 300 ms timeout can end the run in time; the
// 20-second bound checks that the kill does not wait for the child.
TEST(Win32ProcessRunner, TimeOut) {
    RunOptions brief;
    brief.timeout = std::chrono::milliseconds(300);
    // No pipes: a process the killed child started (Wine starts its device service so) could
    // hold them open, and the runner reads them to their end.
    brief.capture_stdout = false;
    brief.capture_stderr = false;
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult slow = system_process_runner().run({this_program(), "--sleep"}, brief);
    EXPECT_EQ(slow.status, ProcessResult::Status::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The start failure's error begins with the program path followed by ": ".
TEST(Win32ProcessRunner, MissingProgram) {
    const ProcessResult none =
        system_process_runner().run({path_nowhere(), "--print-args"}, RunOptions{});
    EXPECT_EQ(none.status, ProcessResult::Status::StartFailed);
    EXPECT_EQ(none.error.rfind(path_nowhere() + ": ", 0), 0u) << none.error;
}

// find_program resolves "cmd" to something that is no directory, and an unknown name to nothing.
TEST(Win32ProcessRunner, FindsProgramsOnThePath) {
    const auto cmd = system_process_runner().find_program("cmd");
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(GetFileAttributesW(to_wide(*cmd).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << *cmd;
    EXPECT_FALSE(system_process_runner().find_program("velk-no-such-program").has_value());
}

// Bytes come back unchanged; a missing file sets ENOENT and a directory EISDIR.
TEST_F(Win32Layer, OpenForReadingReadsAndNamesFailures) {
    const std::string file = path("audit.log");
    write_file(file, "line one\r\nline two\n");
    EXPECT_EQ(read_file(file), "line one\r\nline two\n");  // bytes, no text-mode translation

    errno = 0;
    EXPECT_EQ(open_for_reading(path("missing.log")), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(open_for_reading(path("")), -1);
    EXPECT_EQ(errno, EISDIR);

    // Open while it is read: the writer's rotation can still rename it.
    const int fd = open_for_reading(file);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(MoveFileExW(to_wide(file).c_str(), to_wide(path("audit.log.1")).c_str(), 0));
    _close(fd);
}

// Skipped where symbolic links cannot be made or followed; otherwise OPEN_NO_FOLLOW refuses the
// link with ELOOP and regular_file_identity reports nothing for it.
TEST_F(Win32Layer, NoFollowRefusesALink) {
    const std::string target = path("target.log");
    write_file(target, "x\n");
    const std::string link = path("link.log");
    if (!CreateSymbolicLinkW(to_wide(link).c_str(), to_wide(target).c_str(), 0))
        GTEST_SKIP() << "no symbolic links here: " << win32_error_text(GetLastError());
    if (read_file(link) != "x\n")
        GTEST_SKIP() << "a symbolic link made here cannot be followed (Wine)";
    errno = 0;
    EXPECT_EQ(open_for_reading(link, OPEN_NO_FOLLOW), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(regular_file_identity(link).has_value());
}

// Identity belongs to the file: it moves with a rename, disappears from the old name and is absent
// for a directory.
TEST_F(Win32Layer, FileIdentityFollowsTheFileNotTheName) {
    const std::string a = path("a.log"), b = path("b.log"), moved = path("a.log.1");
    write_file(a, "a\n");
    write_file(b, "b\n");
    const auto ida = regular_file_identity(a);
    const auto idb = regular_file_identity(b);
    ASSERT_TRUE(ida && idb);
    EXPECT_NE(*ida, *idb);
    ASSERT_TRUE(MoveFileExW(to_wide(a).c_str(), to_wide(moved).c_str(), 0));
    EXPECT_EQ(regular_file_identity(moved), ida);
    EXPECT_FALSE(regular_file_identity(a).has_value());
    EXPECT_FALSE(regular_file_identity(path("")).has_value());  // a directory
}

TEST_F(Win32Layer, DescriptorsWriteSyncReadAtAndClose) {
    const std::string file = path("data.bin");
    write_file(file, "");
    int raw = -1;
    // Opened with a C runtime descriptor in binary mode and no share restriction, the kind of
    // descriptor the calls below work on.
    ASSERT_EQ(_wsopen_s(&raw, to_wide(file).c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO,
                        _S_IREAD | _S_IWRITE),
              0);
    {
        // UniqueFd takes ownership and closes raw at the end of this block, which is why the later
        // close_descriptor on raw must fail.
        UniqueFd fd(raw);
        ASSERT_EQ(write_descriptor(fd.get(), "0123456789", 10), 10);
        EXPECT_TRUE(sync_descriptor(fd.get()));
        char buf[4] = {};
        // Positional reads ignore the current position, here at the end after the write: offset 6
        // gives "6789", offset 1 with length 2 gives "12".
        ASSERT_EQ(read_descriptor_at(fd.get(), buf, sizeof buf, 6), 4);
        EXPECT_EQ(std::string(buf, 4), "6789");
        ASSERT_EQ(read_descriptor_at(fd.get(), buf, 2, 1), 2);
        EXPECT_EQ(std::string(buf, 2), "12");
    }
    // Closed by its owner: a second close fails.
    EXPECT_EQ(close_descriptor(raw), -1);
    EXPECT_EQ(read_file(file), "0123456789");
}

TEST_F(Win32Layer, PrivateFilesDirectoriesAndStagingNames) {
    const std::string dir = path("");
    // Two files made with the same prefix and suffix must get distinct names that keep both.
    NewPrivateFile a = create_private_file(dir, "velk_report_temp_", ".html");
    NewPrivateFile b = create_private_file(dir, "velk_report_temp_", ".html");
    ASSERT_TRUE(a.fd.valid()) << a.error;
    ASSERT_TRUE(b.fd.valid()) << b.error;
    EXPECT_NE(a.path, b.path);
    const std::string name = from_wide(fs::path(to_wide(a.path)).filename().wstring());
    EXPECT_EQ(name.rfind("velk_report_temp_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ".html") << name;
    ASSERT_EQ(write_descriptor(a.fd.get(), "<html>\n", 7), 7);
    a.fd.reset();
    EXPECT_EQ(read_file(a.path), "<html>\n");  // binary: no line end translation

    // A directory that does not exist yields no descriptor but an error text, and
    // make_private_directory returns "" in the same case.
    const NewPrivateFile missing = create_private_file(path("absent"), "p_", ".html");
    EXPECT_FALSE(missing.fd.valid());
    EXPECT_FALSE(missing.error.empty());

    const std::string made = make_private_directory(dir, "velk_report_parts_");
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(fs::is_directory(fs::path(to_wide(made))));
    EXPECT_NE(make_private_directory(dir, "velk_report_parts_"), made);
    EXPECT_EQ(make_private_directory(path("absent"), "x_"), "");

    // The staging name is the target path with ".velk_partial" appended.
    EXPECT_EQ(new_staging_file(path("report.pdf")), path("report.pdf") + ".velk_partial");
}

// The process is expected not to be elevated; local time is compared with localtime_s for a fixed
// timestamp and converted back to the same time_t.
TEST(Win32System, MachineProcessAndLocalTime) {
    EXPECT_FALSE(host_name().empty());
    EXPECT_EQ(process_id(), static_cast<long>(GetCurrentProcessId()));
    EXPECT_FALSE(running_as_superuser());
    const std::time_t t = 1700000000;
    std::tm want{};
    ASSERT_EQ(localtime_s(&want, &t), 0);
    const std::tm got = local_calendar_time(t);
    EXPECT_EQ(got.tm_year, want.tm_year);
    EXPECT_EQ(got.tm_yday, want.tm_yday);
    EXPECT_EQ(got.tm_hour, want.tm_hour);
    EXPECT_EQ(got.tm_min, want.tm_min);
    EXPECT_EQ(time_of_local_calendar(got), t);  // and back, in the same zone
    prepare_worker_thread("velk_forward");      // nothing to do there, and no failure
}

// The haystack is "printer", a NUL, "door", a space, "door": the first "door" starts at 8, the
// next from 9 at 13, "r\0d" spans 6 to 8, and from 14 there is none, so the search must not stop
// at the NUL.
TEST(Win32Bytes, FindBytes) {
    const std::string all = std::string("printer\0door", 12) + " door";
    EXPECT_EQ(find_bytes(all.data(), all.size(), 0, "door"), 8u);
    EXPECT_EQ(find_bytes(all.data(), all.size(), 9, "door"), 13u);
    EXPECT_EQ(find_bytes(all.data(), all.size(), 0, std::string("r\0d", 3)), 6u);
    EXPECT_EQ(find_bytes(all.data(), all.size(), 14, "door"), std::string_view::npos);
    EXPECT_EQ(find_bytes(all.data(), all.size(), 0, "window"), std::string_view::npos);
}

// open_file reports the existing size through size: 0 for a new file (overwriting 99), 6 after
// "first\n", and writes go to the end.
TEST_F(Win32Layer, LogDirectoryAppendsAndRotates) {
    LogDirectory dir(path(""));
    std::uint64_t size = 99;
    std::string error;
    ASSERT_TRUE(dir.open_file("velk_svc.log", size, error)) << error;
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(dir.file_open());
    EXPECT_EQ(dir.write("first\n", 6), 6u);
    dir.close_file();
    EXPECT_FALSE(dir.file_open());
    ASSERT_TRUE(dir.open_file("velk_svc.log", size, error)) << error;
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(dir.write("second\n", 7), 7u);
    dir.close_file();
    EXPECT_EQ(read_file(path("velk_svc.log")), "first\nsecond\n");

    write_file(path("velk_svc.log.1"), "old\n");
    // The rename replaces an existing target, so the older content "old\n" is gone.
    dir.rename("velk_svc.log", "velk_svc.log.1");  // replaces the older one, as on Linux
    EXPECT_EQ(read_file(path("velk_svc.log.1")), "first\nsecond\n");
    ASSERT_TRUE(dir.open_file("velk_svc.log", size, error)) << error;
    EXPECT_EQ(size, 0u);
}

// A directory at the name is refused with an error that begins with the name, a file with a second
// hard link is refused, and constructing on a missing directory throws.
TEST_F(Win32Layer, LogDirectoryRefusesWhatIsNotItsOwnPlainFile) {
    LogDirectory dir(path(""));
    std::uint64_t size = 0;
    std::string error;
    fs::create_directories(root_ / "velk_svc.log");
    EXPECT_FALSE(dir.open_file("velk_svc.log", size, error));
    EXPECT_EQ(error.rfind("velk_svc.log: ", 0), 0u) << error;

    write_file(path("other.log"), "");
    ASSERT_TRUE(CreateHardLinkW(to_wide(path("linked.log")).c_str(),
                                to_wide(path("other.log")).c_str(), nullptr));
    EXPECT_FALSE(dir.open_file("linked.log", size, error));
    EXPECT_EQ(error, "linked.log: has other links");

    EXPECT_THROW(LogDirectory(path("no such directory")), std::runtime_error);
}

// Compared with the bytes available to the caller, the first value GetDiskFreeSpaceExW returns,
// not with the volume's free total.
TEST_F(Win32Layer, FreeSpaceIsTheCallersQuota) {
    ULARGE_INTEGER caller{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(to_wide(path("")).c_str(), &caller, &total, &free));
    const std::uintmax_t reported = system_filesystem().free_space(path(""));
    // Others write meanwhile: equal within 256 MiB.
    const std::uintmax_t diff =
        reported > caller.QuadPart ? reported - caller.QuadPart : caller.QuadPart - reported;
    // 256u << 20 is 268435456 bytes, or 256 MiB.
    EXPECT_LT(diff, 256u << 20) << reported << " vs " << caller.QuadPart;
    EXPECT_LE(reported, total.QuadPart);
}

// n counts the terminating null on return, hence n - 1; asking for the group "auditors" throws
// AccountError.
TEST(Win32Accounts, LoginNameIsTheProcessUser) {
    const auto name = system_accounts().login_name();
    ASSERT_TRUE(name.has_value());
    wchar_t buf[256];
    DWORD n = 256;
    ASSERT_TRUE(GetUserNameW(buf, &n));
    EXPECT_EQ(*name, from_wide(std::wstring_view(buf, n - 1)));
    EXPECT_THROW(system_accounts().group_by_name("auditors"), AccountError);
}

// Under Wine both levels fail with ERROR_INVALID_LEVEL and the system's text for it; on Windows
// both list the same users in the same order with the same flags.
TEST(Win32Accounts, LocalUsersAtLevelsOneAndTwo) {
    if (under_wine()) {
        // Wine's account database answers neither level: the failure is the system's text.
        const std::string expected = "NetUserEnum failed: " + win32_error_text(ERROR_INVALID_LEVEL);
        try {
            win32_local_users().enumerate_users();
            ADD_FAILURE() << "level 1 answered under Wine";
        } catch (const WindowsError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        try {
            win32_local_users_level_2();
            ADD_FAILURE() << "level 2 answered under Wine";
        } catch (const WindowsError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        return;
    }
    const auto one = win32_local_users().enumerate_users();
    const auto two = win32_local_users_level_2();
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].name, two[i].name);
        EXPECT_EQ(one[i].flags, two[i].flags) << one[i].name;
    }
}

}  // namespace
}  // namespace velk

// The test program is also the child of the process tests.
int wmain(int argc, wchar_t** argv) {
    // The child modes are checked before InitGoogleTest, so Google Test never sees their
    // arguments.
    if (argc >= 2 && std::wstring(argv[1]) == L"--print-args") return velk::print_args(argc, argv);
    if (argc >= 2 && std::wstring(argv[1]) == L"--sleep") {
        // Long enough that only the runner's timeout ends this child.
        Sleep(60000);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Reached only when no child mode was asked for.
    return RUN_ALL_TESTS();
}

#endif
