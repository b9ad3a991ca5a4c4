// The comparisons and conflict recorders of the structured kinds: whether a
// local snapshot and a pulled record say the same thing, and the open
// conflict row kept when they do not and neither side may simply win.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"

namespace bq::sync::apply {

// Fail with "parse local snapshot" / "serialize remote snapshot".
Result<bool> book_tag_matches_local_snapshot(std::string_view local_snapshot,
                                             const domain::CloudBookTagEntry& remote);

// Each keeps an open conflict for each pair of versions. The local snapshot is
// "{}" for a collision with another local entity. Tags and folders carry no
// book; the others take the book named in the remote record.
Status record_book_tag_conflict(db::Connection& conn, std::string_view entity_uuid,
                                std::string_view local_snapshot,
                                const domain::CloudBookTagEntry& remote, std::string_view policy,
                                int64_t now);
Status record_bookmark_conflict(db::Connection& conn, std::string_view entity_uuid,
                                std::string_view local_snapshot,
                                const domain::CloudBookmarkEntry& remote, std::string_view policy,
                                int64_t now);
Status record_highlight_conflict(db::Connection& conn, std::string_view entity_uuid,
                                 std::string_view local_snapshot,
                                 const domain::CloudHighlightEntry& remote, std::string_view policy,
                                 int64_t now);
Status record_translation_block_conflict(db::Connection& conn, std::string_view entity_uuid,
                                         std::string_view local_snapshot,
                                         const domain::CloudTranslationBlockEntry& remote,
                                         std::string_view policy, int64_t now);
Status record_book_folder_conflict(db::Connection& conn, std::string_view entity_uuid,
                                   std::string_view local_snapshot,
                                   const domain::CloudBookFolderEntry& remote,
                                   std::string_view policy, int64_t now);
Status record_folder_membership_conflict(db::Connection& conn, std::string_view entity_uuid,
                                         std::string_view local_snapshot,
                                         const domain::CloudBookFolderMembershipEntry& remote,
                                         std::string_view policy, int64_t now);

}  // namespace bq::sync::apply
