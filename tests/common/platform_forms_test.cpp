// SPDX-License-Identifier: Apache-2.0
// The platform forms the collector and the console call instead of the system directly: the
// descriptor owner and calls, new private files and directories, the mount test, the owner and
// mode of an archived file, the machine and process facts, and the byte search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/bytes.h"
#include "platform/descriptors.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/session_accounts.h"
#include "platform/shell_open.h"
#include "platform/system.h"
#include "platform/temp_files.h"
#include "platform/tree_permissions.h"
#include "temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// F_GETFD fails on a descriptor that is not open, so this checks a number without changing its
// flags.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
// lstat reports on a link itself rather than on its target.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the umask for one test.
class ScopedUmask {
  public:
    // umask is process-wide and returns the previous mask, which the destructor restores so later
    // tests see the usual mask.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

// Covers three ownership paths: move construction empties the source, move assignment closes what
// the target held, and release hands out the number so the end of scope leaves it open.
TEST(UniqueFd, ClosesWhenItEndsAndNotWhenReleased) {
    int kept = -1;
    int moved_in = -1;
    {
        UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(a.valid());
        moved_in = a.get();
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), moved_in);

        UniqueFd c(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const int replaced = c.get();
        // replaced must already be closed at this point, before the scope ends.
        c = std::move(b);  // the one it held is closed
        EXPECT_FALSE(is_open(replaced));
        EXPECT_EQ(c.get(), moved_in);

        UniqueFd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        kept = d.release();
        EXPECT_FALSE(d.valid());
    }
    // moved_in was closed once, by c at the end of the block; kept is still open because d gave it
    // up.
    EXPECT_FALSE(is_open(moved_in));
    EXPECT_TRUE(is_open(kept));
    // The first close returns 0; the second returns -1 with errno EBADF, so a double close is
    // reported, not hidden.
    EXPECT_EQ(close_descriptor(kept), 0);
    EXPECT_EQ(close_descriptor(kept), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Descriptors, WriteSyncAndReadAtAnOffset) {
    TempDir dir;
    const std::string path = dir.file("data");
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    const std::string text = "0123456789";
    ASSERT_EQ(write_descriptor(fd.get(), text.data(), text.size()), 10);
    EXPECT_TRUE(sync_descriptor(fd.get()));
    char buf[4] = {};
    // Four bytes read at offset 6 of "0123456789" give "6789"; a read at offset 10, the length,
    // returns 0 for end of file.
    ASSERT_EQ(read_descriptor_at(fd.get(), buf, sizeof buf, 6), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(read_descriptor_at(fd.get(), buf, sizeof buf, 10), 0);  // at the end

    // Given -1, sync returns false while write and read return -1, and the system leaves errno at
    // EBADF.
    EXPECT_FALSE(sync_descriptor(-1));
    EXPECT_EQ(write_descriptor(-1, "x", 1), -1);
    EXPECT_EQ(read_descriptor_at(-1, buf, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(TempFiles, PrivateFileIsNewAndTheCallersAloneWhateverTheUmask) {
    // Under umask 0 a plain create could leave the file open to others, so a resulting 0600 shows
    // the function sets the mode itself.
    const ScopedUmask open_mask(0);
    TempDir dir;
    NewPrivateFile a = create_private_file(dir.path().string(), "velk_report_temp_", ".html");
    NewPrivateFile b = create_private_file(dir.path().string(), "velk_report_temp_", ".html");
    ASSERT_TRUE(a.fd.valid()) << a.error;
    ASSERT_TRUE(b.fd.valid()) << b.error;
    // Two calls with the same prefix and suffix must produce different names.
    EXPECT_NE(a.path, b.path);
    const std::string name = fs::path(a.path).filename().string();
    EXPECT_TRUE(name.starts_with("velk_report_temp_")) << name;
    EXPECT_TRUE(name.ends_with(".html")) << name;
    EXPECT_EQ(fs::path(a.path).parent_path(), dir.path());
    // The file sits directly in the given directory, carries the given prefix and suffix, and has
    // mode 0600.
    EXPECT_EQ(mode_of(a.path), 0600u);
    EXPECT_EQ(write_descriptor(a.fd.get(), "<html>", 6), 6);
    a.fd.reset();
    EXPECT_EQ(test::read_file(a.path), "<html>");

    // No file can be made in a directory that is not there: the system's reason, no name.
    const NewPrivateFile missing = create_private_file(dir.file("absent"), "p_", ".html");
    // On failure the descriptor is invalid and the path empty, and error holds only the strerror
    // text, with no path in it.
    EXPECT_FALSE(missing.fd.valid());
    EXPECT_TRUE(missing.path.empty());
    EXPECT_EQ(missing.error, std::strerror(ENOENT));
}

TEST(TempFiles, PrivateDirectory) {
    const ScopedUmask open_mask(0);
    TempDir dir;
    const std::string made = make_private_directory(dir.path().string(), "velk_report_parts_");
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::path(made).filename().string().starts_with("velk_report_parts_"));
    // Under umask 0 the directory still gets 0700, and a second call with the same prefix makes a
    // different directory.
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_NE(make_private_directory(dir.path().string(), "velk_report_parts_"), made);

    errno = 0;
    // Failure is an empty string, with errno left as the system call set it.
    EXPECT_EQ(make_private_directory(dir.file("absent"), "x_"), "");
    EXPECT_EQ(errno, ENOENT);
}

TEST(TempFiles, StagingFileBesideTheTargetHasTheModeOfANewFile) {
    // Under umask 027, a plain new file created with 0666 comes out 0640; the staging file must
    // match that rather than being private.
    const ScopedUmask mask(027);
    TempDir dir;
    const std::string target = dir.file("report.pdf");
    const auto staged = new_staging_file(target);
    ASSERT_TRUE(staged);
    EXPECT_TRUE(staged->starts_with(target + ".velk_")) << *staged;
    EXPECT_TRUE(fs::is_regular_file(*staged));
    EXPECT_EQ(mode_of(*staged), 0640u);
    // Each call gives a new name of the form target + ".velk_...", and the target itself is never
    // created.
    EXPECT_NE(new_staging_file(target), staged);
    EXPECT_FALSE(fs::exists(target));

    errno = 0;
    // A missing parent directory gives an empty optional and errno ENOENT.
    EXPECT_FALSE(new_staging_file(dir.file("absent/report.pdf")));
    EXPECT_EQ(errno, ENOENT);
}

TEST(SameMount, OneFileSystemAndTwo) {
    TempDir dir;
    const std::string file = dir.write("a.log", "x");
    fs::create_directory(dir.file("vault"));
    // A file and a sibling directory in the same temporary tree are on one file system.
    EXPECT_TRUE(same_mount(file, dir.file("vault")));
    // /proc is a mount of its own on every Linux system.
    EXPECT_FALSE(same_mount(file, "/proc"));
    // What cannot be looked at is left to the rename to answer.
    EXPECT_TRUE(same_mount(dir.file("absent"), "/proc"));
}

TEST(RootOwnerAndMode, ModeSetGroupAskedOnlyAsRootNoLinkFollowed) {
    TempDir dir;
    const std::string file = dir.write("archived.log", "evidence");
    ::chmod(file.c_str(), 0644);
    int asked = 0;
    const auto group = [&] {
        ++asked;
        return static_cast<PosixId>(::getgid());
    };
    // An empty string means success. The mode is set whatever the user, but the group callback is
    // asked only when running as root.
    EXPECT_EQ(set_root_owner_and_mode(file, group, 0440), "");
    EXPECT_EQ(mode_of(file), 0440u);
    // asked counts callback calls: one as root, none otherwise, so the group lookup is made only
    // when needed.
    EXPECT_EQ(asked, ::geteuid() == 0 ? 1 : 0);
    if (::geteuid() == 0) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, ::getgid());
    }

    // A link in the file's place is refused, and the file it names keeps its mode.
    const std::string link = dir.file("link.log");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    try {
        set_root_owner_and_mode(link, group, 0400);
        ADD_FAILURE() << "a link was followed";
    } catch (const std::runtime_error& e) {
        // The message is the link's path followed by the ELOOP text, and the next check shows the
        // file the link names was not touched.
        EXPECT_EQ(std::string(e.what()), "cannot open '" + link + "': " + std::strerror(ELOOP));
    }
    EXPECT_EQ(mode_of(file), 0440u);
}

TEST(FileIdentity, FollowedThroughLinks) {
    TempDir dir;
    const std::string file = dir.write("store.db", "x");
    const std::string link = dir.file("store-link.db");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    // The followed identity resolves links, so the file and the link compare equal.
    // regular_file_identity gives nothing for the link, and the file's own identity for the file.
    const auto id = followed_file_identity(file);
    ASSERT_TRUE(id);
    EXPECT_EQ(followed_file_identity(link), id);
    EXPECT_FALSE(regular_file_identity(link));  // the other one never follows the name
    EXPECT_EQ(regular_file_identity(file), id);
    EXPECT_FALSE(followed_file_identity(dir.file("absent")));
    // A file replaced under the name is another file (the old one kept, so its inode is taken).
    fs::rename(file, dir.file("store-old.db"));
    // The old file is still kept under another name, so the new file at the same name must report
    // a different identity.
    dir.write("store.db", "x");
    EXPECT_NE(followed_file_identity(file), id);
}

TEST(GroupSharedFile, CreatedWithTheGroupsWriteAnExistingOneKeepsItsMode) {
    const ScopedUmask mask(022);
    TempDir dir;
    const std::string made = dir.file("velk_audit.db");
    create_group_shared_file(made);
    EXPECT_TRUE(fs::is_regular_file(made));
    // Under umask 022 the new file still gets group write, mode 0660.
    EXPECT_EQ(mode_of(made), 0660u);

    const std::string existing = dir.write("existing.db", "rows");
    ::chmod(existing.c_str(), 0600);
    create_group_shared_file(existing);
    // An existing file keeps both its mode 0600 and its contents; it is neither truncated nor
    // re-moded.
    EXPECT_EQ(mode_of(existing), 0600u);
    EXPECT_EQ(test::read_file(existing), "rows");

    // With a missing parent, no exception is raised and no directory is made.
    create_group_shared_file(dir.file("absent/velk_audit.db"));  // left to the store's open
    EXPECT_FALSE(fs::exists(dir.file("absent")));
}

TEST(FindBytes, Cases) {
    // The 17 bytes are "printer", a NUL, "door", then " door", so "door" starts at 8 and at 13.
    const std::string all = std::string("printer\0door", 12) + " door";
    struct Case {
        std::size_t from;
        std::string needle;
        std::size_t want;
    };
    // Starting from 9 skips the door at 8 and finds the one at 13. Starting from 14 is inside that
    // door, so nothing is found. A needle longer than all the bytes gives npos.
    const Case cases[] = {
        {0, "printer", 0},
        {0, "door", 8},
        {9, "door", 13},
        {0, std::string("r\0d", 3), 6},  // across a NUL byte
        {0, "window", std::string_view::npos},
        {14, "door", std::string_view::npos},  // starts inside the last find
        {0, all + "x", std::string_view::npos},  // longer than the bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_bytes(all.data(), all.size(), c.from, c.needle), c.want)
            << "from " << c.from << " needle '" << c.needle << "'";
}

TEST(System, MachineAndProcess) {
    char buf[256] = {};
    ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
    // One byte is held back from gethostname so buf always ends in a NUL before the comparison.
    EXPECT_EQ(host_name(), buf);
    EXPECT_EQ(process_id(), static_cast<long>(::getpid()));
    EXPECT_EQ(running_as_superuser(), ::geteuid() == 0);

    // The epoch, a recent time and one day before the epoch are checked, the last to cover
    // negative times.
    for (const std::time_t t : {std::time_t{0}, std::time_t{1700000000}, std::time_t{-86400}}) {
        std::tm want{};
        ASSERT_TRUE(::localtime_r(&t, &want));
        const std::tm got = local_calendar_time(t);
        // mktime of the result must give back t, and the year, day, hour and DST flag must match
        // localtime_r.
        EXPECT_EQ(std::mktime(const_cast<std::tm*>(&got)), t);
        EXPECT_EQ(got.tm_year, want.tm_year);
        EXPECT_EQ(got.tm_yday, want.tm_yday);
        EXPECT_EQ(got.tm_hour, want.tm_hour);
        EXPECT_EQ(got.tm_isdst, want.tm_isdst);
    }
}

// prepare_worker_thread must block SIGPIPE in the calling thread's mask and give it the name;
// "velk_forward" fits the 16-byte name buffer with its NUL.
TEST(System, WorkerThreadIgnoresBrokenPipesAndIsNamed) {
    bool blocked = false;
    char name[16] = {};
    std::thread worker([&] {
        prepare_worker_thread("velk_forward");
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        blocked = sigismember(&now, SIGPIPE) == 1;
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    worker.join();
    EXPECT_TRUE(blocked);
    EXPECT_STREQ(name, "velk_forward");
    // This thread keeps the default.
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    // Signal masks are per thread, so blocking SIGPIPE in the worker leaves this thread's mask
    // unchanged.
    EXPECT_EQ(sigismember(&mine, SIGPIPE), 0);
}

TEST(NoWindowsHere, ShellAndSessionAccountsAnswerThatTheyAreAbsent) {
    // Here shell_open answers false, and each Windows account call throws WindowsError; the first
    // call's message is checked word for word.
    EXPECT_FALSE(shell_open("/tmp"));
    const std::string absent = "the Windows account database is not available here";
    try {
        windows_session_user_name();
        ADD_FAILURE();
    } catch (const WindowsError& e) {
        EXPECT_EQ(e.what(), absent);
    }
    EXPECT_THROW(windows_user_local_groups("alice"), WindowsError);
    EXPECT_THROW(windows_local_user_list(), WindowsError);
}

}  // namespace
}  // namespace velk
