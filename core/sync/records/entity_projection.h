// The entity projection of the remote log: pure logic over change records,
// the same on every device for the same records. It checks a record's key
// against its scope and its link changes for form, derives the links a
// record implies (its book and its required parent), folds many versions
// of each entity into the one current record with its cover and links
// merged over all versions, and finds the records that travel with a
// commit or belong to a set of entities.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/documents.h"

namespace bq::sync::records {

// Object members in byte order of their keys at every depth, compact,
// shortest numbers. nlohmann::json keeps its members in a byte-ordered map,
// so writing it compactly gives that text.
std::string canonical_json_text(const nlohmann::json& value);
// The canonical text of the record as a JSON object, for breaking ties.
std::string change_record_canonical_text(const CloudFileBackedChangeRecord& record);

// Covers ordered by version, mode, source, then object (absent first).
bool cover_less(const CloudBookCover& a, const CloudBookCover& b);

// The entity type is one of the twenty, the record's scope is its scope,
// and the entity id is not blank and at most 512 bytes long.
bool record_key_fits_scope(const CloudFileBackedChangeRecord& record);
// Each link: a relation of 1 to 128 bytes, the record as source, the
// record's version, a target with a type of at most 128 and an id of at
// most 512 bytes (neither blank); strictly ascending by link key.
bool link_changes_are_valid(const CloudFileBackedChangeRecord& record);

// The links the record implies: "context.book" to its book, then the
// required parent that its kind names (a note block's note, a book file's
// book, a membership's folder, a message's thread).
std::vector<CloudFileBackedLinkChange> derived_link_changes(
    const CloudFileBackedChangeRecord& record);
// Its live links from itself, or its derived links when it carries none.
std::vector<EntityRelation> entity_live_relations(const CloudFileBackedChangeRecord& record);
// Its own key and the target of every link it carries (tombstones too), or
// of its derived links when it carries none.
std::set<CloudSyncEntityKey> entity_reach_keys(const CloudFileBackedChangeRecord& record);

using EntityProjection = std::map<CloudSyncEntityKey, CloudFileBackedChangeRecord>;

// What a deleted book that wins its projection carries of the covers of
// its live versions.
enum class DeletedBookCovers {
  // Nothing: its payload stays as it was sent.
  kDropped,
  // The greatest of them, in its payload, and a cover a deleted book
  // carries counts as one of a live version. A view kept as its winners
  // alone (this device's view of the log, folded into again at each load)
  // thus still gives a book kept past its deletion the cover that a live
  // version before the deletion carried, as a view of all the records does.
  kKept,
};

// One record per entity: the greatest version, a deletion at equal
// versions, then the greater canonical text (the first of equals stays).
// A live book carries the greatest cover of its live versions; every link
// seen in any version is kept, as a tombstone unless the winner has it live.
EntityProjection project_entity_relations(
    const std::vector<CloudFileBackedChangeRecord>& records,
    DeletedBookCovers deleted_covers = DeletedBookCovers::kDropped);
// The projection's records in key order.
std::vector<CloudFileBackedChangeRecord> projected_records(EntityProjection projection);

// Gives each batch record its derived links, with a tombstone for every
// link its previous version had and it no longer has.
void attach_link_changes(std::vector<CloudFileBackedChangeRecord>& batch,
                         const std::vector<CloudFileBackedChangeRecord>& previous);
// Appends to the batch the known records that its records require as
// parents, transitively; returns every required parent key met.
std::set<CloudSyncEntityKey> add_required_parents(
    std::vector<CloudFileBackedChangeRecord>& batch,
    const std::vector<CloudFileBackedChangeRecord>& known);
// The projected records that reach one of the keys, with their required
// parents, in key order.
std::vector<CloudFileBackedChangeRecord> select_records_reaching(
    const std::vector<CloudFileBackedChangeRecord>& records,
    const std::set<CloudSyncEntityKey>& keys);

}  // namespace bq::sync::records
