// Entry names: decoding of the raw bytes, the book-mode normalisation and the
// safety check that keeps a name from escaping a target directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bq::formats::archive {

// UTF-8 (each invalid sequence as U+FFFD) when the UTF-8 flag (bit 11) is set
// or the name is valid UTF-8 (plain ASCII included); otherwise IBM code page
// 437.
std::string decode_entry_name(std::string_view raw, std::uint16_t flags);

// Book mode: backslashes become "/", empty and "." components are dropped.
// Nothing for a name that is absolute, holds NUL, has ":" as its second
// character or has a ".." component.
std::optional<std::string> normalize_entry_name(std::string_view name);

// True when the name is usable as a relative path inside a directory and its
// raw length is within `max_name_bytes`.
bool check_entry_name(std::string_view name, std::uint64_t raw_length, std::uint64_t max_name_bytes,
                      bool accept_drive_like = false);

}  // namespace bq::formats::archive
