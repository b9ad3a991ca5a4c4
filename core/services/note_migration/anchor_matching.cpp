#include "core/services/note_migration/anchor_matching.h"

#include <algorithm>
#include <vector>

#include "core/utils/text.h"

namespace bq::note_migration {

namespace {

constexpr size_t kContextChars = 48;

// The text as the chapter model holds it: one space for every white-space
// run, none at the ends.
std::u32string normalised(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    i += unit.length;
    if (is_unicode_whitespace(unit.code_point)) {
      if (!out.empty() && out.back() != U' ') out.push_back(U' ');
    } else {
      out.push_back(unit.code_point);
    }
  }
  while (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

struct Place {
  size_t section = 0;
  size_t start = 0;
};

std::vector<Place> find_all(const MigrationPublication& publication, const std::u32string& needle) {
  std::vector<Place> places;
  for (size_t s = 0; s < publication.sections.size(); ++s) {
    const auto& chapter = publication.sections[s].chapter;
    if (!chapter) continue;
    for (size_t at = chapter->text.find(needle); at != std::u32string::npos;
         at = chapter->text.find(needle, at + 1)) {
      places.push_back({s, at});
    }
  }
  return places;
}

// The source's surroundings of the passage at its CFI, or, without a usable
// CFI, at its only place in the source.
std::optional<std::pair<std::u32string, std::u32string>> source_context(
    const MigrationPublication& source, const std::u32string& needle,
    const std::optional<std::string>& cfi_range) {
  std::optional<Place> place;
  if (cfi_range) {
    if (auto point = read_cfi_start(*cfi_range)) {
      for (size_t s = 0; s < source.sections.size() && !place; ++s) {
        const auto& section = source.sections[s];
        if (section.spine_step != point->spine_step || !section.chapter) continue;
        if (auto index = chapter_index_of(*section.chapter, *point)) {
          const std::u32string& text = section.chapter->text;
          // The stored CFI may start a little before the passage.
          const size_t found = text.find(needle, *index > 8 ? *index - 8 : 0);
          if (found != std::u32string::npos && found <= *index + 8) place = Place{s, found};
        }
      }
    }
  }
  if (!place) {
    const auto places = find_all(source, needle);
    if (places.size() != 1) return std::nullopt;
    place = places.front();
  }
  const std::u32string& text = source.sections[place->section].chapter->text;
  const size_t before = place->start > kContextChars ? place->start - kContextChars : 0;
  const size_t after = place->start + needle.size();
  return std::pair{text.substr(before, place->start - before), text.substr(after, kContextChars)};
}

size_t common_suffix(std::u32string_view a, std::u32string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  return n;
}

size_t common_prefix(std::u32string_view a, std::u32string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

AnchorResult match_anchor(const MigrationPublication* source, const MigrationPublication& target,
                          std::string_view text, const std::optional<std::string>& cfi_range) {
  const std::u32string needle = normalised(text);
  if (needle.empty()) return std::string("insufficient_context");
  const std::vector<Place> places = find_all(target, needle);
  if (places.empty()) return std::string("not_found");
  Place chosen = places.front();
  if (places.size() > 1) {
    const auto context = source ? source_context(*source, needle, cfi_range) : std::nullopt;
    if (!context) return std::string("ambiguous");
    size_t best_score = 0;
    size_t best_count = 0;
    for (const Place& place : places) {
      const std::u32string& t = target.sections[place.section].chapter->text;
      const size_t before = place.start > kContextChars ? place.start - kContextChars : 0;
      const size_t score =
          common_suffix(context->first,
                        std::u32string_view(t).substr(before, place.start - before)) +
          common_prefix(context->second,
                        std::u32string_view(t).substr(place.start + needle.size(), kContextChars));
      if (score > best_score) {
        best_score = score;
        best_count = 1;
        chosen = place;
      } else if (score == best_score) {
        ++best_count;
      }
    }
    if (best_count != 1) return std::string("ambiguous");
  }
  const MigrationSection& section = target.sections[chosen.section];
  auto cfi = chapter_range_cfi(*section.chapter, section.cfi_prefix, chosen.start,
                               chosen.start + needle.size());
  if (!cfi) return std::string("not_found");
  MigrationAnchorMatch match;
  match.cfi_range = std::move(*cfi);
  match.href = section.path;
  match.text = to_utf8(needle);
  match.chapter_label = section.chapter_label;
  match.section_index = chosen.section;
  return match;
}

}  // namespace bq::note_migration
