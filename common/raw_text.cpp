// The raw text of an event as stored: zstd with a fixed dictionary where that is smaller.
#include "raw_text.h"

#if __has_include(<zstd.h>)
#include <zstd.h>
#define VELK_HAVE_ZSTD 1
#endif

#include <memory>
#include <stdexcept>

namespace velk {

namespace {

// The dictionary of format 1: real records of the audit daemon (Debian 12, ENRICHED), the
// kinds most events are made of. Stored texts depend on it: never change it; a new one takes
// a new format byte.
constexpr char DICTIONARY_1[] =
    "type=USER_CHAUTHTOK msg=audit(1797428140.402:68): pid=13890 uid=0 auid=4294967295 ses=4294967295 msg='op=adding user to group acct=\"tourcarl\" exe=\"/usr/sbin/usermod\" hostname=? addr=? terminal=? res=success'\x1d""UID=\"root\" AUID=\"unset\"\n"
    "type=USER_CMD msg=audit(1797428146.938:143): pid=13991 uid=1001 auid=4294967295 ses=4294967295 msg='cwd=\"/tmp/i24cap\" cmd=\"/usr/bin/id\" exe=\"/usr/bin/sudo\" terminal=pts/0 res=success'\x1d""UID=\"tourcarl\" AUID=\"unset\"\n"
    "type=USER_AUTH msg=audit(1797428144.874:108): pid=13973 uid=1001 auid=4294967295 ses=4294967295 msg='op=PAM:authentication grantors=pam_permit,pam_cap acct=\"tourbob\" exe=\"/usr/bin/su\" hostname=? addr=? terminal=/dev/pts/0 res=success'\x1d""UID=\"tourcarl\" AUID=\"unset\"\n"
    "type=CRED_ACQ msg=audit(1797428144.882:110): pid=13973 uid=1001 auid=4294967295 ses=4294967295 msg='op=PAM:setcred grantors=pam_permit,pam_cap acct=\"tourbob\" exe=\"/usr/bin/su\" hostname=? addr=? terminal=/dev/pts/0 res=success'\x1d""UID=\"tourcarl\" AUID=\"unset\"\n"
    "type=USER_START msg=audit(1797428144.882:112): pid=13973 uid=1001 auid=4294967295 ses=4294967295 msg='op=PAM:session_open grantors=pam_keyinit,pam_env,pam_env,pam_mail,pam_limits,pam_permit,pam_unix acct=\"tourbob\" exe=\"/usr/bin/su\" hostname=? addr=? terminal=/dev/pts/0 res=success'\x1d""UID=\"tourcarl\" AUID=\"unset\"\n"
    "type=CONFIG_CHANGE msg=audit(1797428140.074:65): auid=4294967295 ses=4294967295 op=add_rule key=\"tour_exec\" list=4 res=1\x1d""AUID=\"unset\"\n"
    "type=SYSCALL msg=audit(1797428140.074:65): arch=c000003e syscall=44 success=yes exit=1068 a0=5 a1=7ffe53157a60 a2=42c a3=0 items=0 ppid=13827 pid=13883 auid=4294967295 uid=0 gid=0 euid=0 suid=0 fsuid=0 egid=0 sgid=0 fsgid=0 tty=(none) ses=4294967295 comm=\"auditctl\" exe=\"/usr/sbin/auditctl\" key=(null)\x1d""ARCH=x86_64 SYSCALL=sendto AUID=\"unset\" UID=\"root\" GID=\"root\" EUID=\"root\" SUID=\"root\" FSUID=\"root\" EGID=\"root\" SGID=\"root\" FSGID=\"root\"\n"
    "type=SOCKADDR msg=audit(1797428140.074:65): saddr=100000000000000000000000\x1d""SADDR={ saddr_fam=netlink nlnk-fam=16 nlnk-pid=0 }\n"
    "type=PROCTITLE msg=audit(1797428140.074:65): proctitle=617564697463746C002D6100616C776179732C65786974002D46006172636800623634002D5300657865637665002D460061756964000031303030002D460061756964003630303030002D6B00746F75725F65786563\n"
    "type=SYSCALL msg=audit(1797428146.966:159): arch=c000003e syscall=59 success=yes exit=0 a0=7fff3f9789a7 a1=7fff3f977878 a2=7fff3f977888 a3=6e23b53ebd195eed items=2 ppid=13827 pid=13999 auid=4294967295 uid=1001 gid=1001 euid=1001 suid=1001 fsuid=1001 egid=1001 sgid=1001 fsgid=1001 tty=(none) ses=4294967295 comm=\"tourprog\" exe=\"/tmp/tourwatch/tourprog\" key=\"tour_exec\"\x1d""ARCH=x86_64 SYSCALL=execve AUID=\"unset\" UID=\"tourcarl\" GID=\"tourcarl\" EUID=\"tourcarl\" SUID=\"tourcarl\" FSUID=\"tourcarl\" EGID=\"tourcarl\" SGID=\"tourcarl\" FSGID=\"tourcarl\"\n"
    "type=EXECVE msg=audit(1797428146.966:159): argc=1 a0=\"/tmp/tourwatch/tourprog\"\n"
    "type=CWD msg=audit(1797428146.966:159): cwd=\"/tmp/i24cap\"\n"
    "type=PATH msg=audit(1797428146.966:159): item=0 name=\"/tmp/tourwatch/tourprog\" inode=10955893 dev=fe:00 mode=0100755 ouid=0 ogid=0 rdev=00:00 nametype=NORMAL cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\x1d""OUID=\"root\" OGID=\"root\"\n"
    "type=PATH msg=audit(1797428146.966:159): item=1 name=\"/lib64/ld-linux-x86-64.so.2\" inode=332383 dev=fe:00 mode=0100755 ouid=0 ogid=0 rdev=00:00 nametype=NORMAL cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\x1d""OUID=\"root\" OGID=\"root\"\n"
    "type=PROCTITLE msg=audit(1797428146.966:159): proctitle=\"/tmp/tourwatch/tourprog\"\n"
    "type=SYSCALL msg=audit(1797428147.002:204): arch=c000003e syscall=257 success=yes exit=4 a0=ffffff9c a1=56542d2b7938 a2=241 a3=1b6 items=2 ppid=13827 pid=14008 auid=4294967295 uid=1001 gid=1001 euid=1001 suid=1001 fsuid=1001 egid=1001 sgid=1001 fsgid=1001 tty=(none) ses=4294967295 comm=\"sh\" exe=\"/usr/bin/dash\" key=\"tour_watch\"\x1d""ARCH=x86_64 SYSCALL=openat AUID=\"unset\" UID=\"tourcarl\" GID=\"tourcarl\" EUID=\"tourcarl\" SUID=\"tourcarl\" FSUID=\"tourcarl\" EGID=\"tourcarl\" SGID=\"tourcarl\" FSGID=\"tourcarl\"\n"
    "type=CWD msg=audit(1797428147.002:204): cwd=\"/tmp/i24cap\"\n"
    "type=PATH msg=audit(1797428147.002:204): item=0 name=\"/tmp/tourwatch/\" inode=10952786 dev=fe:00 mode=040777 ouid=0 ogid=0 rdev=00:00 nametype=PARENT cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\x1d""OUID=\"root\" OGID=\"root\"\n"
    "type=PATH msg=audit(1797428147.002:204): item=1 name=\"/tmp/tourwatch/tournote.txt\" inode=10952803 dev=fe:00 mode=0100644 ouid=1001 ogid=1001 rdev=00:00 nametype=CREATE cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\x1d""OUID=\"tourcarl\" OGID=\"tourcarl\"\n"
    "type=PROCTITLE msg=audit(1797428147.002:204): proctitle=73657470726976002D2D72657569643D746F75726361726C002D2D72656769643D746F75726361726C002D2D696E69742D67726F757073007368002D63006563686F206E6F7465203E202F746D702F746F757277617463682F746F75726E6F74652E747874\n";

#ifdef VELK_HAVE_ZSTD
// Fast over small: the ingestion's first pass packs every event it stores.
constexpr int LEVEL = -3;

struct Codec {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ZSTD_CDict* cdict = ZSTD_createCDict(DICTIONARY_1, sizeof DICTIONARY_1 - 1, LEVEL);
    ZSTD_DDict* ddict = ZSTD_createDDict(DICTIONARY_1, sizeof DICTIONARY_1 - 1);
    std::string scratch;
    ~Codec() {
        ZSTD_freeCCtx(cctx);
        ZSTD_freeDCtx(dctx);
        ZSTD_freeCDict(cdict);
        ZSTD_freeDDict(ddict);
    }
};

// One per thread: the contexts are not shared.
Codec& codec() {
    thread_local Codec c;
    return c;
}
#endif

}  // namespace

std::optional<std::string> pack_raw_text(std::string_view text) {
#ifdef VELK_HAVE_ZSTD
    Codec& c = codec();
    if (!c.cctx || !c.cdict) return std::nullopt;
    // Packed into a buffer kept per thread, then copied at its own size: packed texts wait in
    // memory for their chunk's commit, so none keeps the room of the worst case.
    std::string& scratch = c.scratch;
    scratch.resize(ZSTD_compressBound(text.size()));
    const std::size_t n = ZSTD_compress_usingCDict(c.cctx, scratch.data(), scratch.size(),
                                                   text.data(), text.size(), c.cdict);
    if (ZSTD_isError(n) || n + 1 >= text.size()) return std::nullopt;
    std::string out;
    out.reserve(n + 1);
    out.push_back(RAW_FORMAT_1);
    out.append(scratch.data(), n);
    return out;
#else
    (void)text;
    return std::nullopt;
#endif
}

std::string unpack_raw_text(std::string_view packed) {
    if (packed.empty() || packed[0] != RAW_FORMAT_1)
        throw std::runtime_error("raw text in an unknown form");
#ifdef VELK_HAVE_ZSTD
    packed.remove_prefix(1);
    Codec& c = codec();
    const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (1u << 24))
        throw std::runtime_error("raw text damaged");
    std::string out;
    out.resize(static_cast<std::size_t>(size));
    const std::size_t n = ZSTD_decompress_usingDDict(c.dctx, out.data(), out.size(),
                                                     packed.data(), packed.size(), c.ddict);
    if (ZSTD_isError(n) || n != out.size()) throw std::runtime_error("raw text damaged");
    return out;
#else
    throw std::runtime_error("raw text packed, and this build cannot unpack it");
#endif
}

}  // namespace velk
