// SPDX-License-Identifier: Apache-2.0
// How a value from a log is written into a details string ("Key: Value | Key: Value"), so that
// no value can add, end or replace a field under the three readers of details.h.
//
// In a value, and in a key taken from the log (a Windows event's data name), each of
//   "%"  "|"  ","  ":"  "="  the control characters (below 0x20, and 0x7F)
// and a space at the value's start or end (the readers trim) is written "%XX", two upper-case
// hexadecimal digits of its byte. Every other byte, UTF-8 included, stays as it is. The same
// holds where a value stands inside a part of the collector's own words ("Removable Disk (sdb)").
// So the separators and the searched markers ("User:", "Outcome: Failure") in a details string
// are always the collector's own.
#pragma once

#include <string>
#include <string_view>

#include "details.h"

namespace velk {

// The value in its written form.
std::string escape_detail_value(std::string_view value);
// The same, appended to `out`.
void append_detail_value(std::string& out, std::string_view value);

// The value as the log gave it. A value holding a "%" that begins no escape of the list above
// was stored before values were escaped, and is returned as it is.
std::string unescape_detail_value(std::string_view written);
// The fields of a reader, keys and values as the log gave them: what a person is shown.
DetailsFields unescape_detail_fields(const DetailsFields& fields);

// A whole details string as a person reads it: values as the log gave them, except that a "|"
// or a line break inside a value stays "%7C", "%0A" or "%0D", so that no value reads as a
// field of its own (a person sees the fields split at " | ", a popup one field a line).
std::string details_display_text(std::string_view details);

}  // namespace velk
