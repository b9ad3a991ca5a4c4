/*
 * Converts a book excerpt payload between JSON text and its struct. Parsing goes field by field
 * and stops at the first one that is missing or has the wrong type, so the reading order decides
 * which error the caller sees. Null and absent mean the same on the way in, and an empty optional
 * is written as null on the way out, which lets written text be read back by the parser.
 */
#include "core/db/book_excerpt_payload.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace bq::db {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Error shape_error(std::string_view what) {
  return Error(std::string("invalid book excerpt payload: ") + std::string(what));
}

// Folds an absent key and an explicit null into nullptr. The result points into the given object,
// so it is usable only while that document lives unchanged.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// For required fields: null counts as missing, but an empty string is accepted. The output is
// written only on success.
Status read_text(const json& object, const char* key, std::string& out) {
  const json* value = member(object, key);
  if (!value) return fail(Error(std::string("missing field `") + key + "`"));
  if (!value->is_string()) return fail(shape_error(key));
  out = value->get<std::string>();
  return {};
}

// Leaves the output untouched when there is no value, so callers pass an empty optional. A value
// of another type is still an error, not treated as absent.
Status read_optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  const json* value = member(object, key);
  if (!value) return {};
  if (!value->is_string()) return fail(shape_error(key));
  out = value->get<std::string>();
  return {};
}

// Takes whole numbers only; 1.0 fails. The unsigned branch checks just the upper bound, so min
// must not be above zero and max must not be negative.
Result<int64_t> integer_value(const json& value, const char* key, int64_t min, int64_t max) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    // Compared before the cast, as a value above the signed range would turn negative:
    // 18446744073709551615 would become -1. With an int32 maximum, 3000000000 stops here.
    if (u > static_cast<uint64_t>(max)) return fail(shape_error(key));
    return static_cast<int64_t>(u);
  }
  if (!value.is_number_integer()) return fail(shape_error(key));
  const auto v = value.get<int64_t>();
  if (v < min || v > max) return fail(shape_error(key));
  return v;
}

Status read_optional_i64(const json& object, const char* key, std::optional<int64_t>& out) {
  const json* value = member(object, key);
  if (!value) return {};
  out = BQ_TRY(integer_value(*value, key, std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max()));
  return {};
}

// Turns an empty optional into JSON null, so the key stays in the output.
template <class T>
ordered_json nullable(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

Result<BookExcerptPayload> parse_book_excerpt_payload(std::string_view json_text) {
  // With exceptions off, a syntax error yields a discarded value, which has to be tested before
  // the document is read.
  const json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail(shape_error("not JSON"));
  if (!doc.is_object()) return fail(shape_error("not an object"));
  BookExcerptPayload p;
  const json* version = member(doc, "version");
  if (!version) return fail(Error("missing field `version`"));
  // The int32 bounds make the narrowing cast lossless.
  p.version = static_cast<int32_t>(
      BQ_TRY(integer_value(*version, "version", std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max())));
  BQ_CHECK(read_text(doc, "block_kind", p.block_kind));
  const json* ref = member(doc, "book_ref");
  if (!ref) return fail(Error("missing field `book_ref`"));
  // Checked first so that a string or array is reported as a bad book_ref, not as a missing
  // link_state.
  if (!ref->is_object()) return fail(shape_error("book_ref"));
  BQ_CHECK(read_text(*ref, "link_state", p.book_ref.link_state));
  BQ_CHECK(read_optional_text(*ref, "book_uuid", p.book_ref.book_uuid));
  BQ_CHECK(read_optional_text(*ref, "title_snapshot", p.book_ref.title_snapshot));
  BQ_CHECK(read_optional_text(*ref, "author_snapshot", p.book_ref.author_snapshot));
  BQ_CHECK(read_text(doc, "excerpt_text", p.excerpt_text));
  BQ_CHECK(read_optional_text(doc, "cfi_range", p.cfi_range));
  BQ_CHECK(read_optional_text(doc, "href", p.href));
  BQ_CHECK(read_optional_text(doc, "chapter_label", p.chapter_label));
  BQ_CHECK(read_optional_text(doc, "locator_label", p.locator_label));
  BQ_CHECK(read_optional_text(doc, "search_hint", p.search_hint));
  // Kept as an opaque string: its content is not parsed here, and a nested object in its place is
  // rejected.
  BQ_CHECK(read_optional_text(doc, "locator_json", p.locator_json));
  BQ_CHECK(read_optional_text(doc, "source_snapshot", p.source_snapshot));
  BQ_CHECK(read_optional_text(doc, "highlight_uuid", p.highlight_uuid));
  BQ_CHECK(read_optional_text(doc, "translation_block_uuid", p.translation_block_uuid));
  BQ_CHECK(read_optional_i64(doc, "translation_block_index", p.translation_block_index));
  BQ_CHECK(
      read_optional_i64(doc, "translation_text_start_offset", p.translation_text_start_offset));
  BQ_CHECK(read_optional_i64(doc, "translation_text_end_offset", p.translation_text_end_offset));
  BQ_CHECK(read_optional_text(doc, "line_color", p.line_color));
  BQ_CHECK(read_optional_text(doc, "source_role", p.source_role));
  return p;
}

Result<std::string> serialize_book_excerpt_payload(const BookExcerptPayload& p) {
  // The ordered type keeps insertion order, so the assignments below fix the key order of the
  // text; the plain json type would sort the keys.
  ordered_json ref = ordered_json::object();
  ref["link_state"] = p.book_ref.link_state;
  ref["book_uuid"] = nullable(p.book_ref.book_uuid);
  ref["title_snapshot"] = nullable(p.book_ref.title_snapshot);
  ref["author_snapshot"] = nullable(p.book_ref.author_snapshot);
  ordered_json out = ordered_json::object();
  out["version"] = p.version;
  out["block_kind"] = p.block_kind;
  out["book_ref"] = std::move(ref);
  out["excerpt_text"] = p.excerpt_text;
  out["cfi_range"] = nullable(p.cfi_range);
  out["href"] = nullable(p.href);
  out["chapter_label"] = nullable(p.chapter_label);
  out["locator_label"] = nullable(p.locator_label);
  out["search_hint"] = nullable(p.search_hint);
  out["locator_json"] = nullable(p.locator_json);
  out["source_snapshot"] = nullable(p.source_snapshot);
  out["highlight_uuid"] = nullable(p.highlight_uuid);
  out["translation_block_uuid"] = nullable(p.translation_block_uuid);
  out["translation_block_index"] = nullable(p.translation_block_index);
  out["translation_text_start_offset"] = nullable(p.translation_text_start_offset);
  out["translation_text_end_offset"] = nullable(p.translation_text_end_offset);
  out["line_color"] = nullable(p.line_color);
  out["source_role"] = nullable(p.source_role);
  try {
    // Compact output on one line, with non-ASCII text left as UTF-8. The strict handler throws on
    // invalid bytes instead of replacing or dropping them, so damaged text becomes an error and is
    // not silently altered.
    return out.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const ordered_json::exception& e) {
    // Only text that is not valid UTF-8 can get here.
    return fail(Error(std::string("serialize book excerpt payload: ") + e.what()));
  }
}

}  // namespace bq::db
