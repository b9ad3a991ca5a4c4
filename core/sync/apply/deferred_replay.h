// Replaying one parked remote record: its payload decoded as the record of
// its scope and kind, the checks the appliers do not make themselves, and
// the scope's applier run on it as a batch of one. Also the retry of parked
// records that a book import runs once the book is in the library.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/apply/pull_summaries.h"
#include "core/sync/records/catalog_records.h"

namespace bq::sync::apply {

// What an applied record changed. Only the part of the record's scope
// carries data: `changes` for account records, the scope's summary and
// `conflicts` for the others.
struct DeferredReplayChanges {
  std::vector<std::string> local_wins;
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  StructuredPullSummary structured;
  NotePullSummary notes;
  AskBookPullSummary ask_book;
  int64_t conflicts = 0;
};

// The record must keep waiting; nothing was counted as an attempt.
struct DeferredReplayStillWaiting {};

// Applied, still waiting, or failed with the error the row keeps.
using DeferredReplayOutcome =
    std::variant<DeferredReplayChanges, DeferredReplayStillWaiting, Error>;

// Runs inside the caller's transaction and writes only through the applier.
DeferredReplayOutcome replay_deferred_remote_record(db::Connection& conn,
                                                    const DueDeferredRecord& record, int64_t now);

// The parked catalog records that are due and read now with a safe book
// uuid (a build that could not read them set them aside), with their rows.
// The replay above leaves them waiting; the catalog page applies them and
// then removes their rows.
struct ParkedCatalogEntries {
  std::vector<records::CloudBookCatalogEntry> books;
  std::vector<records::CloudBookFileCatalogEntry> files;
  std::vector<std::string> row_uuids;
};
Result<ParkedCatalogEntries> readable_parked_catalog_records(db::Connection& conn, int64_t now);

// In a transaction of its own: retries the parked records and, when local
// copies won against replayed ones, asks for them to be published again.
Result<DeferredReplayResult> retry_deferred_after_book_import(db::Connection& conn, int64_t now);

}  // namespace bq::sync::apply
