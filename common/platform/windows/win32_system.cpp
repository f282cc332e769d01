// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <optional>

#include "platform/system.h"

namespace velk {

// Returns the DNS host name, or an empty string on failure. One byte of the zeroed buffer is held
// back so the result stays terminated.
std::string host_name() {
    char buf[256] = {};
    DWORD size = sizeof buf - 1;
    if (!::GetComputerNameExA(ComputerNameDnsHostname, buf, &size)) return {};
    return buf;
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

// Always false here.
bool running_as_superuser() { return false; }

namespace {

// Seconds from 1601-01-01 (FILETIME's start) to 1970-01-01.
constexpr long long FILETIME_EPOCH_SECONDS = 11644473600LL;
// FILETIME counts 100-nanosecond ticks, which is 10,000,000 ticks per second.
constexpr long long TICKS_PER_SECOND = 10000000LL;

// The zone the system is set to. The C runtime's localtime reads TZ instead, as a POSIX rule:
// a name such as Europe/Berlin comes out as UTC with a summer shift. The zone's rules of each
// year (the Ex calls) where the system has them; else its present rules (Wine 8 has only those).
using ToLocalEx = BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*, const SYSTEMTIME*,
                                LPSYSTEMTIME);
using ToUtcEx = BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*, const SYSTEMTIME*,
                              LPSYSTEMTIME);

// Looks up a kernel32 export at run time and returns null when it is missing, so the callers can
// fall back to the older calls.
template <class F>
F kernel32_entry(const char* name) {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    return kernel32 ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)))
                    : nullptr;
}

bool utc_to_local(const SYSTEMTIME& utc, SYSTEMTIME& local) {
    // The lookup runs once per process and its result is reused by later calls.
    static const auto ex = kernel32_entry<ToLocalEx>("SystemTimeToTzSpecificLocalTimeEx");
    if (ex) {
        DYNAMIC_TIME_ZONE_INFORMATION zone{};
        return ::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
               ex(&zone, &utc, &local);
    }
    TIME_ZONE_INFORMATION zone{};
    return ::GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
           ::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local);
}

bool local_to_utc(const SYSTEMTIME& local, SYSTEMTIME& utc) {
    static const auto ex = kernel32_entry<ToUtcEx>("TzSpecificLocalTimeToSystemTimeEx");
    if (ex) {
        DYNAMIC_TIME_ZONE_INFORMATION zone{};
        return ::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
               ex(&zone, &local, &utc);
    }
    TIME_ZONE_INFORMATION zone{};
    return ::GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
           ::TzSpecificLocalTimeToSystemTime(&zone, &local, &utc);
}

std::optional<SYSTEMTIME> system_time_of(std::time_t t) {
    const long long seconds = static_cast<long long>(t) + FILETIME_EPOCH_SECONDS;
    // Rejects times before 1601 and times whose tick count would overflow a signed 64-bit value.
    // For example, t = 0 gives 11644473600 seconds, which is 116444736000000000 ticks.
    if (seconds < 0 || seconds > (0x7FFFFFFFFFFFFFFFLL / TICKS_PER_SECOND)) return std::nullopt;
    const unsigned long long ticks = static_cast<unsigned long long>(seconds) * TICKS_PER_SECOND;
    // FILETIME stores the low 32 bits first and the high 32 bits second.
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME st{};
    if (!::FileTimeToSystemTime(&ft, &st)) return std::nullopt;
    return st;
}

}  // namespace

std::tm local_calendar_time(std::time_t t) {
    SYSTEMTIME local{};
    // Converts using the system's zone when both steps succeed; otherwise it falls through to the
    // C runtime below.
    if (const auto utc = system_time_of(t); utc && utc_to_local(*utc, local)) {
        std::tm tm{};
        tm.tm_year = local.wYear - 1900;
        tm.tm_mon = local.wMonth - 1;
        tm.tm_mday = local.wDay;
        tm.tm_hour = local.wHour;
        tm.tm_min = local.wMinute;
        tm.tm_sec = local.wSecond;
        tm.tm_wday = local.wDayOfWeek;
        // tm_yday is the number of days since January 1. For example, 1 March 2024 gives 31 + 29 =
        // 60.
        const auto day = std::chrono::year{local.wYear} / local.wMonth / local.wDay;
        const auto first = std::chrono::year{local.wYear} / 1 / 1;
        tm.tm_yday =
            static_cast<int>((std::chrono::sys_days{day} - std::chrono::sys_days{first}).count());
        // -1 marks daylight saving as unknown, because the conversion above does not report it.
        tm.tm_isdst = -1;
        return tm;
    }
    // Before 1601 or past the zone's reach: the runtime's reading, which is all there is.
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

std::time_t time_of_local_calendar(const std::tm& local) {
    SYSTEMTIME wall{};
    wall.wYear = static_cast<WORD>(local.tm_year + 1900);
    wall.wMonth = static_cast<WORD>(local.tm_mon + 1);
    wall.wDay = static_cast<WORD>(local.tm_mday);
    wall.wHour = static_cast<WORD>(local.tm_hour);
    wall.wMinute = static_cast<WORD>(local.tm_min);
    wall.wSecond = static_cast<WORD>(local.tm_sec);
    SYSTEMTIME utc{};
    FILETIME ft{};
    // 1601 to 30827 is the year range SYSTEMTIME and FILETIME can hold. Outside it, or if either
    // conversion fails, the code falls back to mktime.
    if (local.tm_year + 1900 >= 1601 && local.tm_year + 1900 <= 30827 && local_to_utc(wall, utc) &&
        ::SystemTimeToFileTime(&utc, &ft)) {
        const unsigned long long ticks =
            (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        // Reverses system_time_of. For example, 116444736000000000 ticks divided by 10,000,000
        // gives 11644473600 seconds, which maps back to 0.
        return static_cast<std::time_t>(static_cast<long long>(ticks / TICKS_PER_SECOND) -
                                        FILETIME_EPOCH_SECONDS);
    }
    std::tm tm = local;
    // -1 lets mktime decide whether daylight saving applies, ignoring any value the caller set.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Takes no action here; the thread name is ignored.
void prepare_worker_thread(const char*) {}

}  // namespace velk

#endif
