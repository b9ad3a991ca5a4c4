// The records every text extractor fills, the locator JSON its chunks carry
// and the source snapshot shown as a chunk's preview.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bq::formats::book_extractor {

enum class BookTextFormat : std::uint8_t {
  kPlainText = 0,
  kMarkdown = 1,
  kEpub = 2,
  kFb2 = 3,
  kMobi = 4,
  kPdf = 5,
  kCbz = 6,
};

struct ExtractedTextChunk {
  std::string text;
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
  std::optional<std::string> source_snapshot;
  std::optional<std::string> locator_json;
  std::uint32_t section_index = 0;
  std::uint32_t chunk_index = 0;

  bool operator==(const ExtractedTextChunk&) const = default;
};

struct ExtractedBookText {
  // Whole milliseconds on the monotonic clock.
  std::uint64_t elapsed_ms = 0;
  std::string extractor;
  std::uint64_t searchable_chars = 0;
  BookTextFormat format = BookTextFormat::kPlainText;
  std::optional<std::string> text;
  std::vector<ExtractedTextChunk> chunks;
  std::vector<std::string> notes;
};

// Whole milliseconds on the monotonic clock since `start`; 0 for a start in
// the future.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

inline constexpr std::size_t kSnapshotChars = 360;

// Characters that are not Unicode whitespace.
std::uint64_t count_searchable_chars(std::string_view text);
// The text with whitespace collapsed, cut to its first 360 characters;
// nothing when empty.
std::optional<std::string> chunk_source_snapshot(std::string_view text);

inline constexpr std::size_t kChapterLabelChars = 240;

// The chapter label as a chunk carries it: its first 240 characters. Every
// chunk of a chapter holds its label, and its locator again, so that a
// heading of megabytes (a whole paragraph taken as the label of an untitled
// section) copied into each would take gigabytes.
std::string chunk_chapter_label(std::string_view label);
std::optional<std::string> chunk_chapter_label(const std::optional<std::string>& label);

struct LocatorExtra {
  std::string key;
  std::variant<std::string, std::int64_t> value;
};

// The chunk's locator as compact JSON with keys in ascending byte order:
// version, engine, target_kind "locator", href, indexes, label and snapshot
// (null when absent), and the format's further keys.
std::optional<std::string> chunk_locator_json(std::string_view engine,
                                              const ExtractedTextChunk& chunk,
                                              const std::vector<LocatorExtra>& extra);

}  // namespace bq::formats::book_extractor
