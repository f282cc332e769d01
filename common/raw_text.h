// The raw text kept beside an event: packed where packing makes it smaller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk {

// The first byte of a packed text (stored as a blob; a plain text is stored as text).
constexpr char RAW_FORMAT_1 = '\x01';

// The text packed (format byte and zstd frame), or none where that is no smaller.
std::optional<std::string> pack_raw_text(std::string_view text);
// A packed text back; throws on a damaged or unknown one.
std::string unpack_raw_text(std::string_view packed);

}  // namespace velk
