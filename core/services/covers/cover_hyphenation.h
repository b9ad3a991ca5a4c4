// Hyphenation points of a word in a given language, from the hyphenation
// pattern dictionaries installed for the system (libhyphen's format, the
// files WebKit and LibreOffice read).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace bq::covers {

inline constexpr std::string_view kSystemHyphenationDirectory = "/usr/share/hyphen";

// The dictionary file for a BCP 47 language tag ("pl", "en-GB", "de_AT"):
// the language with its region, then the language alone, then the first
// file of the language with any region; none (empty) when nothing is
// installed for it or the tag is empty.
std::filesystem::path hyphenation_dictionary_for(
    std::string_view language,
    const std::filesystem::path& directory = std::filesystem::path(kSystemHyphenationDirectory));

// The positions inside `word` (0 < i < word.size()) before which a hyphen
// may break it, ascending; empty when the language has no dictionary or the
// word has no hyphenation point. Dictionaries are loaded once per process.
std::vector<size_t> hyphenation_points(
    std::u32string_view word, std::string_view language,
    const std::filesystem::path& directory = std::filesystem::path(kSystemHyphenationDirectory));

}  // namespace bq::covers
