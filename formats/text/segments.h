// Cutting long texts into bounded segments at sentence punctuation or spaces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bq::formats::text {

inline constexpr std::size_t kSegmentChars = 12000;
inline constexpr std::size_t kSegmentSearchChars = 320;

// The text with its whitespace runs collapsed, cut into segments of at most
// 12320 characters; none for an empty or whitespace-only text.
std::vector<std::string> split_text_segments(std::string_view text);

}  // namespace bq::formats::text
