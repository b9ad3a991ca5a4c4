/*
 * Each operation here wraps its work in one scope transaction, so records, parked rows, republish
 * intents and the pull position change together or not at all. Three templates hold the fixed
 * order of steps for page, single-book and delta operations; the public functions supply a lambda
 * with the part that differs by scope. The lambda's summary carries the local-newer keys on to the
 * republish step, which therefore comes after both the apply and the replay. Page and delta
 * operations go through the scope entries, while the single-book ones call the record appliers
 * directly.
 */
#include "core/sync/apply/scope_pages.h"

#include <algorithm>
#include <span>

#include "core/sync/apply/ask_book_applier.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/apply/note_records.h"
#include "core/sync/apply/profile_refresh.h"
#include "core/sync/apply/scope_apply_entries.h"
#include "core/sync/apply/scope_transaction.h"
#include "core/sync/apply/structured_records.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/pull_state.h"
#include "core/utils/text.h"

namespace bq::sync::apply {

namespace {

// These names are also part of stored keys: "notes" leads to "cloud.pull.notes.updated_at", the
// row the scope entry writes as its cursor. Changing one here without the other would leave the
// old row behind when a delta cursor replaces it.
constexpr std::string_view kNotes = "notes";
constexpr std::string_view kAskBook = "ask_book";
constexpr std::string_view kStructured = "structured";

// A text of spaces and tabs counts as blank, not just an empty one.
bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace

// Opens no transaction of its own; the delta operations call it inside theirs, so the new cursor
// and the removed watermark take effect together.
Status keep_delta_position(db::Connection& conn, std::string_view account_key,
                           std::string_view scope, const std::optional<std::string>& cursor,
                           int64_t now) {
  // A view into the caller's string, which has to outlive the save below. An absent cursor stays
  // absent and is not turned into an empty text.
  std::optional<std::string_view> position;
  if (cursor) position = *cursor;
  BQ_CHECK(local_state::save_provider_delta_cursor(conn, account_key, scope, position, now));
  auto drop = BQ_TRY(conn.prepare("DELETE FROM cloud_sync_state WHERE key = ?1"));
  drop.bind(1, "cloud.pull." + std::string(scope) + ".updated_at");
  // Deleting a row that is not there still succeeds, so a scope that never had a watermark needs
  // no special case.
  return drop.run();
}

// ---- Page operations ----

namespace {

// A page of one scope: the scope entry runs, then the keys of the records
// whose local version won are republished.
template <class ApplyScope>
auto apply_page(db::Connection& conn, std::string_view scope, int64_t now, ApplyScope apply_scope)
    -> decltype(apply_scope()) {
  using Summary = typename decltype(apply_scope())::value_type;
  // An error returned from this lambda undoes the page as a whole, including records that had
  // already been written.
  return run_scope_transaction(conn, [&]() -> Result<Summary> {
    Summary summary = BQ_TRY(apply_scope());
    // The keys already include those of replayed records, because the scope entry folds the retry
    // in before it returns.
    BQ_CHECK(
        local_state::record_remote_republish_intent(conn, scope, summary.local_newer_keys, now));
    return summary;
  });
}

}  // namespace

Result<NotePullSummary> apply_notes_page(db::Connection& conn,
                                         const domain::NotesScopeEntries& page, bool hold_watermark,
                                         int64_t now) {
  return apply_page(conn, kNotes, now, [&]() -> Result<NotePullSummary> {
    // Shares the transaction with the records, so if the apply below fails, what was set aside is
    // undone too.
    BQ_TRY(set_aside_unreadable_records(conn, page.unreadable, now));
    // The held watermark is passed on as the entry's held cursor; they are the same stored
    // position.
    return apply_notes_scope(conn, page.notes, page.note_blocks, hold_watermark, now);
  });
}

Result<AskBookPullSummary> apply_ask_book_page(db::Connection& conn,
                                               const domain::AskBookScopeEntries& page,
                                               bool hold_watermark, int64_t now) {
  return apply_page(conn, kAskBook, now, [&]() -> Result<AskBookPullSummary> {
    BQ_TRY(set_aside_unreadable_records(conn, page.unreadable, now));
    return apply_ask_book_scope(conn, page.threads, page.messages, hold_watermark, now);
  });
}

Result<StructuredPullSummary> apply_structured_page(db::Connection& conn,
                                                    const domain::StructuredScopeEntries& page,
                                                    bool hold_watermark, int64_t now) {
  // The scope entry takes the page whole, so there is no separate step before it as in the other
  // two scopes.
  return apply_page(conn, kStructured, now,
                    [&] { return apply_structured_scope(conn, page, hold_watermark, now); });
}

// ---- Targeted operations ----

namespace {

// One book's records of a scope: nothing for a blank book, else the records
// apply, the parked records they free are retried, and the keys of the
// records whose local version won are republished.
template <class ApplyRecords>
auto apply_book_records(db::Connection& conn, std::string_view book_uuid, std::string_view scope,
                        int64_t now, ApplyRecords apply_records) -> decltype(apply_records()) {
  using Summary = typename decltype(apply_records())::value_type;
  return run_scope_transaction(conn, [&]() -> Result<Summary> {
    // Leaves before the records, the replay and the republish step, so the transaction ends with
    // nothing written.
    if (blank(book_uuid)) return Summary{};
    Summary summary = BQ_TRY(apply_records());
    // The record appliers called by these lambdas do not replay parked records themselves, unlike
    // the scope entries, so it is done here. It has to come before the republish step, which needs
    // the keys it adds.
    BQ_CHECK(fold_deferred_retry(conn, summary, now));
    BQ_CHECK(
        local_state::record_remote_republish_intent(conn, scope, summary.local_newer_keys, now));
    return summary;
  });
}

}  // namespace

Result<NotePullSummary> apply_book_notes_records(db::Connection& conn, std::string_view book_uuid,
                                                 const domain::NotesScopeEntries& records,
                                                 int64_t now) {
  // Avoids the notes scope entry on purpose of the cursor: one book's latest time says nothing
  // about the others. Moving the scope to 300 for this book could pass over another book's change
  // at 200.
  return apply_book_records(conn, book_uuid, kNotes, now, [&]() -> Result<NotePullSummary> {
    BQ_TRY(set_aside_unreadable_records(conn, records.unreadable, now));
    NotePullSummary summary =
        BQ_TRY(apply_note_records(conn, records.notes, records.note_blocks, now));
    // Takes the place of the same step in the scope entry and needs the changed notes gathered
    // just above.
    BQ_CHECK(finish_notes_apply(conn, summary.changed_notes, now));
    return summary;
  });
}

Result<AskBookPullSummary> apply_book_ask_book_records(db::Connection& conn,
                                                       std::string_view book_uuid,
                                                       const domain::AskBookScopeEntries& records,
                                                       int64_t now) {
  return apply_book_records(conn, book_uuid, kAskBook, now, [&]() -> Result<AskBookPullSummary> {
    BQ_TRY(set_aside_unreadable_records(conn, records.unreadable, now));
    AskBookPullSummary summary =
        BQ_TRY(apply_ask_book_records(conn, records.threads, records.messages, now));
    // Runs before the replay in the shared template, so it sees the threads changed by this book's
    // records alone.
    BQ_CHECK(finish_ask_book_apply(conn, summary.changed_threads, now));
    return summary;
  });
}

Result<StructuredPullSummary> apply_book_structured_records(
    db::Connection& conn, std::string_view book_uuid, const domain::StructuredScopeEntries& records,
    int64_t now) {
  return apply_book_records(
      conn, book_uuid, kStructured, now, [&]() -> Result<StructuredPullSummary> {
        StructuredPullSummary summary = BQ_TRY(apply_structured_records(conn, records, now));
        // The books come from the summary, not from the book_uuid argument, so the refresh follows
        // what the records really touched.
        BQ_CHECK(deactivate_deleted_profile_evidence(conn, summary.highlight_book_uuids, now));
        return summary;
      });
}

// ---- Delta operations ----

namespace {

// A delta page of one scope: the scope entry runs with its cursor held (the
// delta listing records the position instead), the local-newer keys are
// republished for the account, and the listing's cursor is kept. A page
// without a delta listing moves the scope's own cursor and keeps none.
template <class Page, class ApplyScope>
auto apply_delta_page(db::Connection& conn, std::string_view account_key, std::string_view scope,
                      const Page& page, int64_t now, ApplyScope apply_scope)
    -> decltype(apply_scope(true)) {
  using Summary = typename decltype(apply_scope(true))::value_type;
  return run_scope_transaction(conn, [&]() -> Result<Summary> {
    // The flag is turned round: a page from a delta listing holds the cursor (true), and one
    // without a listing lets the entry move it (false).
    Summary summary = BQ_TRY(apply_scope(!page.no_delta_listing));
    // Unlike the page operations, this names the account the keys are to be republished for.
    BQ_CHECK(local_state::schedule_remote_republish_intent(conn, account_key, scope,
                                                           summary.local_newer_keys, now));
    // For a page without a listing, next_cursor is ignored: with "cursor-1" stored and "cursor-2"
    // in the page, "cursor-1" stays.
    if (!page.no_delta_listing) {
      BQ_CHECK(keep_delta_position(conn, account_key, scope, page.next_cursor, now));
    }
    return summary;
  });
}

}  // namespace

Result<NotePullSummary> apply_notes_delta_page(db::Connection& conn, std::string_view account_key,
                                               const NotesPullPage& page, int64_t now) {
  return apply_delta_page(
      conn, account_key, kNotes, page, now, [&](bool hold) -> Result<NotePullSummary> {
        // The hold flag plays no part here; unreadable records are set aside for both kinds of
        // delta page.
        BQ_TRY(set_aside_unreadable_records(conn, page.entries.unreadable, now));
        return apply_notes_scope(conn, page.entries.notes, page.entries.note_blocks, hold, now);
      });
}

Result<AskBookPullSummary> apply_ask_book_delta_page(db::Connection& conn,
                                                     std::string_view account_key,
                                                     const AskBookPullPage& page, int64_t now) {
  return apply_delta_page(
      conn, account_key, kAskBook, page, now, [&](bool hold) -> Result<AskBookPullSummary> {
        BQ_TRY(set_aside_unreadable_records(conn, page.entries.unreadable, now));
        return apply_ask_book_scope(conn, page.entries.threads, page.entries.messages, hold, now);
      });
}

Result<StructuredPullSummary> apply_structured_delta_page(db::Connection& conn,
                                                          std::string_view account_key,
                                                          const StructuredPullPage& page,
                                                          int64_t now) {
  // The template calls this with the hold flag it worked out from the page, so the scope code
  // never looks at no_delta_listing.
  return apply_delta_page(conn, account_key, kStructured, page, now, [&](bool hold) {
    return apply_structured_scope(conn, page.entries, hold, now);
  });
}

}  // namespace bq::sync::apply
