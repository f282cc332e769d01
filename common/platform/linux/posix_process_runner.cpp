// SPDX-License-Identifier: Apache-2.0
#include "platform/linux/posix_process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/descriptors.h"

// The process's environment, passed as is to posix_spawnp and copied by environment_with_path.
extern char** environ;

namespace velk {

namespace {

struct Pipe {
    UniqueFd read, write;
    bool open() {
        int p[2];
        // Both ends are close-on-exec, so the child keeps only the dup2'd copy on stdout or
        // stderr.
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        read = UniqueFd(p[0]);
        write = UniqueFd(p[1]);
        return true;
    }
};

class SpawnActions {
public:
    // The init/destroy pair is tied to the object's lifetime, so every return from run releases
    // the actions. SpawnAttr does the same for the attributes.
    SpawnActions() { posix_spawn_file_actions_init(&a_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&a_); }
    posix_spawn_file_actions_t* get() { return &a_; }

private:
    posix_spawn_file_actions_t a_;
};

class SpawnAttr {
public:
    SpawnAttr() { posix_spawnattr_init(&a_); }
    ~SpawnAttr() { posix_spawnattr_destroy(&a_); }
    posix_spawnattr_t* get() { return &a_; }

private:
    posix_spawnattr_t a_;
};

// Builds a StartFailed result carrying `what` as its error.
ProcessResult start_failed(const std::string& what) {
    ProcessResult r;
    r.status = ProcessResult::Status::StartFailed;
    r.error = what;
    return r;
}

bool executable(const std::string& p) {
    struct stat st;
    // stat follows links. The target must be a regular file that access(X_OK) allows to be
    // executed.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// `name` in the directories of `dirs`; `relative_as_cwd` keeps the inherited PATH's meaning of
// an empty or relative entry, a given search path skips them.
std::optional<std::string> look_up(const std::string& name, const std::string& dirs,
                                   bool relative_as_cwd) {
    // An empty name finds nothing. A name containing '/' is checked as given, with no search.
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos)
        return executable(name) ? std::optional<std::string>(name) : std::nullopt;
    std::size_t start = 0;
    // `<=` lets a trailing colon yield a last empty entry. For example, "/bin:" gives "/bin" and
    // then "", which becomes "." only when relative_as_cwd is set.
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/') {
            if (!relative_as_cwd) continue;
            if (dir.empty()) dir = ".";
        }
        const std::string candidate = dir + "/" + name;
        if (executable(candidate)) return candidate;
    }
    return std::nullopt;
}

// The inherited environment with PATH replaced.
std::vector<std::string> environment_with_path(const std::string& path) {
    std::vector<std::string> env;
    // Every PATH= entry is dropped, and a single new one is appended at the end.
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).substr(0, 5) != "PATH=") env.emplace_back(*e);
    env.push_back("PATH=" + path);
    return env;
}

// How often a wait looks at a cancel flag.
constexpr long long CANCEL_POLL_MS = 100;

// A descriptor that becomes readable when the child ends, so the wait needs no polling;
// -1 where the kernel has none (before 5.3).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Returns -1 when the call fails. The wait then falls back to SIGCHLD with sigtimedwait.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

