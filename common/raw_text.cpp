// SPDX-License-Identifier: Apache-2.0
// The raw texts of events as stored: blocks of consecutive events' texts, zstd with a fixed
// dictionary where that is smaller; and the single texts of the rows stored before blocks.
#include "raw_text.h"

#if __has_include(<zstd.h>)
#include <zstd.h>
// Set only when the zstd header is found. Without it, take() stores every block plain, and reading
// a packed block or a packed single text throws.
#define VELK_HAVE_ZSTD 1
#endif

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
// A block is packed once per some hundred events: a level that packs tighter costs little.
constexpr int BLOCK_LEVEL = 1;

// Each thread gets compression and decompression contexts, plus the dictionary digested once for
// each direction, so no call parses the dictionary again. The size passed leaves out the literal's
// terminating zero byte, so the dictionary is exactly its characters.
struct Codec {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ZSTD_CDict* block_cdict = nullptr;  // made at the first block packed: readers need none
    ZSTD_DDict* ddict = ZSTD_createDDict(DICTIONARY_1, sizeof DICTIONARY_1 - 1);
    // zstd's free functions accept null, so a compression dictionary never made on a thread that
    // only reads is released without a check.
    ~Codec() {
        ZSTD_freeCCtx(cctx);
        ZSTD_freeDCtx(dctx);
        ZSTD_freeCDict(block_cdict);
        ZSTD_freeDDict(ddict);
    }
};

// One per thread: the contexts are not shared.
Codec& codec() {
    // Built on the thread's first call and destroyed when the thread exits. Each thread thus works
    // with its own contexts, which zstd does not allow to be used from several threads at once.
    thread_local Codec c;
    return c;
}
#endif

// A zstd frame packed with dictionary 1, unpacked.
std::string unpack_frame(std::string_view frame) {
#ifdef VELK_HAVE_ZSTD
    Codec& c = codec();
    // The frame header must state the content size. A malformed header, a frame without a size, or
    // a claimed size above 1 << 24 = 16,777,216 bytes is rejected before anything is allocated, so
    // a damaged header cannot make the buffer huge.
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (1u << 24))
        throw std::runtime_error("raw text damaged");
    std::string out;
    // The output is sized exactly to the declared size. A decompressed length that differs means
    // the frame disagrees with its header, and that counts as damage too.
    out.resize(static_cast<std::size_t>(size));
    const std::size_t n = ZSTD_decompress_usingDDict(c.dctx, out.data(), out.size(), frame.data(),
                                                     frame.size(), c.ddict);
    if (ZSTD_isError(n) || n != out.size()) throw std::runtime_error("raw text damaged");
    return out;
#else
    (void)frame;
    throw std::runtime_error("raw text packed, and this build cannot unpack it");
#endif
}

// Writes seven bits per byte, low group first, with the high bit set on every byte but the last.
// For example, 300 is written as 0xAC then 0x02, and 0 as a single zero byte.
void put_number(std::string& out, std::size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

// A number at `at`, which moves past it; throws where the block ends inside it.
std::size_t take_number(std::string_view s, std::size_t& at) {
    // Reads at most five bytes (shifts 0, 7, 14, 21, 28). A fifth byte that still has its high bit
    // set, or a block ending mid-number, falls through to the throw. For example, bytes 0xAC 0x02
    // give 44 | 2 << 7 = 300.
    std::size_t n = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (at >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[at++]);
        n |= static_cast<std::size_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return n;
    }
    throw std::runtime_error("raw text block damaged");
}

}  // namespace

std::string unpack_raw_text(std::string_view packed) {
    // Format 1 is the only known format, so empty input or any other first byte throws.
    if (packed.empty() || packed[0] != RAW_FORMAT_1)
        throw std::runtime_error("raw text in an unknown form");
    packed.remove_prefix(1);
    return unpack_frame(packed);
}

void RawTextBlock::add(const std::optional<std::string>& text) {
    ++events_;
    // An event without text is written as 0 so that it still takes a place in the index. This
    // keeps each event's position equal to the order of its add call.
    if (!text) return put_number(index_, 0);
    // Lengths are stored plus 1 so that an empty text (written as 1) differs from no text (written
    // as 0). any_text_ is set even for an empty text, so a block whose texts are all empty is
    // still stored.
    put_number(index_, text->size() + 1);
    any_text_ = true;
    texts_.append(*text);
}

