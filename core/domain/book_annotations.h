// The highlight and bookmark records of a book, as stored and as written:
// every key in field order, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::domain {

// Two fields, text and color, have no default beyond an empty string, so code that builds a
// highlight has to fill them itself, while style starts usable.
struct BookHighlight {
  std::string uuid;
  std::string book_uuid;
  // "reader", "kindle" or "translation".
  std::string source_type;
  std::optional<std::string> source_id;
  std::optional<std::string> locator_json;
  std::optional<std::string> cfi_range;
  std::string text;
  std::string color;
  // "highlight", "underline" or "wavy_underline"; the table column has the
  // same default.
  std::string style = "highlight";
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  // Presence is what counts: a stored 0 differs from an absent value, both in comparison and in
  // the written JSON.
  std::optional<int64_t> deleted_at;

  // Compares every member, the two timestamps and deleted_at included, so a copy with a later
  // updated_at is unequal.
  bool operator==(const BookHighlight&) const = default;
};
// The position in this list is the field's index, counted from 0, and the constants below depend
// on it. Inserting a field before style, for example, means raising kHighlightStyleField and
// kHighlightCreatedField together.
BQ_JSON_RECORD(BookHighlight, "BookHighlight", field("uuid", &BookHighlight::uuid),
               field("book_uuid", &BookHighlight::book_uuid),
               field("source_type", &BookHighlight::source_type),
               field("source_id", &BookHighlight::source_id, null_when_absent),
               field("locator_json", &BookHighlight::locator_json, null_when_absent),
               field("cfi_range", &BookHighlight::cfi_range, null_when_absent),
               field("text", &BookHighlight::text), field("color", &BookHighlight::color),
               field("style", &BookHighlight::style),
               field("href", &BookHighlight::href, null_when_absent),
               field("chapter_label", &BookHighlight::chapter_label, null_when_absent),
               field("created_at", &BookHighlight::created_at),
               field("updated_at", &BookHighlight::updated_at),
               field("deleted_at", &BookHighlight::deleted_at, null_when_absent))

// Field indexes of BookHighlight for records that write it in another order.
inline constexpr size_t kHighlightSourceField = 2;    // source_type
// Seven fields follow uuid up to and including color at index 7, which puts style at 8.
inline constexpr size_t kHighlightStyleField = 8;     // style
inline constexpr size_t kHighlightCreatedField = 11;  // created_at

// Unlike a highlight, whose cfi_range may be absent, a bookmark holds its cfi as a plain string,
// so it is written as a string even when empty.
struct BookBookmark {
  std::string uuid;
  std::string book_uuid;
  std::string cfi;
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
  std::optional<std::string> text_snapshot;
  // Optional, so that 0.0 stays distinct from no value.
  std::optional<double> percentage;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  // percentage is compared as a double: a NaN there makes a bookmark unequal to its own copy.
  bool operator==(const BookBookmark&) const = default;
};
BQ_JSON_RECORD(BookBookmark, "BookBookmark", field("uuid", &BookBookmark::uuid),
               field("book_uuid", &BookBookmark::book_uuid), field("cfi", &BookBookmark::cfi),
               field("href", &BookBookmark::href, null_when_absent),
               field("chapter_label", &BookBookmark::chapter_label, null_when_absent),
               field("text_snapshot", &BookBookmark::text_snapshot, null_when_absent),
               field("percentage", &BookBookmark::percentage, null_when_absent),
               field("created_at", &BookBookmark::created_at),
               field("updated_at", &BookBookmark::updated_at),
               field("deleted_at", &BookBookmark::deleted_at, null_when_absent))

}  // namespace bq::domain
