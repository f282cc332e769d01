// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

// windows.h first: the API headers build on its types.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <stdexcept>
#include <vector>

#include "platform/log_directory.h"
#include "platform/utf16.h"
#include "platform/windows/win32_os.h"

namespace velk {

namespace {

// The process token's user and default owner: a file the service created carries one of them
// (an administrator's files belong to the Administrators group by default).
bool owned_by_this_account(PSID owner) {
    // The token is opened for queries only. If it cannot be opened, the file counts as not owned,
    // so open_file refuses it.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool mine = false;
    for (TOKEN_INFORMATION_CLASS cls : {TokenUser, TokenOwner}) {
        DWORD needed = 0;
        // The first call has no buffer and only reports the size needed. A class whose size comes
        // back as zero is skipped.
        GetTokenInformation(token, cls, nullptr, 0, &needed);
        if (needed == 0) continue;
        std::vector<unsigned char> buf(needed);
        if (!GetTokenInformation(token, cls, buf.data(), needed, &needed)) continue;
        // TOKEN_USER and TOKEN_OWNER hold their SID in different places, so the cast follows the
        // class just read. The SID points into buf and is only valid for this pass of the loop.
        const PSID sid = cls == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid
                                          : reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner;
        // A match on either the user or the default owner is enough; both are still read.
        if (EqualSid(owner, sid)) mine = true;
    }
    CloseHandle(token);
    return mine;
}

}  // namespace

// After construction, dir ends with a path separator. INVALID_HANDLE_VALUE marks a handle that is
// not open.
struct LogDirectory::Handles {
    std::wstring dir;
    HANDLE dir_handle = INVALID_HANDLE_VALUE;
    HANDLE file = INVALID_HANDLE_VALUE;
};

// Throws std::runtime_error when the path cannot be opened or is not a directory.
LogDirectory::LogDirectory(const std::string& path) : h_(std::make_unique<Handles>()) {
    h_->dir = to_wide(path);
    // Held open so the directory cannot be swapped for another while the log is in it.
    h_->dir_handle =
        CreateFileW(h_->dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h_->dir_handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error(win32_error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h_->dir_handle, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The constructor is about to throw and the destructor will not run, so the directory
        // handle is closed here.
        CloseHandle(h_->dir_handle);
        throw std::runtime_error(win32_error_text(ERROR_DIRECTORY));
    }
    // Ensures file names can be appended directly. For example, C:\logs becomes C:\logs\, while
    // C:/logs/ is left as it is.
    if (!h_->dir.empty() && h_->dir.back() != L'\\' && h_->dir.back() != L'/') h_->dir += L'\\';
}

LogDirectory::~LogDirectory() {
    close_file();
    if (h_->dir_handle != INVALID_HANDLE_VALUE) CloseHandle(h_->dir_handle);
}

// Any open file is closed first, so a failed call leaves no file open. On success, size is set to
// the file's current length. On failure, error is set to "name: reason".
bool LogDirectory::open_file(const std::string& name, std::uint64_t& size, std::string& error) {
    close_file();
    // Append-only access; a link in its place is opened as itself and refused below. Readers
    // (the console, an editor) may look at it meanwhile.
    HANDLE h = CreateFileW((h_->dir + to_wide(name)).c_str(),
                           FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = name + ": " + win32_error_text(GetLastError());
        return false;
    }
    std::string refused;
    BY_HANDLE_FILE_INFORMATION info{};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The checks run in order, and the first one that fails sets refused. The check for other hard
    // links comes last.
    if (!GetFileInformationByHandle(h, &info))
        refused = win32_error_text(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refused = "is a link";
    else if (GetFileType(h) != FILE_TYPE_DISK ||
             (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        refused = "not a regular file";
    else if (const DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                              nullptr, nullptr, nullptr, &sd);
             rc != ERROR_SUCCESS)
        refused = win32_error_text(rc);
    else if (!owned_by_this_account(owner))
        refused = "owned by another user";
    else if (info.nNumberOfLinks != 1)
        refused = "has other links";
    // sd owns the memory that owner points into, so it is freed only after owner's last use.
    if (sd) LocalFree(sd);
    if (!refused.empty()) {
        CloseHandle(h);
        error = name + ": " + refused;
        return false;
    }
    h_->file = h;
    // Joins the two 32-bit halves. For example, high 1 and low 16 give 4294967312 bytes.
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool LogDirectory::file_open() const { return h_->file != INVALID_HANDLE_VALUE; }

// Returns the bytes written, which can be short of size if no file is open, a write fails, or a
// write makes no progress. Each call writes at most 0x40000000 bytes so the count fits a DWORD; 3
// GiB goes out in three writes.
std::size_t LogDirectory::write(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (h_->file != INVALID_HANDLE_VALUE && done < size) {
        const std::size_t left = size - done;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        // A write that reports zero bytes ends the loop, so it cannot spin without progress.
        if (!WriteFile(h_->file, data + done, chunk, &n, nullptr) || n == 0) break;
        done += n;
    }
    return done;
}

void LogDirectory::close_file() {
    if (h_->file != INVALID_HANDLE_VALUE) CloseHandle(h_->file);
    h_->file = INVALID_HANDLE_VALUE;
}

// Both names are taken relative to the directory, and an existing target is replaced. The result
// of MoveFileExW is not checked, so a failed rename goes unreported.
void LogDirectory::rename(const std::string& from, const std::string& to) {
    MoveFileExW((h_->dir + to_wide(from)).c_str(), (h_->dir + to_wide(to)).c_str(),
                MOVEFILE_REPLACE_EXISTING);
}

}  // namespace velk

#endif
