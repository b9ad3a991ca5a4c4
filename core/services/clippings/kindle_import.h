// Matched clippings written into the library: a plain excerpt becomes a
// reader highlight of the book, an excerpt with Kindle notes a rich note
// whose excerpt block quotes it. The ledger `kindle_import_items` records
// every clipping written, so that a later preview counts it as known and a
// later import rewrites the same note instead of adding another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/json/record.h"
#include "core/search/search_index_store.h"

namespace bq::clippings {

// The user's choice for one book of the preview, by its key.
struct KindleClippingsApplyDecision {
  std::string book_key;
  bool skip = false;
  std::optional<std::string> target_book_uuid;
};
BQ_JSON_RECORD(KindleClippingsApplyDecision, "KindleClippingsApplyDecision",
               field("book_key", &KindleClippingsApplyDecision::book_key),
               field("skip", &KindleClippingsApplyDecision::skip),
               field("target_book_uuid", &KindleClippingsApplyDecision::target_book_uuid,
                     null_when_absent))

struct KindleClippingsApplyResult {
  int64_t imported_books = 0;
  int64_t skipped_books = 0;
  int64_t created_notes = 0;
  int64_t updated_notes = 0;
  int64_t imported_excerpts = 0;
  int64_t attached_notes = 0;
  std::vector<std::string> affected_note_uuids;
};
BQ_JSON_RECORD(KindleClippingsApplyResult, "KindleClippingsApplyResult",
               field("imported_books", &KindleClippingsApplyResult::imported_books),
               field("skipped_books", &KindleClippingsApplyResult::skipped_books),
               field("created_notes", &KindleClippingsApplyResult::created_notes),
               field("updated_notes", &KindleClippingsApplyResult::updated_notes),
               field("imported_excerpts", &KindleClippingsApplyResult::imported_excerpts),
               field("attached_notes", &KindleClippingsApplyResult::attached_notes),
               field("affected_note_uuids", &KindleClippingsApplyResult::affected_note_uuids))

struct KindleImportOutcome {
  KindleClippingsApplyResult result;
  domain::CoreDomainChangeBatch changes;
};

// The change of one entity owned by one book (uuids trimmed).
domain::CoreOwnedEntityChange new_owned_entity_change(std::string_view entity_uuid,
                                                      std::string_view owner_book_uuid);

// Inside the caller's transaction: parses, groups and matches `text` afresh
// and writes every group the decisions let through. All or nothing is the
// caller's transaction's to give.
Result<KindleImportOutcome> import_kindle_clippings(
    db::Connection& conn, std::string_view raw_path, std::string_view text,
    const std::vector<KindleClippingsApplyDecision>& decisions, int64_t now);

// The import in one transaction; then, in a second one, the reading-profile
// evidence of the notes written; then their search documents. An index
// failure after the commits is logged and leaves the rebuild marker, since
// the import itself stands.
Result<KindleImportOutcome> run_kindle_clippings_import(
    db::Connection& conn, search::SearchIndexHandle& index, std::string_view raw_path,
    std::string_view text, int64_t now, const std::vector<KindleClippingsApplyDecision>& decisions);

}  // namespace bq::clippings
