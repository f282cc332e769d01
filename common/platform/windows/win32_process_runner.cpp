// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <windows.h>

#include <thread>

#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/windows/win32_handle.h"
#include "platform/windows/win32_os.h"
#include "platform/windows_command_line.h"

namespace velk {

namespace {

// The read end stays in this process (not inherited), the write end goes to the child.
void make_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
    // Both ends are created inheritable. The read end is then made non-inheritable so only the
    // write end reaches the child.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0))
        throw last_windows_error("CreatePipe");
    if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0))
        throw last_windows_error("SetHandleInformation");
}

// Opens NUL as an inheritable handle owned by holder and returns it. Throws WindowsError on
// failure.
HANDLE null_device(UniqueHandle& holder, DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    *holder.out() = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                OPEN_EXISTING, 0, nullptr);
    if (holder.get() == INVALID_HANDLE_VALUE) throw last_windows_error("CreateFile(NUL)");
    return holder.get();
}

// Returns an inheritable duplicate of this process's standard handle, owned by holder. If there is
// no such handle or duplication fails, it falls back to NUL opened for reading and writing, so the
// child always gets a usable handle.
HANDLE inheritable_std(DWORD which, UniqueHandle& holder) {
    HANDLE h = GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE) return null_device(holder, GENERIC_READ | GENERIC_WRITE);
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), holder.out(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return null_device(holder, GENERIC_READ | GENERIC_WRITE);
    return holder.get();
}

// Reads until ReadFile fails or returns zero bytes, which on a pipe happens once every write end
// is closed.
void read_all(HANDLE h, std::string& out) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
}

class Win32ProcessRunner : public ProcessRunner {
  public:
    // An empty argv is reported without starting anything. A WindowsError thrown during setup
    // becomes result.error, and status keeps its default value.
    ProcessResult run(const std::vector<std::string>& argv, const RunOptions& options) override {
        ProcessResult result;
        if (argv.empty()) {
            result.error = "empty command";
            return result;
        }
        try {
            return run_checked(argv, options);
        } catch (const WindowsError& e) {
            result.error = e.what();
            return result;
        }
    }

    // SearchPathW adds .exe only when the name has no extension. A result of 0 means not found and
    // n >= MAX_PATH means the buffer was too small; both give nullopt.
    std::optional<std::string> find_program(const std::string& name) override {
        const std::wstring wname = to_wide(name);
        wchar_t buf[MAX_PATH];
        const DWORD n = SearchPathW(nullptr, wname.c_str(), L".exe", MAX_PATH, buf, nullptr);
        if (n == 0 || n >= MAX_PATH) return std::nullopt;
        return from_wide(std::wstring_view(buf, n));
    }

  private:
    ProcessResult run_checked(const std::vector<std::string>& argv, const RunOptions& options) {
        ProcessResult result;
        // These owners close every pipe end and duplicated handle on each way out of the function,
        // including throws.
        UniqueHandle out_read, out_write, err_read, err_write, in_holder, out_holder, err_holder;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // With STARTF_USESTDHANDLES the child uses the three handles below. Its stdin is always
        // this process's stdin or NUL.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inheritable_std(STD_INPUT_HANDLE, in_holder);
        // Inheriting takes priority over capturing. With neither option, the output goes to NUL;
        // the same order applies to stderr below.
        if (options.inherit_stdout) {
            si.hStdOutput = inheritable_std(STD_OUTPUT_HANDLE, out_holder);
        } else if (options.capture_stdout) {
            make_pipe(out_read, out_write);
            si.hStdOutput = out_write.get();
        } else {
            si.hStdOutput = null_device(out_holder, GENERIC_WRITE);
        }
        if (options.inherit_stderr) {
            si.hStdError = inheritable_std(STD_ERROR_HANDLE, err_holder);
        } else if (options.capture_stderr) {
            make_pipe(err_read, err_write);
            si.hStdError = err_write.get();
        } else {
            si.hStdError = null_device(err_holder, GENERIC_WRITE);
        }

        std::wstring command_line = to_wide(windows_command_line(argv));
        PROCESS_INFORMATION pi{};
        const DWORD flags =
            CREATE_UNICODE_ENVIRONMENT | (options.hide_window ? CREATE_NO_WINDOW : 0);
        // Passing TRUE for handle inheritance lets the child receive every inheritable handle
        // prepared above.
        if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                            nullptr, &si, &pi)) {
            result.status = ProcessResult::Status::StartFailed;
            result.error = argv[0] + ": " + win32_error_text(GetLastError());
            return result;
        }
        UniqueHandle process(pi.hProcess), thread(pi.hThread);
        // The child holds its own copies; ours must go so the pipes reach their end.
        out_write.reset();
        err_write.reset();

        // Each pipe gets its own reader thread, so a child that fills one pipe cannot stall while
        // this process is blocked on the other.
        std::thread out_reader, err_reader;
        if (out_read.get())
            out_reader = std::thread(read_all, out_read.get(), std::ref(result.out));
        if (err_read.get())
            err_reader = std::thread(read_all, err_read.get(), std::ref(result.err));

        // options.timeout is in milliseconds; with no timeout the wait is unbounded.
        const DWORD wait_ms =
            options.timeout ? static_cast<DWORD>(options.timeout->count()) : INFINITE;
        DWORD waited = WAIT_TIMEOUT;
        bool was_cancelled = false;
        if (options.cancel) {
            // In short steps, looking at the cancel flag between them.
            const ULONGLONG start = GetTickCount64();
            // Polls in 100 ms waits. For example, with a 250 ms timeout and no cancel, the waits
            // end at about 100, 200 and 300 ms, and the loop stops at 300 ms because that passes
            // 250.
            while ((waited = WaitForSingleObject(process.get(), 100)) == WAIT_TIMEOUT) {
                if (options.cancel->load()) {
                    was_cancelled = true;
                    break;
                }
                if (wait_ms != INFINITE && GetTickCount64() - start >= wait_ms) break;
            }
        } else {
            waited = WaitForSingleObject(process.get(), wait_ms);
        }
        bool timed_out = false;
        // A cancel also leaves waited at WAIT_TIMEOUT, so both cancellation and an expired timeout
        // terminate the child with exit code 1.
        if (waited == WAIT_TIMEOUT) {
            TerminateProcess(process.get(), 1);
            // Waiting until the child has fully exited releases its pipe ends, so the reader joins
            // can return.
            WaitForSingleObject(process.get(), INFINITE);
            timed_out = true;
        }
        if (out_reader.joinable()) out_reader.join();
        if (err_reader.joinable()) err_reader.join();

        // Cancelled runs are also reported as TimedOut; only the error text tells them apart.
        if (timed_out) {
            result.status = ProcessResult::Status::TimedOut;
            // options.timeout is dereferenced only in the branch that was not cancelled. That
            // branch is reached only when wait_ms is finite, which requires a timeout to be set.
            result.error = was_cancelled ? argv[0] + ": cancelled"
                                         : argv[0] + ": killed after " +
                                               std::to_string(options.timeout->count()) + " ms";
            return result;
        }
        DWORD code = 0;
        // A failure here throws, and run turns it into result.error.
        if (!GetExitCodeProcess(process.get(), &code))
            throw last_windows_error("GetExitCodeProcess");
        result.status = ProcessResult::Status::Exited;
        result.exit_code = static_cast<int>(code);
        return result;
    }
};

}  // namespace

ProcessRunner& system_process_runner() {
    static Win32ProcessRunner runner;
    return runner;
}

}  // namespace velk

#endif