ProcessResult PosixProcessRunner::run(const std::vector<std::string>& argv,
                                      const RunOptions& options) {
    if (argv.empty()) return start_failed("empty command");

    // Inheriting wins over capturing when both are asked for a stream.
    const bool capture_out = options.capture_stdout && !options.inherit_stdout;
    const bool capture_err = options.capture_stderr && !options.inherit_stderr;
    Pipe out, err;
    if ((capture_out && !out.open()) || (capture_err && !err.open()))
        return start_failed(std::string("pipe: ") + std::strerror(errno));

    SpawnActions actions;
    // stdin is always /dev/null. Output that is neither captured nor inherited also goes to
    // /dev/null.
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (capture_out)
        posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    else if (!options.inherit_stdout)
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (capture_err)
        posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
    else if (!options.inherit_stderr)
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Own process group, so a timeout also ends whatever the command started.
    SpawnAttr attr;
    // With SETPGROUP and group 0, the child leads a new group whose id is its pid, which
    // kill(-pid) reaches. An empty mask unblocks every signal in the child. SIGPIPE, SIGINT and
    // SIGTERM are reset to their default action.
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                             POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(attr.get(), 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attr.get(), &none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer into `argv`'s strings, which outlive the spawn. The list ends with the
    // null that posix_spawn requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    if (options.search_path) {
        // Looked up here and started by its full path: the inherited PATH plays no part.
        const auto program = look_up(argv[0], *options.search_path, false);
        // A program that is not found reads like a missing file: "<name>: " plus the ENOENT text.
        if (!program) return start_failed(argv[0] + ": " + std::strerror(ENOENT));
        const auto env = environment_with_path(*options.search_path);
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        rc = posix_spawn(&pid, program->c_str(), actions.get(), attr.get(), args.data(),
                         envp.data());
    } else {
        // posix_spawnp searches the inherited PATH.
        rc = posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), environ);
    }
    // posix_spawn returns its error code instead of setting errno, so `rc` feeds strerror.
    if (rc != 0) return start_failed(argv[0] + ": " + std::strerror(rc));
    // The parent's write ends must close here. Otherwise the read ends never reach end of file and
    // the loop below never ends.
    out.write.reset();
    err.write.reset();
    // Bounded: a deadline or a cancel flag to look at while waiting.
    const bool bounded = options.timeout.has_value() || options.cancel != nullptr;
    const auto cancelled = [&options] { return options.cancel && options.cancel->load(); };
    bool was_cancelled = false;
    // The pidfd is opened only for a bounded wait. An unbounded one simply blocks in waitpid.
    UniqueFd pidfd(bounded ? open_pidfd(pid) : -1);

    ProcessResult result;
    result.status = ProcessResult::Status::Exited;
    using clock = std::chrono::steady_clock;
    const auto deadline =
        options.timeout ? clock::now() + *options.timeout : clock::time_point::max();
    bool timed_out = false;

    std::string* sinks[2] = {&result.out, &result.err};
    UniqueFd* fds[2] = {&out.read, &err.read};
    char buf[65536];
    // Both pipes are drained together, so a child filling one of them is never blocked while the
    // parent waits on the other.
    while (fds[0]->get() >= 0 || fds[1]->get() >= 0) {
        pollfd p[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (fds[i]->get() >= 0) {
                p[n] = {fds[i]->get(), POLLIN, 0};
                which[n++] = i;
            }
        // Without a bound, poll waits indefinitely. Otherwise the wait is capped by the time left
        // and by 100 ms when a cancel flag exists, or 60000 ms without one. For example, 250 ms
        // left with a flag gives waits of 100, 100 and 50.
        int wait_ms = -1;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   clock::now());
            if (cancelled()) was_cancelled = true;
            if (left.count() <= 0 || was_cancelled) {
                timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(
                std::min<long long>(left.count(), options.cancel ? CANCEL_POLL_MS : 1000 * 60));
        }
        const int pr = ::poll(p, n, wait_ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            // Any poll error other than EINTR stops reading and goes on to reap the child.
            break;
        }
        for (int k = 0; k < n; ++k) {
            // POLLHUP and POLLERR are read too, so the zero-byte read at end of file closes that
            // stream.
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // A read of 0 or a non-EINTR failure closes only that stream. EINTR leaves it open for
            // the next round.
            const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
            if (got > 0)
                sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                fds[which[k]]->reset();
        }
    }

    int status = 0;
    while (true) {
        // Kills the whole group, then the child itself in case it left that group. `timed_out`
        // then routes the next pass into a blocking waitpid that reaps the child.
        if (timed_out) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        pid_t w;
        if (bounded && !timed_out) {
            // Output closed; the process may still be running until the deadline.
            w = ::waitpid(pid, &status, WNOHANG);
            if (w == 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
                if (cancelled()) was_cancelled = true;
                if (left.count() <= 0 || was_cancelled) {
                    timed_out = true;
                    continue;
                }
                const int wait_ms = static_cast<int>(std::min<long long>(
                    left.count() + 1, options.cancel ? CANCEL_POLL_MS : 60000));
                if (pidfd.get() >= 0) {
                    pollfd p{pidfd.get(), POLLIN, 0};
                    ::poll(&p, 1, wait_ms);
                } else {
                    // No pidfd: sleep until SIGCHLD or the deadline, whichever comes first.
                    sigset_t chld, old;
                    sigemptyset(&chld);
                    sigaddset(&chld, SIGCHLD);
                    // SIGCHLD is blocked before the recheck, so an exit between waitpid and
                    // sigtimedwait stays pending instead of being missed.
                    pthread_sigmask(SIG_BLOCK, &chld, &old);
                    if (::waitpid(pid, &status, WNOHANG) == 0) {
                        // For example, 1500 ms becomes {1 s, 500000000 ns}.
                        timespec ts{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
                        ::sigtimedwait(&chld, nullptr, &ts);
                    }
                    pthread_sigmask(SIG_SETMASK, &old, nullptr);
                }
                // After any wakeup the loop goes back to waitpid with WNOHANG to see whether the
                // child is done.
                continue;
            }
        } else {
            w = ::waitpid(pid, &status, 0);
        }
        // EINTR retries. A reaped child or any other error ends the loop.
        if (w < 0 && errno == EINTR) continue;
        break;
    }

    if (timed_out) {
        result.status = ProcessResult::Status::TimedOut;
        // The timeout is read only when not cancelled. A non-cancelled timeout can only come from
        // a deadline, so `options.timeout` is set then.
        result.error = was_cancelled ? argv[0] + ": cancelled"
                                     : argv[0] + ": timed out after " +
                                           std::to_string(options.timeout->count()) + " ms";
    } else if (WIFEXITED(status)) {
        // A normal exit keeps the status Exited and records the exit code.
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = ProcessResult::Status::Signalled;
        result.error = argv[0] + ": killed by signal " + std::to_string(WTERMSIG(status));
    }
    return result;
}

// Searches $PATH, reading empty or relative entries against the working directory. If PATH is
// unset, a fixed default list is used.
std::optional<std::string> PosixProcessRunner::find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    return look_up(name, path ? path : "/usr/local/bin:/usr/bin:/bin", true);
}

std::optional<std::string> PosixProcessRunner::find_program_in(const std::string& name,
                                                               const std::string& search_path) {
    // An explicit search path skips empty and relative entries.
    return look_up(name, search_path, false);
}

ProcessRunner& system_process_runner() {
    // One runner is shared by every caller.
    static PosixProcessRunner runner;
    return runner;
}

}  // namespace velk
