// The structured push set: bookmarks, highlights, finished translation
// blocks, read-aloud progress, folders, folder memberships and tags whose
// rows are pending. Before each structured push the queue rows of these
// types are tidied, the next records are loaded and both the entity rows and
// their queue rows are marked running.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"

namespace bq::sync::local_state {

struct StructuredPushBatch {
  std::string device_uuid;
  std::vector<domain::CloudBookmarkEntry> bookmarks;
  std::vector<domain::CloudHighlightEntry> highlights;
  std::vector<domain::CloudTranslationBlockEntry> translation_blocks;
  std::vector<domain::CloudBookTtsProgressEntry> tts_progress;
  std::vector<domain::CloudBookFolderEntry> folders;
  std::vector<domain::CloudBookFolderMembershipEntry> folder_memberships;
  std::vector<domain::CloudBookTagEntry> tags;
};

struct StructuredEntityTable {
  std::string_view table;
  std::string_view key_column;
};

// Fails with "unsupported structured sync entity type" for other types.
Result<StructuredEntityTable> structured_entity_table(std::string_view entity_type);
// A condition on `cloud_sync_queue` that holds for the queue rows of the
// entity named by `placeholder`, in every key form the type accepts.
Result<std::string> structured_queue_match_clause(std::string_view entity_type,
                                                  std::string_view placeholder);

// Up to `limit` (1 to 100) records of each type, oldest change first.
Result<StructuredPushBatch> load_structured_push_batch(db::Connection& conn, int64_t limit);
Result<StructuredPushBatch> load_structured_push_batch(db::Connection& conn, int64_t limit,
                                                       int64_t now);
Result<std::vector<domain::CloudBookTagEntry>> load_pending_book_tags(db::Connection& conn,
                                                                      std::string_view device_uuid,
                                                                      int64_t limit, int64_t now);

Status mark_structured_batch_running(db::Connection& conn, const StructuredPushBatch& batch,
                                     int64_t now);
Status mark_structured_entity_running(db::Connection& conn, std::string_view entity_type,
                                      std::string_view entity_key);
// The entity's due upsert rows become running, blocked ones included.
Status claim_structured_queue_items(db::Connection& conn, std::string_view entity_type,
                                    std::string_view entity_key, int64_t now);

// Called only while no run of this device can be live (its run lock held, no
// push begun): the structured records and upload rows still marked running
// were claimed by a run that died before it recorded their outcome. They are
// due again at once, so the next push sends them instead of leaving them
// running for good. Returns how many records were released.
Result<int64_t> release_dead_run_structured_claims(db::Connection& conn, int64_t now);

}  // namespace bq::sync::local_state
