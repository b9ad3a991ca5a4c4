// The comparisons and conflict recorders of the pulled kinds: whether a
// local snapshot and a pulled record say the same thing, and the open
// conflict row kept when they do not and neither side may simply win.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"
#include "core/sync/local_state/conflicts.h"
#include "core/sync/records/entity_codecs.h"

namespace bq::sync::apply {

// Fail with "parse local snapshot" / "serialize remote snapshot".
Result<bool> book_tag_matches_local_snapshot(std::string_view local_snapshot,
                                             const domain::CloudBookTagEntry& remote);

// Keeps an open conflict for each pair of versions of the entity `remote`
// is a version of, under `policy`. The local snapshot is "{}" for a
// collision with another local entity. Tags and folders carry no book; the
// others take the book the remote record names (a note's, a note block's
// or a conversation's related book, which may be none).
template <records::SyncEntity Entry>
Status record_entry_conflict(db::Connection& conn, std::string_view entity_uuid,
                             std::string_view local_snapshot, const Entry& remote,
                             std::string_view policy, int64_t now) {
  std::optional<std::string> book;
  if constexpr (std::is_same_v<Entry, domain::CloudBookTagEntry> ||
                std::is_same_v<Entry, domain::CloudBookFolderEntry>) {
  } else if constexpr (requires { remote.related_book_uuid; }) {
    book = remote.related_book_uuid;
  } else {
    book = remote.book_uuid;
  }
  return local_state::record_open_conflict(
      conn, records::kEntityKind<Entry>.entity_type, entity_uuid, std::move(book),
      std::string(local_snapshot), records::entry_to_json(remote), policy, now);
}

}  // namespace bq::sync::apply
