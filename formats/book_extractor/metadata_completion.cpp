/*
 * Derives format keys and titles from file names and undoes text whose UTF-8 bytes were read as
 * Latin-1 or windows-1252. The heart is mojibake_score, which rates how garbled a text looks:
 * repair_mojibake accepts a re-encoding only if it lowers the score, and titles are refused from
 * kGarbledTitleScore upwards. complete_metadata_defaults repairs the fields first and only then
 * judges the title, falling back to the import file name and next to the source path.
 */
#include "formats/book_extractor/metadata_completion.h"

#include "core/utils/extensions.h"
#include "formats/text/encoding.h"
#include "formats/text/unicode.h"

namespace bq::formats::book_extractor {
namespace {

// The last component when it is a normal name (not empty, "." or "..").
std::optional<std::string_view> last_normal_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string_view stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot at the start does not begin an extension, so ".epub" is its own stem;
  // "My_Book.part2.txt" loses only ".txt".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string> usable_file_title(std::string_view name) {
  auto stem = title_from_file_stem(name);
  if (!stem) return std::nullopt;
  auto repaired = repair_mojibake(*stem);
  // A file name can be garbled too, so it must pass the same threshold as the title it would
  // replace.
  if (repaired && mojibake_score(*repaired) < kGarbledTitleScore) return repaired;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> lowercase_extension(const std::filesystem::path& source_path,
                                               std::optional<std::string_view> import_file_name) {
  auto usable = [](std::string_view path) -> std::optional<std::string> {
    const auto ext = file_extension(path);
    if (!ext || !text::is_valid_utf8(*ext)) return std::nullopt;
    std::string normalized = normalize_file_extension(*ext);
    if (normalized.empty()) return std::nullopt;
    return normalized;
  };
  std::optional<std::string> key;
  if (import_file_name) key = usable(*import_file_name);
  if (!key) key = usable(source_path.string());
  // "partial" is tested after the choice, so an import name "b.epub.partial" gives nothing even
  // when the source path ends in ".epub".
  if (!key || *key == "partial") return std::nullopt;
  return key;
}

std::optional<std::string> title_from_file_stem(std::string_view path) {
  const auto name = last_normal_name(path);
  if (!name) return std::nullopt;
  const std::string_view stem = stem_of(*name);
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  return trimmed_or_none(stem);
}

std::uint64_t mojibake_score(std::string_view s) {
  std::uint64_t score = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const text::Utf8Step step = text::utf8_step(s, pos);
    pos += step.length;
    const char32_t c = step.value;
    if (c == 0xFFFD) {
      score += 16;
    } else if ((c <= 0x1F || (c >= 0x7F && c <= 0x9F)) && !(c >= 0x09 && c <= 0x0D) && c != 0x85) {
      score += 8;
    } else if (c == 0xC2 || c == 0xC3 || c == 0xE2 || c == 0xEF || c == 0xF0) {
      score += 3;
    } else if ((c >= 0xE4 && c <= 0xE9) || c == 0x153 || c == 0x161 || c == 0x178 || c == 0x17E ||
               c == 0x20AC || c == 0x2122) {
      score += 1;
    }
  }
  return score;
}

std::optional<std::string> repair_mojibake(std::string_view input) {
  std::string current(text::trim_unicode_whitespace(input));
  if (current.empty()) return std::nullopt;
  // A second round undoes text that was wrongly decoded twice.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t score = mojibake_score(current);
    if (score == 0) break;
    std::optional<std::string> candidates[2];
    {
      // Turns each code point back into one byte, which works only up to 0xFF. "CafÃ©" scores 3
      // and becomes the bytes of "Café", which scores 1 and is accepted; in the next round the
      // lone byte 0xE9 is not valid UTF-8, so the loop ends.
      std::string latin;
      bool fits = true;
      for (char32_t c : text::to_u32(current)) {
        if (c > 0xFF) {
          fits = false;
          break;
        }
        latin += static_cast<char>(c);
      }
      if (fits && text::is_valid_utf8(latin)) candidates[0] = std::move(latin);
    }
    if (auto cp1252 = text::encode_windows1252(current); cp1252 && text::is_valid_utf8(*cp1252)) {
      candidates[1] = std::move(*cp1252);
    }
    const std::string* best = nullptr;
    std::uint64_t best_score = 0;
    for (const auto& candidate : candidates) {
      if (!candidate || *candidate == current) continue;
      const std::uint64_t s = mojibake_score(*candidate);
      // On a tie the Latin-1 candidate, tried first, stays.
      if (best == nullptr || s < best_score) {
        best = &*candidate;
        best_score = s;
      }
    }
    // Without a strict gain the text is kept, which protects genuine accented text.
    if (best == nullptr || best_score >= score) break;
    current = *best;
  }
  return trimmed_or_none(current);
}

ExtractedBookMetadata complete_metadata_defaults(ExtractedBookMetadata metadata,
                                                 std::optional<std::string_view> import_file_name,
                                                 const std::filesystem::path& source_path) {
  for (std::optional<std::string>* field :
       {&metadata.title, &metadata.author, &metadata.publisher, &metadata.description}) {
    // A field holding only whitespace becomes absent here.
    if (*field) *field = repair_mojibake(**field);
  }
  if (metadata.title && mojibake_score(*metadata.title) >= kGarbledTitleScore) {
    std::optional<std::string> replacement;
    if (import_file_name) replacement = usable_file_title(*import_file_name);
    if (!replacement) {
      const std::string source = source_path.string();
      if (auto name = last_normal_name(source); name && text::is_valid_utf8(*name)) {
        replacement = usable_file_title(*name);
      }
    }
    // May be empty: a garbled title is dropped when neither file name is usable.
    metadata.title = std::move(replacement);
  }
  return metadata;
}

}  // namespace bq::formats::book_extractor
