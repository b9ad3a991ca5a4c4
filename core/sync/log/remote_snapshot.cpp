/*
 * Turns a remote snapshot into digest-protected text and back, and keeps its derived members in
 * step with its records and heads. Reading goes from the envelope to the heads, then the own head,
 * and finally compares the stored records and known sets with a fresh derivation. The rebuild and
 * the reader share one projection setting and collect_head_references, so a state whose records or
 * heads changed needs a rebuild before it is written. Pending commits are folded through the same
 * projection.
 */
#include "core/sync/log/remote_snapshot.h"

#include <iterator>

#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/entity_projection.h"
#include "core/utils/sha256.h"

namespace bq::sync::log {

std::string remote_snapshot_to_json(const CloudFileBackedV3RemoteSnapshot& snapshot) {
  CloudFileBackedV3RemoteSnapshotEnvelope envelope;
  envelope.format = kRemoteSnapshotFormat;
  envelope.schema_version = records::kSchemaVersion;
  envelope.payload_json = json::write(snapshot);
  // The digest covers the exact payload text, so the payload must be filled in first.
  envelope.payload_sha256 = sha256_hex(envelope.payload_json);
  return json::write(envelope);
}

HeadReferences collect_head_references(
    const std::map<std::string, records::CloudFileBackedV3KnownHead>& known_heads) {
  HeadReferences refs;
  for (const auto& [writer, known] : known_heads) {
    for (const auto& [scope, entry] : known.head.scopes.entries) {
      // Sets drop repeats, so a transaction listed in the tails of two scopes or writers counts
      // once.
      for (const auto& ref : entry.tail) refs.transaction_ids.insert(ref.transaction_id);
      if (entry.checkpoint) refs.checkpoint_hashes.insert(entry.checkpoint->sha256);
    }
  }
  return refs;
}

// The view is folded into again at every load, so a deleted book keeps the
// cover of its earlier live versions for a version that may follow.
constexpr records::DeletedBookCovers kViewCovers = records::DeletedBookCovers::kKept;

void rebuild_entity_projection(CloudFileBackedV3RemoteSnapshot& state) {
  // The projection replaces its own input: n1 at 5, n1 at 9 and n0 become n0 and n1 at 9.
  state.records =
      records::projected_records(records::project_entity_relations(state.records, kViewCovers));
  HeadReferences refs = collect_head_references(state.known_heads);
  state.known_transaction_ids.assign(refs.transaction_ids.begin(), refs.transaction_ids.end());
  state.known_checkpoint_hashes.assign(refs.checkpoint_hashes.begin(),
                                       refs.checkpoint_hashes.end());
}

void fold_commit_into_projection(PendingProjection& pending,
                                 const records::CloudFileBackedV3KnownHead& head,
                                 std::vector<records::CloudFileBackedChangeRecord> commit_records) {
  // Erasing comes before the push; the other way round, the new head would match its own writer id
  // and be removed too.
  std::erase_if(pending.heads, [&](const records::CloudFileBackedV3KnownHead& known) {
    return known.head.writer_id == head.head.writer_id;
  });
  pending.heads.push_back(head);
  // Being appended last does not make a commit win: n1 at 7 folded in after n1 at 9 leaves the
  // version at 9.
  pending.records.insert(pending.records.end(), std::make_move_iterator(commit_records.begin()),
                         std::make_move_iterator(commit_records.end()));
  pending.records =
      records::projected_records(records::project_entity_relations(pending.records, kViewCovers));
}

Result<CloudFileBackedV3RemoteSnapshot> read_remote_snapshot(std::string_view text,
                                                             std::string_view local_writer_id) {
  const auto envelope = BQ_TRY(json::read_text<CloudFileBackedV3RemoteSnapshotEnvelope>(text));
  // The digest is compared as text, so the same digest in upper case is refused.
  if (envelope.format != kRemoteSnapshotFormat ||
      envelope.schema_version != records::kSchemaVersion ||
      sha256_hex(envelope.payload_json) != envelope.payload_sha256) {
    return fail("invalid v3 remote snapshot envelope");
  }
  auto snapshot = BQ_TRY(json::read_text<CloudFileBackedV3RemoteSnapshot>(envelope.payload_json));
  if (!snapshot.loaded || snapshot.remote_head_count != snapshot.known_heads.size()) {
    return fail("invalid v3 remote snapshot state");
  }
  // As sets, the stored lists are compared without regard to order or repeats.
  const std::set<std::string> known_ids(snapshot.known_transaction_ids.begin(),
                                        snapshot.known_transaction_ids.end());
  const std::set<std::string> known_hashes(snapshot.known_checkpoint_hashes.begin(),
                                           snapshot.known_checkpoint_hashes.end());
  for (const auto& [writer, known] : snapshot.known_heads) {
    BQ_CHECK(validate_writer_head(known.head, writer));
    bool ok = known.metadata.path == log::head_path(writer);
    for (const auto& [scope, entry] : known.head.scopes.entries) {
      // Catches references missing from the known sets. The reverse, a known id that no head
      // references, fails in the materialization check below.
      for (const auto& ref : entry.tail) ok = ok && known_ids.count(ref.transaction_id);
      if (entry.checkpoint) ok = ok && known_hashes.count(entry.checkpoint->sha256);
    }
    if (!ok) return fail("invalid v3 remote snapshot references");
  }
  if (snapshot.own_head) {
    auto it = snapshot.known_heads.find(std::string(local_writer_id));
    // The end test stands before the comparison because that dereferences `it`.
    if (snapshot.own_head->head.writer_id != local_writer_id || it == snapshot.known_heads.end() ||
        !json::equal(it->second, *snapshot.own_head)) {
      return fail("invalid v3 remote snapshot own head");
    }
  }
  const auto projected = records::project_entity_relations(snapshot.records, kViewCovers);
  // Equal sizes are required first, since the loop advances `record` without testing it against
  // the end. Records stored as n1, n0 fail at the first step, where the projection has n0.
  bool materialized = projected.size() == snapshot.records.size();
  auto record = snapshot.records.begin();
  for (auto it = projected.begin(); materialized && it != projected.end(); ++it, ++record) {
    materialized = json::equal(it->second, *record) && records::record_key_fits_scope(*record) &&
                   records::link_changes_are_valid(*record);
  }
  const HeadReferences refs = collect_head_references(snapshot.known_heads);
  materialized =
      materialized && known_ids == refs.transaction_ids && known_hashes == refs.checkpoint_hashes;
  if (!materialized) return fail("invalid v3 remote snapshot materialization");
  return snapshot;
}

}  // namespace bq::sync::log
