// The host operations that write one pulled page of the notes, ask-book or
// structured scope into the library: each is one transaction around the
// scope's applier, the replay of parked records, the republication of what
// the local side won and the bookkeeping of the pull position.
//
// Page operations advance the scope's watermark (unless held); targeted
// operations apply one book's records and leave the pull position alone;
// delta operations keep the provider's delta cursor and, when the page came
// from a delta listing, drop the watermark, which the cursor replaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/sync_scope_entries.h"
#include "core/sync/apply/pull_summaries.h"
#include "core/utils/error.h"

namespace bq::sync::apply {

// A delta pull's page: the records, the provider position to keep, and
// whether the engine made it without a provider delta listing (the cursor
// is then the one it was given, or none).
template <class Entries>
struct DeltaPullPage {
  Entries entries;
  std::optional<std::string> next_cursor;
  bool no_delta_listing = false;
};
using NotesPullPage = DeltaPullPage<domain::NotesScopeEntries>;
using AskBookPullPage = DeltaPullPage<domain::AskBookScopeEntries>;
using StructuredPullPage = DeltaPullPage<domain::StructuredScopeEntries>;

Result<NotePullSummary> apply_notes_page(db::Connection& conn,
                                         const domain::NotesScopeEntries& page, bool hold_watermark,
                                         int64_t now);
Result<AskBookPullSummary> apply_ask_book_page(db::Connection& conn,
                                               const domain::AskBookScopeEntries& page,
                                               bool hold_watermark, int64_t now);
Result<StructuredPullSummary> apply_structured_page(db::Connection& conn,
                                                    const domain::StructuredScopeEntries& page,
                                                    bool hold_watermark, int64_t now);

// A blank book uuid applies nothing and replays nothing: an empty summary.
Result<NotePullSummary> apply_book_notes_records(db::Connection& conn, std::string_view book_uuid,
                                                 const domain::NotesScopeEntries& records,
                                                 int64_t now);
Result<AskBookPullSummary> apply_book_ask_book_records(db::Connection& conn,
                                                       std::string_view book_uuid,
                                                       const domain::AskBookScopeEntries& records,
                                                       int64_t now);
Result<StructuredPullSummary> apply_book_structured_records(
    db::Connection& conn, std::string_view book_uuid, const domain::StructuredScopeEntries& records,
    int64_t now);

Result<NotePullSummary> apply_notes_delta_page(db::Connection& conn, std::string_view account_key,
                                               const NotesPullPage& page, int64_t now);
Result<AskBookPullSummary> apply_ask_book_delta_page(db::Connection& conn,
                                                     std::string_view account_key,
                                                     const AskBookPullPage& page, int64_t now);
Result<StructuredPullSummary> apply_structured_delta_page(db::Connection& conn,
                                                          std::string_view account_key,
                                                          const StructuredPullPage& page,
                                                          int64_t now);

// Saves the page's cursor for the scope (a blank or absent one removes the
// row) and deletes the scope's watermark "cloud.pull.<scope>.updated_at".
Status keep_delta_position(db::Connection& conn, std::string_view account_key,
                           std::string_view scope, const std::optional<std::string>& cursor,
                           int64_t now);

}  // namespace bq::sync::apply
