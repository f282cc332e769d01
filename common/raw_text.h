// SPDX-License-Identifier: Apache-2.0
// The raw texts kept beside the events: the texts of consecutive events packed as one block.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk {

// The first byte of one event's packed text (a blob: format byte, zstd frame; a plain text is
// stored as text): the form of audit_event_raw, written before blocks, still read.
constexpr char RAW_FORMAT_1 = '\x01';
// The first byte of a block: zstd with the dictionary of format 1, or as it is.
constexpr char RAW_BLOCK_PACKED = '\x02';
constexpr char RAW_BLOCK_PLAIN = '\x03';

// The SHA-256 of a raw text's bytes: what a row's chain link holds of it (event_chain.h).
using RawTextDigest = std::array<unsigned char, 32>;

// A packed single text back; throws on a damaged or unknown one.
std::string unpack_raw_text(std::string_view packed);

// The raw texts of consecutive events, gathered to be stored as one block. Packing many texts
// at once costs a fraction of packing each alone, and packs them several times smaller: the
// records of neighbouring events repeat each other. A block holds after its format byte (in
// a zstd frame, or as it is) the number of events, then per event 0 (no text) or its length
// plus 1, all as LEB128 numbers, then the texts one after another.
class RawTextBlock {
  public:
    // A block is closed once it holds this much text.
    static constexpr std::size_t TARGET_BYTES = 64 * 1024;

    // The next event's text, or none.
    void add(const std::optional<std::string>& text);
    std::size_t events() const { return events_; }
    bool full() const { return texts_.size() >= TARGET_BYTES; }
    // The block's stored form (packed where that is smaller), or none where no event of it has
    // a text; the block is empty afterwards.
    std::optional<std::string> take();

  private:
    std::string index_;
    std::string texts_;
    std::size_t events_ = 0;
    bool any_text_ = false;
};

// The text of event `index` (from 0) of a stored block; none where that event has none.
// Throws on a damaged or unknown block, or an index past its events.
std::optional<std::string> raw_text_in_block(std::string_view stored, std::size_t index);

// A stored block unpacked once, for reading every event of it (the chain's verification).
class UnpackedRawBlock {
  public:
    // Throws on a damaged or unknown block.
    explicit UnpackedRawBlock(std::string_view stored);
    std::size_t events() const { return spans_.size(); }
    // The text of event `index`, in place; none where it has none. Throws past its events.
    std::optional<std::string_view> text(std::size_t index) const;

  private:
    std::string payload_;
    // Per event: where its text starts in payload_ and its length plus 1 (0: no text).
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

}  // namespace velk
