// The cached remote snapshot: a full load of an account's remote state kept
// in data.db so that the next run starts from it. The payload text is
// embedded in an envelope with its digest; the reader trusts a stored text
// only when the digest, every known head and the materialised records
// check out, and a rejected snapshot is simply loaded again remotely.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/sync/records/change_record.h"
#include "core/sync/records/references.h"
#include "core/sync/records/status.h"
#include "core/utils/error.h"

namespace bq::sync::log {

inline constexpr std::string_view kRemoteSnapshotFormat = "brindlequay.remote_snapshot.v3";

struct CloudFileBackedV3RemoteSnapshot {
  bool loaded = false;
  std::vector<records::CloudFileBackedChangeRecord> records;
  std::vector<std::string> known_transaction_ids;
  std::vector<std::string> known_checkpoint_hashes;
  std::optional<records::CloudFileBackedV3KnownHead> own_head;
  std::map<std::string, records::CloudFileBackedV3KnownHead> known_heads;
  uint64_t remote_head_count = 0;
  std::optional<records::CloudSyncRemoteOverview> overview;
};
BQ_JSON_RECORD(
    CloudFileBackedV3RemoteSnapshot, "CloudFileBackedV3RemoteSnapshot",
    field("loaded", &CloudFileBackedV3RemoteSnapshot::loaded, defaulted),
    field("records", &CloudFileBackedV3RemoteSnapshot::records, defaulted),
    field("known_transaction_ids", &CloudFileBackedV3RemoteSnapshot::known_transaction_ids,
          defaulted),
    field("known_checkpoint_hashes", &CloudFileBackedV3RemoteSnapshot::known_checkpoint_hashes,
          defaulted),
    field("own_head", &CloudFileBackedV3RemoteSnapshot::own_head, defaulted | null_when_absent),
    field("known_heads", &CloudFileBackedV3RemoteSnapshot::known_heads, defaulted),
    field("remote_head_count", &CloudFileBackedV3RemoteSnapshot::remote_head_count, defaulted),
    field("overview", &CloudFileBackedV3RemoteSnapshot::overview, defaulted | null_when_absent))

struct CloudFileBackedV3RemoteSnapshotEnvelope {
  std::string format;
  int64_t schema_version = 0;
  std::string payload_json;
  std::string payload_sha256;
};
BQ_JSON_RECORD(CloudFileBackedV3RemoteSnapshotEnvelope, "CloudFileBackedV3RemoteSnapshotEnvelope",
               field("format", &CloudFileBackedV3RemoteSnapshotEnvelope::format),
               field("schema_version", &CloudFileBackedV3RemoteSnapshotEnvelope::schema_version),
               field("payload_json", &CloudFileBackedV3RemoteSnapshotEnvelope::payload_json),
               field("payload_sha256", &CloudFileBackedV3RemoteSnapshotEnvelope::payload_sha256))

std::string remote_snapshot_to_json(const CloudFileBackedV3RemoteSnapshot& snapshot);
Result<CloudFileBackedV3RemoteSnapshot> read_remote_snapshot(std::string_view text,
                                                             std::string_view local_writer_id);

struct HeadReferences {
  std::set<std::string> transaction_ids;
  std::set<std::string> checkpoint_hashes;
};
// The transaction ids of every tail and the hashes of every checkpoint that
// the heads reference.
HeadReferences collect_head_references(
    const std::map<std::string, records::CloudFileBackedV3KnownHead>& known_heads);

// Brings the derived members of a remote state in line with its records and
// heads: the records become their entity projection in key order, and the
// two known sets become exactly what the known heads reference. The other
// members stay as they are, so the state then passes the reader's
// materialisation checks.
void rebuild_entity_projection(CloudFileBackedV3RemoteSnapshot& state);

// What the commits made while a pending projection is active add to the
// remote state: their records, as last projected, and the newest head of
// each writer that committed.
struct PendingProjection {
  std::vector<records::CloudFileBackedChangeRecord> records;
  std::vector<records::CloudFileBackedV3KnownHead> heads;
};

// Folds one commit in: its head replaces any earlier head of the same
// writer and goes to the end of the list, and the records become the
// entity projection of the earlier records followed by the commit's.
void fold_commit_into_projection(PendingProjection& pending,
                                 const records::CloudFileBackedV3KnownHead& head,
                                 std::vector<records::CloudFileBackedChangeRecord> commit_records);

}  // namespace bq::sync::log
