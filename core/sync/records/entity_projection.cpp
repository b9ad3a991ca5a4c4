/*
 * Reduces any number of change records to one winner per entity key and works out how entities
 * link to each other. Links come from a record's own list or, when that is empty, are derived from
 * its book and payload. project_entity_relations does the merging, and the two graph walks,
 * add_required_parents and select_records_reaching, run on its result to pull in parents. Links
 * that no longer hold are kept as tombstones instead of vanishing, so a removal travels with the
 * record. attach_link_changes prepares outgoing records by comparing them with earlier ones, while
 * the validity checks look at a single record alone.
 */
#include "core/sync/records/entity_projection.h"

#include <array>
#include <deque>
#include <tuple>
#include <utility>

#include "core/json/text_format.h"
#include "core/sync/records/entity_codecs.h"
#include "core/utils/text.h"

namespace bq::sync::records {
namespace {

// Limits are compared with std::string::size(), so they count bytes, and an id with multi-byte
// characters reaches them sooner.
constexpr size_t kMaxEntityIdBytes = 512;
constexpr size_t kMaxRelationBytes = 128;
constexpr size_t kMaxTargetTypeBytes = 128;

struct TypeScope {
  std::string_view entity_type;
  CloudSyncScope scope;
};
// Each type belongs to exactly one scope. Keep the array size equal to the number of rows: a
// larger size would add zeroed rows whose empty type matches an empty entity_type.
constexpr std::array<TypeScope, 20> kTypeScopes{{
    {"setting", CloudSyncScope::Account},
    {"user_font", CloudSyncScope::Account},
    {"user_account", CloudSyncScope::Account},
    {"cloud_device", CloudSyncScope::Account},
    {"user_ai_profile", CloudSyncScope::Account},
    {"reading_position", CloudSyncScope::Account},
    {"reading_session_slice", CloudSyncScope::Account},
    {"book", CloudSyncScope::Catalog},
    {"book_file", CloudSyncScope::Catalog},
    {"bookmark", CloudSyncScope::Structured},
    {"book_tag", CloudSyncScope::Structured},
    {"highlight", CloudSyncScope::Structured},
    {"book_folder", CloudSyncScope::Structured},
    {"translation_block", CloudSyncScope::Structured},
    {"book_tts_progress", CloudSyncScope::Structured},
    {"book_folder_membership", CloudSyncScope::Structured},
    {"note", CloudSyncScope::Notes},
    {"note_block", CloudSyncScope::Notes},
    {"ask_book_thread", CloudSyncScope::AskBook},
    {"ask_book_message", CloudSyncScope::AskBook},
}};

// The parent a payload member names, by entity type.
struct PayloadParent {
  std::string_view entity_type;
  std::string_view member;
  std::string_view relation;
  std::string_view parent_type;
};
// Adding a row here is enough for derived_link_changes to emit a required parent for that type, as
// long as the payload member holds the parent's id as a string.
constexpr std::array<PayloadParent, 3> kPayloadParents{{
    {"note_block", "note_uuid", "required_parent.note", "note"},
    {"book_folder_membership", "folder_uuid", "required_parent.folder", "book_folder"},
    {"ask_book_message", "thread_uuid", "required_parent.ask_thread", "ask_book_thread"},
}};

using LinkKey =
    std::tuple<std::string, CloudFileBackedRelationKind, CloudSyncEntityKey, CloudSyncEntityKey>;

// Identity of a link. Version and tombstone are left out, so a live link and its later removal
// share one key and overwrite each other in the maps below.
LinkKey link_key(const CloudFileBackedLinkChange& link) {
  return {link.relation, link.kind, link.source, link.target};
}

CloudFileBackedLinkChange link_from_key(const LinkKey& key, int64_t version, bool tombstone) {
  return {std::get<0>(key), std::get<1>(key), std::get<2>(key),
          std::get<3>(key), version,          tombstone};
}

// The links that stand for the record: those it carries, or its derived ones.
std::vector<CloudFileBackedLinkChange> own_or_derived_links(
    const CloudFileBackedChangeRecord& record) {
  // A non-empty list is taken whole; the payload is then not consulted, even if it names another
  // parent.
  if (!record.link_changes.empty()) return record.link_changes;
  return derived_link_changes(record);
}

std::optional<CloudBookCover> payload_cover(const CloudFileBackedChangeRecord& record) {
  const nlohmann::json& payload = record.payload.value;
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find("cover");
  if (it == payload.end()) return std::nullopt;
  // Two layers of emptiness: the outer one means the member could not be read, the inner one that
  // it was read but holds no cover. Both end up as no cover.
  auto cover = json::read_value<std::optional<CloudBookCover>>(*it);
  if (!cover) return std::nullopt;
  return *cover;
}

}  // namespace

// Orders covers by version first, then mode, source and object. A cover without an object sorts
// below one with an object when the earlier fields tie, yet version 3 without an object still
// beats version 2 with one.
bool cover_less(const CloudBookCover& a, const CloudBookCover& b) {
  const auto object_key = [](const std::optional<CloudCoverObject>& o) {
    return o ? std::make_tuple(true, o->sha256, o->mime, o->size_bytes, o->cloud_path)
             : std::make_tuple(false, std::string(), std::string(), int64_t{0}, std::string());
  };
  return std::make_tuple(a.version, static_cast<int>(a.mode), a.source, object_key(a.object)) <
         std::make_tuple(b.version, static_cast<int>(b.mode), b.source, object_key(b.object));
}

std::string canonical_json_text(const nlohmann::json& value) { return json::write_json(value); }

// Writes the record, parses it back and writes it again, so that texts can be compared without
// regard to member order, which nlohmann::json sorts. Unparsable text gives an empty string, which
// loses the tie-break in project_entity_relations to any other text.
std::string change_record_canonical_text(const CloudFileBackedChangeRecord& record) {
  std::string text;
  append_change_record(text, record);
  auto value = json::parse(text);
  return value ? canonical_json_text(*value) : std::string();
}

// Accepts a key only if its type is listed and sent under that type's scope: a "note" under
// Catalog fails, as does an unknown type. The id must hold something besides whitespace, but its
// length is measured untrimmed.
bool record_key_fits_scope(const CloudFileBackedChangeRecord& record) {
  for (const TypeScope& type : kTypeScopes) {
    if (type.entity_type != record.entity_type) continue;
    return type.scope == record.scope && !trim_unicode_whitespace(record.entity_uuid).empty() &&
           record.entity_uuid.size() <= kMaxEntityIdBytes;
  }
  return false;
}

// An empty list is valid. Otherwise each link must start at this record and carry the record's own
// change time, so a link can't claim to be newer or older than its record.
bool link_changes_are_valid(const CloudFileBackedChangeRecord& record) {
  const CloudSyncEntityKey own = record.key();
  const int64_t version = change_time(record);
  const CloudFileBackedLinkChange* previous = nullptr;
  for (const CloudFileBackedLinkChange& link : record.link_changes) {
    if (link.relation.empty() || link.relation.size() > kMaxRelationBytes) return false;
    if (link.source != own || link.version != version) return false;
    const auto& target = link.target;
    if (trim_unicode_whitespace(target.entity_type).empty() ||
        target.entity_type.size() > kMaxTargetTypeBytes) {
      return false;
    }
    if (trim_unicode_whitespace(target.entity_uuid).empty() ||
        target.entity_uuid.size() > kMaxEntityIdBytes) {
      return false;
    }
    // Strictly ascending keys rule out duplicates as well as disorder, including one link listed
    // both live and as a tombstone. The std::map loops that build link_changes produce this order.
    if (previous && !(link_key(*previous) < link_key(link))) return false;
    previous = &link;
  }
  return true;
}

std::vector<CloudFileBackedLinkChange> derived_link_changes(
    const CloudFileBackedChangeRecord& record) {
  std::vector<CloudFileBackedLinkChange> links;
  const CloudSyncEntityKey own = record.key();
  const int64_t version = change_time(record);
  // Derived links share the record's fate: once it is deleted, they all come out as tombstones.
  const bool tombstone = record.deleted_at.has_value();
  const auto add = [&](std::string_view relation, CloudFileBackedRelationKind kind,
                       CloudSyncEntityKey target) {
    links.push_back({std::string(relation), kind, own, std::move(target), version, tombstone});
  };
  if (record.book_uuid) {
    // A context route makes the record reachable from its book, but the parent walks skip it, so
    // selecting a note does not drag its book along.
    add("context.book", CloudFileBackedRelationKind::ContextRoute, {"book", *record.book_uuid});
  }
  // A book file takes its parent from book_uuid, not from the payload, and so gets two links to
  // the same book: one context route and one required parent.
  if (record.entity_type == "book_file") {
    if (record.book_uuid) {
      add("required_parent.book", CloudFileBackedRelationKind::RequiredParent,
          {"book", *record.book_uuid});
    }
    return links;
  }
  const nlohmann::json& payload = record.payload.value;
  if (!payload.is_object()) return links;
  for (const PayloadParent& parent : kPayloadParents) {
    if (record.entity_type != parent.entity_type) continue;
    const auto it = payload.find(std::string(parent.member));
    // A missing or non-string member, such as null, adds no parent link; the context link above
    // still stands.
    if (it != payload.end() && it->is_string()) {
      add(parent.relation, CloudFileBackedRelationKind::RequiredParent,
          {std::string(parent.parent_type), it->get<std::string>()});
    }
  }
  return links;
}

std::vector<EntityRelation> entity_live_relations(const CloudFileBackedChangeRecord& record) {
  std::vector<EntityRelation> relations;
  const CloudSyncEntityKey own = record.key();
  if (record.link_changes.empty()) {
    for (const auto& link : derived_link_changes(record)) {
      relations.push_back({link.source, link.target, link.kind});
    }
    return relations;
  }
  for (const auto& link : record.link_changes) {
    if (!link.tombstone && link.source == own) relations.push_back({own, link.target, link.kind});
  }
  return relations;
}

// Tombstoned targets count too, so a record that was deleted or moved away is still found through
// its former parent.
std::set<CloudSyncEntityKey> entity_reach_keys(const CloudFileBackedChangeRecord& record) {
  std::set<CloudSyncEntityKey> keys{record.key()};
  for (const auto& link : own_or_derived_links(record)) keys.insert(link.target);
  return keys;
}

// Merges records by key. The winning record, its cover and its links are chosen separately, so the
// result can mix data from several inputs and need not equal any one of them.
EntityProjection project_entity_relations(const std::vector<CloudFileBackedChangeRecord>& records,
                                          DeletedBookCovers deleted_covers) {
  const bool keep_deleted = deleted_covers == DeletedBookCovers::kKept;
  EntityProjection winners;
  std::map<CloudSyncEntityKey, CloudBookCover> covers;
  std::map<CloudSyncEntityKey, std::set<LinkKey>> seen_links;
  for (const CloudFileBackedChangeRecord& record : records) {
    const CloudSyncEntityKey key = record.key();
    // A deletion as sent holds its cover scrubbed, which reads as none.
    if (record.entity_type == "book" && (!record.deleted_at || keep_deleted)) {
      if (auto cover = payload_cover(record)) {
        // The stored cover stays only when it is strictly greater.
        auto [it, inserted] = covers.try_emplace(key, *cover);
        if (!inserted && !cover_less(*cover, it->second)) it->second = std::move(*cover);
      }
    }
    auto& seen = seen_links[key];
    // Links of losing records are collected as well; without them, a parent dropped by a newer
    // record would leave no tombstone.
    for (const auto& link : own_or_derived_links(record)) seen.insert(link_key(link));

    auto it = winners.find(key);
    if (it == winners.end()) {
      winners.emplace(key, record);
      continue;
    }
    const CloudFileBackedChangeRecord& kept = it->second;
    const int64_t version = change_time(record);
    const int64_t kept_version = change_time(kept);
    // The later change time wins; on a tie a deletion beats a live record; after that the greater
    // canonical text wins, so input order doesn't decide between differing texts. A live record at
    // 7 beats a deletion at 5, but at 5 against 5 the deletion stays.
    bool replace = false;
    if (version != kept_version) {
      replace = version > kept_version;
    } else if (record.deleted_at.has_value() != kept.deleted_at.has_value()) {
      replace = record.deleted_at.has_value();
    } else {
      replace = change_record_canonical_text(record) > change_record_canonical_text(kept);
    }
    if (replace) it->second = record;
  }

  for (auto& [key, winner] : winners) {
    const bool live = !winner.deleted_at;
    if ((live || keep_deleted) && winner.payload.value.is_object()) {
      // The greatest cover may come from a losing record. With one record at time 5 holding cover
      // version 4 and another at time 9 holding cover version 2, the record from 9 wins but
      // receives cover 4.
      if (const auto cover = covers.find(key); cover != covers.end()) {
        winner.payload.value["cover"] = json::parse(json::write(cover->second)).value();
      }
    }
    const int64_t version = change_time(winner);
    std::map<LinkKey, CloudFileBackedLinkChange> links;
    // Start with every link ever seen as a tombstone at the winner's time, then let a live winner
    // switch its current links back on. A deleted winner therefore keeps tombstones only.
    for (const LinkKey& link : seen_links[key]) links[link] = link_from_key(link, version, true);
    if (live) {
      for (const auto& link : own_or_derived_links(winner)) {
        if (!link.tombstone) links[link_key(link)] = link_from_key(link_key(link), version, false);
      }
    }
    winner.link_changes.clear();
    for (auto& [link, change] : links) winner.link_changes.push_back(std::move(change));
  }
  return winners;
}

// Takes the map by value so the records can be moved out; they come out in key order.
std::vector<CloudFileBackedChangeRecord> projected_records(EntityProjection projection) {
  std::vector<CloudFileBackedChangeRecord> out;
  out.reserve(projection.size());
  for (auto& [key, record] : projection) out.push_back(std::move(record));
  return out;
}

// Rebuilds each record's links, discarding any it arrived with. Earlier links become tombstones at
// the new change time, and links derived from the record then overwrite them. A membership moved
// from folder A to B thus carries A as a tombstone and B as live.
void attach_link_changes(std::vector<CloudFileBackedChangeRecord>& batch,
                         const std::vector<CloudFileBackedChangeRecord>& previous) {
  EntityProjection projection = project_entity_relations(previous);
  for (CloudFileBackedChangeRecord& record : batch) {
    const int64_t version = change_time(record);
    std::map<LinkKey, CloudFileBackedLinkChange> links;
    if (const auto it = projection.find(record.key()); it != projection.end()) {
      for (const auto& link : own_or_derived_links(it->second)) {
        links[link_key(link)] = link_from_key(link_key(link), version, true);
      }
    }
    for (auto& link : derived_link_changes(record)) links[link_key(link)] = std::move(link);
    record.link_changes.clear();
    for (auto& [key, change] : links) record.link_changes.push_back(std::move(change));
    // Store the result so that a later record in the batch with the same key builds on this one
    // instead of on the older state.
    projection[record.key()] = record;
  }
}

// Appends to the batch the parents its live records need, following parents of parents. The
// returned set names every required parent met, including those already in the batch and those not
// found in either list, so the caller can tell what is absent.
std::set<CloudSyncEntityKey> add_required_parents(
    std::vector<CloudFileBackedChangeRecord>& batch,
    const std::vector<CloudFileBackedChangeRecord>& known) {
  std::vector<CloudFileBackedChangeRecord> all = known;
  all.insert(all.end(), batch.begin(), batch.end());
  const EntityProjection projection = project_entity_relations(all);
  std::deque<CloudSyncEntityKey> queue;
  std::set<CloudSyncEntityKey> enqueued;
  for (const auto& record : batch) {
    queue.push_back(record.key());
    enqueued.insert(record.key());
  }
  std::set<CloudSyncEntityKey> required;
  while (!queue.empty()) {
    const CloudSyncEntityKey key = std::move(queue.front());
    queue.pop_front();
    const auto it = projection.find(key);
    // A deleted record needs no parents, so the walk stops here. A deleted parent may itself have
    // been appended, though.
    if (it == projection.end() || it->second.deleted_at) continue;
    for (const EntityRelation& relation : entity_live_relations(it->second)) {
      if (relation.kind != CloudFileBackedRelationKind::RequiredParent) continue;
      required.insert(relation.target);
      // Batch keys were entered at the start, so a parent already being sent isn't appended twice,
      // and cycles end.
      if (!enqueued.insert(relation.target).second) continue;
      if (const auto parent = projection.find(relation.target); parent != projection.end()) {
        batch.push_back(parent->second);
        queue.push_back(relation.target);
      }
    }
  }
  return required;
}

// First picks records that are, or link to, one of the keys, then adds the parents they require.
// Parents added in the second step don't bring in their other children. The output holds merged
// records in key order, one per entity.
std::vector<CloudFileBackedChangeRecord> select_records_reaching(
    const std::vector<CloudFileBackedChangeRecord>& records,
    const std::set<CloudSyncEntityKey>& keys) {
  const EntityProjection projection = project_entity_relations(records);
  std::set<CloudSyncEntityKey> selected;
  for (const auto& [key, record] : projection) {
    for (const CloudSyncEntityKey& reached : entity_reach_keys(record)) {
      if (keys.contains(reached)) {
        selected.insert(key);
        break;
      }
    }
  }
  std::deque<CloudSyncEntityKey> queue(selected.begin(), selected.end());
  while (!queue.empty()) {
    const CloudSyncEntityKey key = std::move(queue.front());
    queue.pop_front();
    for (const EntityRelation& relation : entity_live_relations(projection.at(key))) {
      if (relation.kind != CloudFileBackedRelationKind::RequiredParent) continue;
      // Only keys present in the projection enter the set, which is what lets the at() calls
      // succeed.
      if (projection.contains(relation.target) && selected.insert(relation.target).second) {
        queue.push_back(relation.target);
      }
    }
  }
  std::vector<CloudFileBackedChangeRecord> out;
  for (const CloudSyncEntityKey& key : selected) out.push_back(projection.at(key));
  return out;
}

}  // namespace bq::sync::records
