// A writer's stored log in a memory store, built document by document, for
// the repair tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine::testing {

namespace lt = log::testing;
using records::CloudFileBackedChangeRecord;
using records::CloudFileBackedV3CheckpointRef;
using records::CloudFileBackedV3TransactionRef;
using records::CloudFileBackedV3WriterHead;

// Builds the documents of a writer's log and stores them in memory. Transactions and checkpoints
// are made first, their references go into a head, and StoredLog writes all of them to one
// provider that its contexts share. A sequence number fixes the default note, so sequence 2 gives
// n2 with "text 2" both in its transaction and in a notes checkpoint that covers it. The digests
// are taken from the finished documents, so a changed document needs a new reference.
inline std::vector<CloudFileBackedChangeRecord> notes_of(int64_t sequence) {
  return {lt::note("n" + std::to_string(sequence), "text " + std::to_string(sequence))};
}

// A transaction of writer `writer`, epoch "e", with the given records.
inline records::CloudFileBackedV3FrozenTransaction transaction_at(
    int64_t sequence, std::vector<CloudFileBackedChangeRecord> records = {},
    std::string writer = "w", std::string epoch = "e") {
  // An empty list means the default note, so this helper cannot build a transaction without
  // records.
  if (records.empty()) records = notes_of(sequence);
  auto t = lt::transaction_of(std::move(records), sequence, "t" + std::to_string(sequence), writer);
  // Sequence 2 gives transaction t2 in commit c2. Both the commit id and the epoch must be set
  // before sealed(), whose result carries the reference to the finished transaction.
  t.commit_id = "c" + std::to_string(sequence);
  t.writer_epoch = std::move(epoch);
  return lt::sealed(std::move(t));
}

inline records::CloudFileBackedV3Checkpoint checkpoint_doc(CloudSyncScope scope, int64_t through,
                                                           int64_t created_at = 100,
                                                           std::string writer = "w") {
  records::CloudFileBackedV3Checkpoint k;
  k.format = records::kCheckpointFormat;
  k.schema_version = 3;
  k.writer_id = std::move(writer);
  k.writer_epoch = "e";
  k.scope = scope;
  k.through_sequence = through;
  k.created_at = created_at;
  if (scope == CloudSyncScope::Notes) {
    // Holds at most three notes: through = 2 gives n1 and n2, through = 5 gives n1 to n3, and
    // through = 0 gives none.
    for (int64_t s = 1; s <= std::min<int64_t>(through, 3); ++s) {
      k.records.push_back(notes_of(s).front());
    }
  } else {
    // Any other scope gets a single highlight named after the sequence, with its scope overwritten
    // to the one asked for.
    k.records.push_back(lt::highlight("h" + std::to_string(through), "b1"));
    k.records.back().scope = scope;
  }
  return k;
}

inline CloudFileBackedV3CheckpointRef checkpoint_ref_of(
    const records::CloudFileBackedV3Checkpoint& k) {
  // StoredLog::put encodes the same document in the same way, so the digest here matches the
  // object it stores.
  const std::string bytes = records::encode_checkpoint(k);
  auto described = log::describe_checkpoint(k, log::digest_of(bytes));
  if (!described) std::abort();
  return described->reference;
}

// The head of `writer` holding `refs` in their scopes' tails and, per
// scope, an optional checkpoint; digest refreshed.
inline CloudFileBackedV3WriterHead head_with(
    const std::vector<CloudFileBackedV3TransactionRef>& refs,
    const std::vector<std::pair<CloudSyncScope, CloudFileBackedV3CheckpointRef>>& checkpoints = {},
    int64_t generation = 1, std::vector<std::string> parents = {}) {
  auto head = lt::empty_head("w", "e");
  head.generation = generation;
  head.parent_generation_sha256s = std::move(parents);
  for (const auto& [scope, ref] : checkpoints) {
    auto& entry = head.scopes.entries[scope];
    entry.checkpoint = ref;
    // The maximum keeps a checkpoint from lowering either value. Checkpoints through 5 in one
    // scope and 3 in another leave next_sequence at 6.
    entry.watermark = std::max(entry.watermark, ref.through_sequence);
    head.next_sequence = std::max(head.next_sequence, ref.through_sequence + 1);
  }
  for (const auto& ref : refs) head = lt::with_tail(std::move(head), ref);
  // Comes last because the digest must match the finished head. A test that edits the head
  // afterwards has to refresh it again.
  records::refresh_writer_head_digest(head);
  return head;
}

// A memory store that honours conditional writes, and writers' documents
// put into it.
struct StoredLog {
  // Held by shared pointer, so copies of the log and the contexts made from it see the same
  // objects.
  std::shared_ptr<storage::MemoryStorageProvider> provider =
      std::make_shared<storage::MemoryStorageProvider>();

  // The returned reference is what head_with expects for a tail.
  CloudFileBackedV3TransactionRef put(const records::CloudFileBackedV3FrozenTransaction& t) {
    put_bytes(t.reference.path, records::encode_transaction(t.transaction));
    return t.reference;
  }
  CloudFileBackedV3CheckpointRef put(const records::CloudFileBackedV3Checkpoint& k) {
    const auto ref = checkpoint_ref_of(k);
    put_bytes(ref.path, records::encode_checkpoint(k));
    return ref;
  }
  void put_bytes(const std::string& path, std::string_view bytes) {
    // A failed assertion leaves just this function; the calling put still returns its reference.
    ASSERT_TRUE(provider->put_immutable(path, bytes));
  }
  records::CloudFileBackedObjectMetadata put_head(const CloudFileBackedV3WriterHead& head) {
    const std::string path = log::head_path(head.writer_id);
    auto current = provider->stat(path);
    // The first head of a writer is stored with no expected predecessor. A later one passes the
    // metadata just read, so it replaces the current head under the conditional write.
    std::optional<records::CloudFileBackedObjectMetadata> expected;
    if (current && *current) expected = **current;
    auto stored = provider->update_head(path, records::writer_head_to_json(head), expected);
    if (!stored) std::abort();
    return *stored;
  }
  // Removes the object alone. A head that names it keeps its reference, which is how a test makes
  // a loss.
  void remove(const std::string& path) { ASSERT_TRUE(provider->delete_object(path)); }

  // Passing false lets a test take the path for providers without conditional head writes,
  // although the memory store is the same.
  EngineContext context(bool compare_and_swap = true) const {
    EngineContext c;
    c.writer_id = "w";
    c.writer_epoch = "e";
    c.provider = provider;
    c.etag_compare_and_swap = compare_and_swap;
    return c;
  }
};

}  // namespace bq::sync::engine::testing