std::optional<std::string> RawTextBlock::take() {
    // Assigning a fresh object clears the index of text-less events and the count as well, so the
    // next block starts from zero.
    if (!any_text_) {
        *this = RawTextBlock();
        return std::nullopt;
    }
    std::string payload;
    // The 10 bytes are room for the leading event count: a 64-bit number takes at most ten LEB128
    // bytes.
    payload.reserve(10 + index_.size() + texts_.size());
    put_number(payload, events_);
    payload.append(index_);
    payload.append(texts_);
    // The builder is emptied before packing, so it is ready for the next block whichever form this
    // one is returned in.
    index_.clear();
    texts_.clear();
    events_ = 0;
    any_text_ = false;
#ifdef VELK_HAVE_ZSTD
    Codec& c = codec();
    // The compression dictionary is built on the first block this thread packs. If it or the
    // context could not be created, the block is stored plain.
    if (!c.block_cdict)
        c.block_cdict = ZSTD_createCDict(DICTIONARY_1, sizeof DICTIONARY_1 - 1, BLOCK_LEVEL);
    if (c.cctx && c.block_cdict) {
        std::string out;
        // ZSTD_compressBound is the worst-case frame size, so compressing into this buffer cannot
        // run out of room. The extra byte in front holds the form marker.
        out.resize(1 + ZSTD_compressBound(payload.size()));
        out[0] = RAW_BLOCK_PACKED;
        const std::size_t n = ZSTD_compress_usingCDict(
            c.cctx, out.data() + 1, out.size() - 1, payload.data(), payload.size(), c.block_cdict);
        // The packed form is kept only when it is strictly smaller than the payload. A 300-byte
        // payload that packs to 300 bytes or more is stored plain instead, with one byte of
        // overhead.
        if (!ZSTD_isError(n) && n < payload.size()) {
            out.resize(n + 1);
            return out;
        }
    }
#endif
    payload.insert(payload.begin(), RAW_BLOCK_PLAIN);
    return payload;
}

UnpackedRawBlock::UnpackedRawBlock(std::string_view stored) {
    // The first byte selects the form: packed is unpacked with dictionary 1, plain is copied as it
    // is. An empty input or any other byte throws.
    if (stored.empty() || (stored[0] != RAW_BLOCK_PACKED && stored[0] != RAW_BLOCK_PLAIN))
        throw std::runtime_error("raw text block in an unknown form");
    payload_ = stored[0] == RAW_BLOCK_PACKED ? unpack_frame(stored.substr(1))
                                             : std::string(stored.substr(1));
    const std::string_view payload = payload_;
    std::size_t at = 0;
    // Every event takes at least one index byte, so a count larger than the payload cannot be
    // real. Refusing it keeps reserve from allocating for a damaged count.
    const std::size_t events = take_number(payload, at);
    if (events > payload.size()) throw std::runtime_error("raw text block damaged");
    spans_.reserve(events);
    std::size_t lengths = 0;
    // Offsets are first counted from the start of the texts, which is known only after every index
    // number has been read. For example, payload bytes 3, 4, 0, 3 followed by "abc" and "xy" give
    // spans (0,4), (3,0), (3,3). With at = 4, these become offsets 4, 7, 7.
    for (std::size_t i = 0; i < events; ++i) {
        const std::size_t n = take_number(payload, at);
        spans_.emplace_back(lengths, n);
        lengths += n > 0 ? n - 1 : 0;
    }
    // A text past the block's end is an error when it is read, not for the texts before it.
    for (auto& span : spans_) span.first += at;
}

std::optional<std::string_view> UnpackedRawBlock::text(std::size_t index) const {
    if (index >= spans_.size()) throw std::runtime_error("raw text block holds no such event");
    const auto [offset, length] = spans_[index];
    if (length == 0) return std::nullopt;
    // Checks the stored length against the bytes the payload really holds, in a form that cannot
    // overflow: the offset is tested first, then length - 1 against what remains after it. length
    // is nonzero here, so length - 1 does not wrap.
    if (offset > payload_.size() || length - 1 > payload_.size() - offset)
        throw std::runtime_error("raw text block damaged");
    // The view points into payload_, so it is valid only while this block object lives.
    return std::string_view(payload_).substr(offset, length - 1);
}

// Unpacks the whole block to read one text; a reader of several events of one block should use
// UnpackedRawBlock once instead. The text is copied because the block is destroyed on return.
std::optional<std::string> raw_text_in_block(std::string_view stored, std::size_t index) {
    const UnpackedRawBlock block(stored);
    const auto text = block.text(index);
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace velk
