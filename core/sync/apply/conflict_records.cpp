#include "core/sync/apply/conflict_records.h"

#include <optional>
#include <string>

#include "core/sync/apply/conflict_rule.h"
#include "core/sync/local_state/conflicts.h"
#include "core/sync/records/entity_codecs.h"

namespace bq::sync::apply {

namespace {

template <class Entry>
Result<bool> matches_local(std::string_view local_snapshot, const Entry& remote) {
  const nlohmann::json local =
      BQ_TRY(local_state::parse_snapshot_json(local_snapshot, "local snapshot"));
  return local_state::json_values_equal(local, records::entry_to_value(remote));
}

template <class Entry>
std::optional<std::string> book_named_by(const Entry& remote) {
  const nlohmann::json value = records::entry_to_value(remote);
  auto it = value.find("book_uuid");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->template get<std::string>();
}

template <class Entry>
Status record_conflict(db::Connection& conn, std::string_view entity_uuid,
                       std::string_view local_snapshot, const Entry& remote,
                       std::optional<std::string> book_uuid, std::string_view policy, int64_t now) {
  return local_state::record_open_conflict(
      conn, records::kEntityKind<Entry>.entity_type, entity_uuid, std::move(book_uuid),
      std::string(local_snapshot), records::entry_to_json(remote), policy, now);
}

}  // namespace

Result<bool> book_tag_matches_local_snapshot(std::string_view local_snapshot,
                                             const domain::CloudBookTagEntry& remote) {
  return matches_local(local_snapshot, remote);
}

Status record_book_tag_conflict(db::Connection& conn, std::string_view entity_uuid,
                                std::string_view local_snapshot,
                                const domain::CloudBookTagEntry& remote, std::string_view policy,
                                int64_t now) {
  return record_conflict(conn, entity_uuid, local_snapshot, remote, std::nullopt, policy, now);
}

Status record_bookmark_conflict(db::Connection& conn, std::string_view entity_uuid,
                                std::string_view local_snapshot,
                                const domain::CloudBookmarkEntry& remote, std::string_view policy,
                                int64_t now) {
  return record_conflict(conn, entity_uuid, local_snapshot, remote, book_named_by(remote), policy,
                         now);
}

Status record_highlight_conflict(db::Connection& conn, std::string_view entity_uuid,
                                 std::string_view local_snapshot,
                                 const domain::CloudHighlightEntry& remote, std::string_view policy,
                                 int64_t now) {
  return record_conflict(conn, entity_uuid, local_snapshot, remote, book_named_by(remote), policy,
                         now);
}

Status record_translation_block_conflict(db::Connection& conn, std::string_view entity_uuid,
                                         std::string_view local_snapshot,
                                         const domain::CloudTranslationBlockEntry& remote,
                                         std::string_view policy, int64_t now) {
  return record_conflict(conn, entity_uuid, local_snapshot, remote, book_named_by(remote), policy,
                         now);
}

Status record_book_folder_conflict(db::Connection& conn, std::string_view entity_uuid,
                                   std::string_view local_snapshot,
                                   const domain::CloudBookFolderEntry& remote,
                                   std::string_view policy, int64_t now) {
  return record_conflict(conn, entity_uuid, local_snapshot, remote, std::nullopt, policy, now);
}

Status record_folder_membership_conflict(db::Connection& conn, std::string_view entity_uuid,
                                         std::string_view local_snapshot,
                                         const domain::CloudBookFolderMembershipEntry& remote,
                                         std::string_view policy, int64_t now) {
  return record_conflict(conn, entity_uuid, local_snapshot, remote, book_named_by(remote), policy,
                         now);
}

}  // namespace bq::sync::apply
