// SPDX-License-Identifier: Apache-2.0
// Streams the complete lines of an open log file from an offset, as valid UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

class LineReader {
  public:
    // Lines longer than this are passed over: none of the logs read here writes them, and
    // holding one whole would cost memory without bound.
    static constexpr std::size_t MAX_LINE = 16u << 20;

    // Reads `fd` (not owned) from `start`.
    LineReader(int fd, std::uint64_t start);

    // The next complete line without its line end ("\n", or "\r\n"), ill-formed UTF-8
    // replaced by U+FFFD; valid until the next call. False at the end of the complete lines:
    // a last line without its line end is still being written and is left for a later pass.
    // Throws std::system_error when reading fails.
    bool next(std::string_view& line);

    // File offset just after the last complete line returned or passed over.
    std::uint64_t offset() const { return consumed_; }
    // Lines longer than MAX_LINE passed over so far.
    std::size_t overlong_lines() const { return overlong_; }

  private:
    bool fill();

    int fd_;
    std::uint64_t file_pos_;  // file offset of buf_[end_]
    std::uint64_t consumed_;
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    bool skipping_ = false;      // inside an overlong line
    std::uint64_t skipped_ = 0;  // bytes of it dropped so far
    std::size_t overlong_ = 0;
    std::string repaired_;
};

// Fingerprint of the (up to) 4096 bytes before `offset`; throws std::system_error.
std::uint64_t fingerprint_before(int fd, std::uint64_t offset);

}  // namespace velk
