// SPDX-License-Identifier: Apache-2.0
#include "ingest/line_reader.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "ingest/text_scan.h"
#include "platform/descriptors.h"

namespace velk {

namespace {
constexpr std::size_t CHUNK = 1u << 20;

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

LineReader::LineReader(int fd, std::uint64_t start)
    : fd_(fd), file_pos_(start), consumed_(start), buf_(CHUNK) {}

// Moves the unread rest to the front and reads more after it; false at end of file.
bool LineReader::fill() {
    if (eof_) return false;
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buf_.size() - end_ < CHUNK / 2) buf_.resize(buf_.size() + CHUNK);
    for (;;) {
        // On Windows the read moves the descriptor's position, which only this reader uses.
        const std::ptrdiff_t n = read_descriptor_at(fd_, buf_.data() + end_, buf_.size() - end_,
                                                    static_cast<std::int64_t>(file_pos_));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("read failed");
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(n);
        file_pos_ += static_cast<std::uint64_t>(n);
        return true;
    }
}

bool LineReader::next(std::string_view& line) {
    std::size_t rel = 0;  // bytes after begin_ known to hold no line end
    for (;;) {
        const char* nl = static_cast<const char*>(
            std::memchr(buf_.data() + begin_ + rel, '\n', end_ - begin_ - rel));
        if (nl) {
            const std::size_t at = static_cast<std::size_t>(nl - buf_.data());
            std::string_view text(buf_.data() + begin_, at - begin_);
            consumed_ += skipped_ + (at + 1 - begin_);
            skipped_ = 0;
            begin_ = at + 1;
            rel = 0;
            if (skipping_) {
                // The tail of an overlong line: pass over it.
                skipping_ = false;
                continue;
            }
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            if (is_valid_utf8(text)) {
                line = text;
            } else {
                repaired_ = repair_utf8(text);
                line = repaired_;
            }
            return true;
        }
        rel = end_ - begin_;
        if (rel > MAX_LINE) {
            // Drop what is held of an overlong line; it counts as consumed only once its
            // line end is found, so an unfinished one is met again by the next pass.
            if (!skipping_) ++overlong_;
            skipping_ = true;
            skipped_ += rel;
            begin_ = end_;
            rel = 0;
        }
        if (!fill()) return false;
    }
}

std::uint64_t fingerprint_before(int fd, std::uint64_t offset) {
    const std::uint64_t len = offset < 4096 ? offset : 4096;
    std::string bytes(len, '\0');
    std::size_t got = 0;
    while (got < len) {
        const std::ptrdiff_t n = read_descriptor_at(fd, bytes.data() + got, len - got,
                                                    static_cast<std::int64_t>(offset - len + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("read failed");
        }
        if (n == 0) break;  // the file shrank meanwhile; the fingerprint will not match
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return fnv1a(bytes, fnv1a(std::to_string(offset)));
}

}  // namespace velk
