// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

// windows.h first: the API headers build on its types.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <vector>

#include "platform/utf16.h"
#include "platform/windows/win32_handle.h"
#include "platform/windows/win32_os.h"

namespace velk {

namespace {

// Turns on SeSecurityPrivilege in the process token, without which a file's audit list (SACL) can
// be neither read nor written. It is enabled only, never turned off again.
void enable_security_privilege() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out()))
        throw last_windows_error("OpenProcessToken");
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, L"SeSecurityPrivilege", &luid))
        throw last_windows_error("LookupPrivilegeValue");
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Luid = luid;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr))
        throw last_windows_error("AdjustTokenPrivileges");
    // Success with ERROR_NOT_ALL_ASSIGNED: the account does not hold the privilege.
    if (GetLastError() == ERROR_NOT_ALL_ASSIGNED)
        throw WindowsError("AdjustTokenPrivileges failed: " +
                           win32_error_text(ERROR_NOT_ALL_ASSIGNED));
}

// The first lookup passes no buffers and only learns the sizes; a zero SID size means the name was
// not found. The domain buffer gets one extra unit, and only the SID is returned.
std::vector<BYTE> account_sid(const std::wstring& account) {
    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use{};
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
    if (sid_size == 0) throw last_windows_error("LookupAccountName");
    std::vector<BYTE> sid(sid_size);
    std::vector<wchar_t> domain(domain_size + 1);
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sid_size, domain.data(),
                            &domain_size, &use))
        throw last_windows_error("LookupAccountName");
    return sid;
}

class Win32FileSecurity : public WindowsFileSecurity {
  public:
    // Reads the file's SACL, builds a new list from the old entries in order plus one audit entry
    // at the end, and writes it back. The privilege must be on before the first GetFileSecurity
    // asks for the SACL.
    void append_audit_entry(const std::string& path, const WindowsAuditEntry& entry) override {
        enable_security_privilege();
        const std::wstring wpath = to_wide(path);

        DWORD needed = 0;
        // Size query with no buffer; a zero size means the call failed outright.
        GetFileSecurityW(wpath.c_str(), SACL_SECURITY_INFORMATION, nullptr, 0, &needed);
        if (needed == 0) throw last_windows_error("GetFileSecurity");
        std::vector<BYTE> sd(needed);
        if (!GetFileSecurityW(wpath.c_str(), SACL_SECURITY_INFORMATION, sd.data(), needed, &needed))
            throw last_windows_error("GetFileSecurity");
        BOOL present = FALSE, defaulted = FALSE;
        PACL old_sacl = nullptr;
        if (!GetSecurityDescriptorSacl(sd.data(), &present, &old_sacl, &defaulted))
            throw last_windows_error("GetSecurityDescriptorSacl");
        // A descriptor without a SACL is treated like an empty one, so only the new entry is
        // written.
        if (!present) old_sacl = nullptr;

        const std::vector<BYTE> sid = account_sid(to_wide(entry.account));
        // Room for the old entries and one more audit entry.
        ACL_SIZE_INFORMATION info{};
        // With no old list, only the ACL header counts toward the size.
        DWORD old_size = sizeof(ACL);
        if (old_sacl) {
            if (!GetAclInformation(old_sacl, &info, sizeof info, AclSizeInformation))
                throw last_windows_error("GetAclInformation");
            old_size = info.AclBytesInUse;
        }
        // SYSTEM_AUDIT_ACE already holds the SID's first DWORD in its SidStart field, so that
        // DWORD is taken off before the SID's full length is added.
        const DWORD ace_size = static_cast<DWORD>(sizeof(SYSTEM_AUDIT_ACE) - sizeof(DWORD) +
                                                  GetLengthSid(const_cast<BYTE*>(sid.data())));
        // Rounds the total up to a whole DWORD: for example, 34 bytes gives (34 + 3) & ~3 = 36.
        std::vector<BYTE> acl_buf((old_size + ace_size + sizeof(DWORD) - 1) & ~(sizeof(DWORD) - 1));
        auto* acl = reinterpret_cast<PACL>(acl_buf.data());
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_buf.size()), ACL_REVISION))
            throw last_windows_error("InitializeAcl");
        if (old_sacl) {
            for (DWORD i = 0; i < info.AceCount; ++i) {
                void* ace = nullptr;
                if (!GetAce(old_sacl, i, &ace)) throw last_windows_error("GetAce");
                // MAXDWORD as the index appends each copied entry, so the old order is kept.
                if (!AddAce(acl, ACL_REVISION, MAXDWORD, ace,
                            reinterpret_cast<ACE_HEADER*>(ace)->AceSize))
                    throw last_windows_error("AddAce");
            }
        }
        if (!AddAuditAccessAce(acl, ACL_REVISION, entry.access_mask, const_cast<BYTE*>(sid.data()),
                               entry.audit_success ? TRUE : FALSE,
                               entry.audit_failure ? TRUE : FALSE))
            throw last_windows_error("AddAuditAccessAce");

        // A fresh descriptor holding only the SACL; with SACL_SECURITY_INFORMATION,
        // SetFileSecurity changes that list alone and leaves owner, group and access list as they
        // are.
        SECURITY_DESCRIPTOR out{};
        if (!InitializeSecurityDescriptor(&out, SECURITY_DESCRIPTOR_REVISION))
            throw last_windows_error("InitializeSecurityDescriptor");
        if (!SetSecurityDescriptorSacl(&out, TRUE, acl, TRUE))
            throw last_windows_error("SetSecurityDescriptorSacl");
        if (!SetFileSecurityW(wpath.c_str(), SACL_SECURITY_INFORMATION, &out))
            throw last_windows_error("SetFileSecurity");
    }
};

}  // namespace

// A single shared instance for the whole process; the class keeps no state between calls.
WindowsFileSecurity& win32_file_security() {
    static Win32FileSecurity security;
    return security;
}

}  // namespace velk

#endif
