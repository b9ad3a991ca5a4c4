/*
 * Holds the helpers the extractors share for timing, counting characters, cutting previews and
 * labels, and writing a chunk's locator. Text is walked one UTF-8 step at a time, so limits are in
 * characters and a cut falls between two steps.
 */
#include "formats/book_extractor/extraction_records.h"

#include <nlohmann/json.hpp>

#include "formats/text/unicode.h"

namespace bq::formats::book_extractor {

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Checked before the cast, since a negative duration turned unsigned would become an enormous
  // number.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint64_t count_searchable_chars(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Step step = text::utf8_step(text, pos);
    pos += step.length;
    if (!text::is_unicode_whitespace(step.value)) ++count;
  }
  return count;
}

std::optional<std::string> chunk_source_snapshot(std::string_view text) {
  // Whitespace is collapsed before the cut, so runs of blanks do not use up the 360 characters.
  const std::string collapsed = text::collapse_unicode_whitespace(text);
  if (collapsed.empty()) return std::nullopt;
  std::size_t pos = 0;
  // Stops at whichever comes first, the end of the text or the limit; pos is then the byte length
  // to keep.
  for (std::size_t chars = 0; pos < collapsed.size() && chars < kSnapshotChars; ++chars) {
    pos += text::utf8_step(collapsed, pos).length;
  }
  return collapsed.substr(0, pos);
}

std::string chunk_chapter_label(std::string_view label) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < label.size() && chars < kChapterLabelChars; ++chars) {
    pos += text::utf8_step(label, pos).length;
  }
  return std::string(label.substr(0, pos));
}

std::optional<std::string> chunk_chapter_label(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  return chunk_chapter_label(std::string_view(*label));
}

std::optional<std::string> chunk_locator_json(std::string_view engine,
                                              const ExtractedTextChunk& chunk,
                                              const std::vector<LocatorExtra>& extra) {
  // This JSON type keeps object keys sorted, so the order of the assignments below does not show
  // in the output.
  nlohmann::json locator = nlohmann::json::object();
  locator["version"] = 1;
  locator["engine"] = engine;
  locator["target_kind"] = "locator";
  locator["href"] = chunk.href ? nlohmann::json(*chunk.href) : nlohmann::json();
  locator["section_index"] = chunk.section_index;
  locator["chunk_index"] = chunk.chunk_index;
  locator["chapter_label"] =
      chunk.chapter_label ? nlohmann::json(*chunk.chapter_label) : nlohmann::json();
  locator["source_snapshot"] =
      chunk.source_snapshot ? nlohmann::json(*chunk.source_snapshot) : nlohmann::json();
  // The extras are written last, so one that repeats a key above replaces its value.
  for (const LocatorExtra& e : extra) {
    std::visit([&](const auto& v) { locator[e.key] = v; }, e.value);
  }
  try {
    // An indent of -1 gives the compact form. Invalid UTF-8 is written as the replacement
    // character; the default handler would throw on it and the chunk would lose its locator.
    return locator.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace bq::formats::book_extractor
