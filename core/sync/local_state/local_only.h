// The local-only bookkeeping around library edits: the exclusion snapshot
// taken before an edit, the reconciliation after it, the move of a group
// rule on a rename, and the per-entity enqueue operations, which drop work
// for books kept off the cloud. Everything runs inside the caller's
// transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"

namespace bq::sync::local_state {

// (book uuid, whether the book was local-only when the snapshot was taken).
using ExclusionSnapshot = std::vector<std::pair<std::string, bool>>;

// Empty when no `local_book_group_rules` row has the kind.
Result<ExclusionSnapshot> local_group_rule_exclusions(db::Connection& conn,
                                                      std::string_view rule_kind,
                                                      std::span<const std::string> book_uuids);

// Brings every book whose local-only state differs from the snapshot into
// line: a book that became local-only loses its idle download buffer and
// its pending sync work; a book that rejoined loses its detached-entity
// records, has its catalogue record queued and is announced by intents.
// Returns the number of books whose state changed.
Result<int64_t> reconcile_book_inclusion(db::Connection& conn, const ExclusionSnapshot& snapshot,
                                         int64_t now);

// Kind "tag" or "author". When the values differ and a rule of the kind
// names either, snapshots every book carrying either value and moves a rule
// on the old value to the new one. Another kind fails with "group name expected".
Result<ExclusionSnapshot> move_local_book_group_rule(db::Connection& conn, std::string_view kind,
                                                     std::string_view old_value,
                                                     std::string_view new_value);

// Deletes the pending queue rows of every local-only book.
Status purge_excluded_book_queue_items(db::Connection& conn);

// The upsert family: each queues its entity for upload unless the book is
// local-only.
Status enqueue_book_tag_upsert(db::Connection& conn, std::string_view book_uuid,
                               std::string_view tag_uuid, int64_t now);
Status enqueue_highlight_upsert(db::Connection& conn, std::string_view book_uuid,
                                std::string_view highlight_uuid, int64_t now);
Status enqueue_translation_block_upsert(db::Connection& conn, std::string_view book_uuid,
                                        std::string_view block_uuid, int64_t now);
Status enqueue_reading_position_upsert(db::Connection& conn, std::string_view book_uuid,
                                       std::string_view device_uuid, int64_t now);
Status enqueue_book_tts_progress_upsert(db::Connection& conn, std::string_view book_uuid,
                                        int64_t now);
// Also gives a book file blocked by an oversized dependency another try.
Status enqueue_cloud_book_upsert(db::Connection& conn, std::string_view book_uuid, int64_t now);

}  // namespace bq::sync::local_state
