/*
 * Turns a parked row back into a typed entry and runs it through the applier for its scope.
 * replay_deferred_remote_record chooses the path by scope and type and answers with changes, with
 * still waiting, or with an error. Catalog rows are only tested for readability on that path;
 * readable_parked_catalog_records collects those that can be read.
 * retry_deferred_after_book_import runs a whole retry in one transaction and records an intent for
 * the keys where the local side was newer.
 */
#include "core/sync/apply/deferred_replay.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/sync_scope_entries.h"
#include "core/sync/apply/ask_book_applier.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/apply/note_records.h"
#include "core/sync/apply/structured_records.h"
#include "core/sync/local_state/account_pull.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/upload_records.h"
#include "core/sync/records/catalog_records.h"
#include "core/sync/records/entity_codecs.h"

namespace bq::sync::apply {

namespace {

using namespace domain;

// A payload that does not read keeps the reason it was set aside with.
template <class T>
Result<T> decode(const DueDeferredRecord& record) {
  auto entry = records::entry_from_json<T>(record.payload_json);
  if (entry) return entry;
  // The wrapped message carries entity type and uuid, so it identifies the record even when read
  // apart from its row.
  return fail(fmt::format("invalid {} payload of {}: {}", record.entity_type, record.entity_uuid,
                          entry.error().display()));
}

// Account records: applied whatever the applier did; only the book check
// (or the setting verdict) keeps one waiting.
DeferredReplayOutcome account_outcome(db::Connection& conn,
                                      const local_state::AccountRecordSet& records, int64_t now) {
  auto applied = local_state::apply_remote_account_records(conn, records, now);
  if (!applied) return std::move(applied).error();
  DeferredReplayChanges changes;
  changes.local_wins.assign(applied->local_wins.begin(), applied->local_wins.end());
  changes.changes = std::move(applied->changes);
  return changes;
}

// T is deduced from the member pointer, so the decoder and the list that receives the entry cannot
// disagree.
template <class T>
DeferredReplayOutcome replay_account_with_book(
    db::Connection& conn, const DueDeferredRecord& record, int64_t now,
    std::vector<T> local_state::AccountRecordSet::*list) {
  auto entry = decode<T>(record);
  if (!entry) return std::move(entry).error();
  // The book is checked before applying because account_outcome has no way to report a missing
  // one. A failed query stays an error and is not taken for a missing book.
  auto exists = local_state::book_row_exists(conn, entry->book_uuid);
  if (!exists) return std::move(exists).error();
  if (!*exists) return DeferredReplayStillWaiting{};
  local_state::AccountRecordSet records;
  (records.*list).push_back(std::move(*entry));
  return account_outcome(conn, records, now);
}

DeferredReplayOutcome replay_setting(db::Connection& conn, const DueDeferredRecord& record,
                                     int64_t now) {
  auto entry = decode<CloudSettingEntry>(record);
  if (!entry) return std::move(entry).error();
  // An ignored setting ends as empty changes, which is neither an error nor a wait, and nothing is
  // written. An invalid one is reported as still waiting, so it is not applied either. Only an
  // accepted value reaches the applier.
  switch (db::validate_synced_setting_value(*entry)) {
    case db::SyncedSettingVerdict::kIgnore:
      return DeferredReplayChanges{};
    case db::SyncedSettingVerdict::kInvalid:
      return DeferredReplayStillWaiting{};
    case db::SyncedSettingVerdict::kAccept:
      break;
  }
  local_state::AccountRecordSet records;
  records.settings.push_back(std::move(*entry));
  return account_outcome(conn, records, now);
}

template <class T>
DeferredReplayOutcome replay_structured(db::Connection& conn, const DueDeferredRecord& record,
                                        int64_t now,
                                        std::vector<T> domain::StructuredScopeEntries::*list) {
  auto entry = decode<T>(record);
  if (!entry) return std::move(entry).error();
  // The set holds this one entry and nothing else, so whatever the summary reports concerns this
  // row.
  domain::StructuredScopeEntries records;
  (records.*list).push_back(std::move(*entry));
  auto summary = apply_structured_records(conn, records, now, RecordFailures::kFail);
  if (!summary) return std::move(summary).error();
  // The applier reports a missing book inside a successful summary. Without this test the row
  // would count as replayed although its record was not applied.
  if (!summary->missing_book_uuids.empty()) return DeferredReplayStillWaiting{};
  DeferredReplayChanges changes;
  // Keys and conflicts are copied out before the summary is moved into the changes; after the move
  // they could no longer be read from it.
  changes.local_wins = summary->local_newer_keys;
  changes.conflicts = summary->conflicts;
  changes.structured = std::move(*summary);
  return changes;
}

template <class T>
DeferredReplayOutcome replay_notes(db::Connection& conn, const DueDeferredRecord& record,
                                   int64_t now) {
  auto entry = decode<T>(record);
  if (!entry) return std::move(entry).error();
  std::vector<CloudNoteEntry> notes;
  std::vector<CloudNoteBlockEntry> blocks;
  // The branch has to be chosen at compile time, since a note cannot be pushed into the block list
  // or the other way round. The list that is not filled goes to the applier empty.
  if constexpr (std::is_same_v<T, CloudNoteEntry>) {
    notes.push_back(std::move(*entry));
  } else {
    blocks.push_back(std::move(*entry));
  }
  auto summary = apply_note_records(conn, notes, blocks, now);
  if (!summary) return std::move(summary).error();
  // A note can lack its book and a block can lack its note. With a single record passed in, a
  // count of 1 already means this one was skipped.
  if (!summary->missing_book_uuids.empty() || summary->skipped_missing_notes >= 1) {
    return DeferredReplayStillWaiting{};
  }
  DeferredReplayChanges changes;
  changes.local_wins = summary->local_newer_keys;
  changes.conflicts = summary->conflicts;
  changes.notes = std::move(*summary);
  return changes;
}

template <class T>
DeferredReplayOutcome replay_ask_book(db::Connection& conn, const DueDeferredRecord& record,
                                      int64_t now) {
  auto entry = decode<T>(record);
  if (!entry) return std::move(entry).error();
  std::vector<CloudAskBookThreadEntry> threads;
  std::vector<CloudAskBookMessageEntry> messages;
  // As with notes, T picks the list at compile time, and everything that is not a thread is
  // treated as a message.
  if constexpr (std::is_same_v<T, CloudAskBookThreadEntry>) {
    threads.push_back(std::move(*entry));
  } else {
    messages.push_back(std::move(*entry));
  }
  auto summary = apply_ask_book_records(conn, threads, messages, now);
  if (!summary) return std::move(summary).error();
  // Either sign means the record was left out: its book is missing, or a message came before its
  // thread. It stays parked instead of being reported as applied.
  if (!summary->missing_book_uuids.empty() || summary->skipped_missing_threads >= 1) {
    return DeferredReplayStillWaiting{};
  }
  DeferredReplayChanges changes;
  changes.local_wins = summary->local_newer_keys;
  changes.conflicts = summary->conflicts;
  changes.ask_book = std::move(*summary);
  return changes;
}

// A catalog record that reads, with a safe book uuid.
template <class T>
Result<T> readable_catalog_entry(const DueDeferredRecord& record) {
  // Decoding has to succeed before there is a book uuid to check. A failure in either step comes
  // back as an error, so callers see one kind of unreadable record.
  auto entry = BQ_TRY(decode<T>(record));
  BQ_CHECK(records::check_catalog_book_uuid(entry.book_uuid));
  return entry;
}

// A record that still does not read, or names an unsafe book uuid, keeps
// its reason. One that reads now (set aside by a build that could not read
// it) is not applied here: only the catalog page holds what the catalog
// applier needs, so it waits for the next page, which applies it.
template <class T>
DeferredReplayOutcome replay_catalog(const DueDeferredRecord& record) {
  auto entry = readable_catalog_entry<T>(record);
  if (!entry) return std::move(entry).error();
  return DeferredReplayStillWaiting{};
}

}  // namespace

DeferredReplayOutcome replay_deferred_remote_record(db::Connection& conn,
                                                    const DueDeferredRecord& record, int64_t now) {
  using Structured = domain::StructuredScopeEntries;
  using Account = local_state::AccountRecordSet;
  // These are views into the record, which the caller keeps alive for the whole call.
  const std::string_view scope = record.scope;
  const std::string_view type = record.entity_type;
  // Types are matched inside their scope only. A known scope with an unknown type falls through
  // the chain to the error at the end, just as an unknown scope does. A new entity type therefore
  // needs a branch here as well as a scope name that matches the one it is parked under.
  if (scope == "account") {
    if (type == "reading_position") {
      return replay_account_with_book(conn, record, now, &Account::reading_positions);
    }
    if (type == "setting") return replay_setting(conn, record, now);
    if (type == "reading_session_slice") {
      return replay_account_with_book(conn, record, now, &Account::reading_session_slices);
    }
  } else if (scope == "notes") {
    if (type == "note") return replay_notes<CloudNoteEntry>(conn, record, now);
    if (type == "note_block") return replay_notes<CloudNoteBlockEntry>(conn, record, now);
  } else if (scope == "ask_book") {
    if (type == "ask_book_thread") {
      return replay_ask_book<CloudAskBookThreadEntry>(conn, record, now);
    }
    if (type == "ask_book_message") {
      return replay_ask_book<CloudAskBookMessageEntry>(conn, record, now);
    }
  } else if (scope == "structured") {
    if (type == "bookmark") return replay_structured(conn, record, now, &Structured::bookmarks);
    if (type == "highlight") return replay_structured(conn, record, now, &Structured::highlights);
    if (type == "translation_block") {
      return replay_structured(conn, record, now, &Structured::translation_blocks);
    }
    if (type == "book_tts_progress") {
      return replay_structured(conn, record, now, &Structured::tts_progress);
    }
    if (type == "book_folder_membership") {
      return replay_structured(conn, record, now, &Structured::folder_memberships);
    }
    if (type == "book_tag") return replay_structured(conn, record, now, &Structured::tags);
    if (type == "book_folder") return replay_structured(conn, record, now, &Structured::folders);
  } else if (scope == "catalog") {
    // A catalog record is set aside when it did not read or names an unsafe
    // book uuid; its entity's next version in the log is pulled as any.
    if (type == "book") return replay_catalog<records::CloudBookCatalogEntry>(record);
    if (type == "book_file") return replay_catalog<records::CloudBookFileCatalogEntry>(record);
  }
  // A bookmark parked under notes, for example, ends here as "notes:bookmark". It is an error and
  // not a wait, because no arriving row would make it replayable.
  return Error(fmt::format("unsupported deferred cloud sync record {}:{}", scope, type));
}

Result<ParkedCatalogEntries> readable_parked_catalog_records(db::Connection& conn, int64_t now) {
  // The time test is the same as in select_due_deferred_records, but there is no check for a book
  // or parent and no limit. The columns must stay in the member order of DueDeferredRecord, which
  // is filled by position below.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT uuid, scope, entity_type, payload_json, entity_uuid "
      "FROM cloud_sync_deferred_remote_records WHERE scope = 'catalog' "
      "AND (last_error IS NULL OR next_attempt_at IS NULL OR next_attempt_at <= ?1) "
      "ORDER BY remote_version ASC, entity_type ASC, entity_uuid ASC"));
  stmt.bind(1, now);
  ParkedCatalogEntries out;
  while (BQ_TRY(stmt.step())) {
    const DueDeferredRecord row{BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.text(2)),
                                BQ_TRY(stmt.text(3)), BQ_TRY(stmt.text(4))};
    if (row.entity_type == "book") {
      auto entry = readable_catalog_entry<records::CloudBookCatalogEntry>(row);
      // A row that still does not read is passed over without touching its back-off or its stored
      // error, and it does not fail the rows after it.
      if (!entry) continue;
      out.books.push_back(std::move(*entry));
    } else if (row.entity_type == "book_file") {
      auto entry = readable_catalog_entry<records::CloudBookFileCatalogEntry>(row);
      if (!entry) continue;
      out.files.push_back(std::move(*entry));
    } else {
      continue;
    }
    // Reached only when the entry went into one of the lists. With a readable book, an unreadable
    // book and a readable file, the result has one book, one file and two row uuids. The uuids
    // follow the query order across both lists, so their positions do not match either list.
    out.row_uuids.push_back(row.uuid);
  }
  return out;
}

Result<DeferredReplayResult> retry_deferred_after_book_import(db::Connection& conn, int64_t now) {
  // Replayed rows and the intent below are committed together. Any error returns before the
  // commit, so the replay is not committed without the intent for its local wins.
  auto transaction = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  DeferredReplayResult result = BQ_TRY(retry_deferred_remote_records(conn, now));
  if (!result.local_newer_keys.empty()) {
    local_state::LocalChangeIntent intent;
    intent.reason = "remote_republish";
    // These are the four scopes whose records replay can apply; catalog is absent because replay
    // applies none of its rows.
    intent.scopes = {"account", "structured", "notes", "ask_book"};
    // The keys are copied, not moved, because the result is still returned to the caller with
    // them.
    intent.entity_keys = result.local_newer_keys;
    // The key is the same on every call, so intents from separate imports share it.
    intent.coalesce_key = "remote-republish:deferred";
    intent.requires_scan = false;
    intent.evidence_json = R"({"source":"deferred_remote_replay"})";
    intent.now = now;
    BQ_CHECK(local_state::record_local_change_intent(conn, std::move(intent)));
  }
  BQ_CHECK(transaction.commit());
  return result;
}

}  // namespace bq::sync::apply
