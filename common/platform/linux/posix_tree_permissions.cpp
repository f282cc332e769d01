// SPDX-License-Identifier: Apache-2.0
#include "platform/tree_permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "platform/descriptors.h"

namespace velk {

namespace {

// Walks a tree through descriptors opened relative to each parent. It sets owner, group and a
// per-path mode, and collects failures in `errors` instead of stopping.
class Walker {
  public:
    Walker(uid_t owner, gid_t group, const TreeModeRule& mode_for)
        : owner_(owner), group_(group), mode_for_(mode_for) {}

    // Each entry reads "<what> '<shown>'", followed by the errno text for failed calls.
    std::vector<std::string> errors;

    // `fd` is an open directory, already checked to be the entry that was listed.
    void directory(int fd, const std::string& rel, const std::string& shown) {
        set(fd, mode_for_(rel, true), shown);
        // fdopendir takes the descriptor; a duplicate keeps `fd` for the openat calls.
        const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // If the duplicate fails, the directory keeps its new mode but is not descended into.
        if (dup < 0) return fail(shown, "dup");
        DIR* dir = ::fdopendir(dup);
        if (!dir) {
            ::close(dup);
            return fail(shown, "opendir");
        }
        while (true) {
            // readdir returns null both at the end and on error, so errno is cleared first to tell
            // them apart.
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (!e) {
                if (errno) fail(shown, "readdir");
                break;
            }
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // `rel` is relative to the root with no leading slash, such as "a" and then "a/b".
            // `shown` carries the root prefix for messages.
            entry(fd, name, rel.empty() ? name : rel + "/" + name, shown + "/" + name);
        }
        ::closedir(dir);
    }

  private:
    void entry(int parent, const std::string& name, const std::string& rel,
               const std::string& shown) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW examines a link as a link, so the walk never follows one out of the
        // tree.
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(shown, "fstatat");
        if (S_ISDIR(st.st_mode)) {
            UniqueFd fd(
                ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0) return fail(shown, "open");
            // O_NOFOLLOW and same() refuse an entry that became something else between fstatat and
            // openat.
            if (!same(fd.get(), st)) return fail_text(shown, "replaced while walking");
            directory(fd.get(), rel, shown);
        } else if (S_ISREG(st.st_mode)) {
            // Non-blocking: an entry swapped for a pipe must not hold the walk.
            UniqueFd fd(::openat(parent, name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (fd.get() < 0) return fail(shown, "open");
            if (!same(fd.get(), st)) return fail_text(shown, "replaced while walking");
            set(fd.get(), mode_for_(rel, false), shown);
        } else {
            // The entry itself, never what a link points to.
            if (::fchownat(parent, name.c_str(), owner_, group_, AT_SYMLINK_NOFOLLOW) != 0)
                fail(shown, "chown");
        }
    }

    static bool same(int fd, const struct stat& listed) {
        struct stat st {};
        // Matches on device, inode and file type, which identifies the entry that was listed.
        return ::fstat(fd, &st) == 0 && st.st_dev == listed.st_dev && st.st_ino == listed.st_ino &&
               (st.st_mode & S_IFMT) == (listed.st_mode & S_IFMT);
    }

    void set(int fd, mode_t mode, const std::string& shown) {
        // Owner first: chown clears the set-group-ID bit that the mode then puts back.
        if (::fchown(fd, owner_, group_) != 0) fail(shown, "chown");
        if (::fchmod(fd, mode) != 0) fail(shown, "chmod");
    }

    void fail_text(const std::string& shown, const char* what) {
        errors.push_back(std::string(what) + " '" + shown + "'");
    }

    void fail(const std::string& shown, const char* what) {
        errors.push_back(std::string(what) + " '" + shown + "': " + std::strerror(errno));
    }

    uid_t owner_;
    gid_t group_;
    // This is a reference, so the rule must outlive the Walker. apply_tree_permissions keeps it
    // for the whole walk.
    const TreeModeRule& mode_for_;
};

}  // namespace

// Guarantees that PosixId values go to fchown and fchownat unchanged.
static_assert(std::is_same_v<PosixId, uid_t> && std::is_same_v<PosixId, gid_t>);

std::vector<std::string> apply_tree_permissions(const std::string& root, PosixId owner,
                                                PosixId group, const TreeModeRule& mode_for) {
    // The root must be a real directory, not a link. Failing to open it throws, while failures
    // below it are returned.
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        throw std::runtime_error("cannot open '" + root + "': " + std::strerror(errno));
    Walker walker(owner, group, mode_for);
    // The root gets the empty relative path, so its mode comes from mode_for("", true).
    walker.directory(fd.get(), "", root);
    return std::move(walker.errors);
}

std::string set_root_owner_and_mode(const std::string& path, const std::function<PosixId()>& group,
                                    mode_t mode) {
    // O_NOFOLLOW refuses a symlink at `path`, and the open failure throws.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
    int rc = 0;
    // Only the superuser changes ownership, to user 0 and `group()`, which is called only then.
    // Owner before mode, because chown can clear the set-group-ID bit.
    if (::geteuid() == 0) rc = ::fchown(fd.get(), 0, group());
    if (rc == 0) rc = ::fchmod(fd.get(), mode);
    // Returns an empty string on success, otherwise the errno text of the failed call.
    return rc == 0 ? std::string() : std::strerror(errno);
}

}  // namespace velk
