// Builders for the tests of the commit phases: synthetic note records and
// frozen commits placed on a given head, as commit preparation would
// freeze them.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "core/sync/engine/commit_phases.h"
#include "core/sync/engine/engine_context.h"
#include "core/sync/engine/frozen_commit.h"
#include "core/sync/engine/scope_entries.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/log/transaction_packing.h"
#include "core/sync/records/documents.h"

namespace bq::sync::engine::testing {

// `count` notes "{prefix}-{i}" whose text is `bytes` long.
inline std::vector<records::CloudFileBackedChangeRecord> note_records(int count,
                                                                      std::string_view prefix,
                                                                      size_t bytes = 16) {
  std::vector<records::CloudFileBackedChangeRecord> out;
  for (int i = 0; i < count; ++i) {
    std::string text = fmt::format("{} note {} ", prefix, i);
    text.resize(std::max(bytes, text.size()), 'x');
    out.push_back(log::testing::note(fmt::format("{}-{}", prefix, i), std::move(text)));
  }
  return out;
}

// `count` notes as the library hands them to a commit; the same arguments
// give the same entries.
inline NotesScopeEntries note_entries(int count, size_t bytes, int64_t updated_at = 1000) {
  NotesScopeEntries entries;
  for (int i = 0; i < count; ++i) {
    domain::CloudNoteEntry note;
    note.uuid = fmt::format("00000000-0000-4000-8000-{:012}", i);
    note.content = std::string(bytes, static_cast<char>('a' + i % 26));
    note.note_type = "text";
    note.created_at = updated_at;
    note.updated_at = updated_at;
    note.device_id = "device-a";
    entries.notes.push_back(std::move(note));
  }
  return entries;
}

// The generation-0 head a writer starts from.
inline records::CloudFileBackedV3KnownHead genesis(const EngineContext& context) {
  records::CloudFileBackedV3KnownHead known;
  known.head = log::testing::empty_head(context.writer_id, context.writer_epoch);
  return known;
}

// The frozen commit of `records` placed on `base` (the genesis head when
// none): its transactions packed from the base's next sequence, its head one
// generation above the base, the base's metadata as the head it replaces.
inline CloudFileBackedV3FrozenCommit freeze_commit(
    const EngineContext& context, std::string commit_id,
    const std::vector<records::CloudFileBackedChangeRecord>& records,
    const std::optional<records::CloudFileBackedV3KnownHead>& base, int64_t now = 1000) {
  CloudFileBackedV3FrozenCommit commit;
  commit.commit_id = std::move(commit_id);
  commit.writer_id = context.writer_id;
  commit.writer_epoch = context.writer_epoch;
  commit.source_records = records;
  const records::CloudFileBackedV3KnownHead observed = base ? *base : genesis(context);
  auto packed =
      records::pack_v3_transactions({records, nullptr, commit.commit_id, context.writer_id,
                                     context.writer_epoch, observed.head.next_sequence, now},
                                    [](records::CloudFileBackedV3Transaction t) {
                                      return log::seal_v3_transaction(std::move(t));
                                    });
  if (!packed || !packed->oversized_records.empty()) std::abort();
  commit.transactions = std::move(packed->transactions);
  commit.created_at = now;
  commit.updated_at = now;
  auto head = log::rebase_head({commit.commit_id, commit.writer_id, commit.writer_epoch,
                                commit.transactions, commit.updated_at},
                               observed);
  if (!head) std::abort();
  commit.head = std::move(*head);
  if (base) commit.previous_head_metadata = base->metadata;
  commit.phase = std::string(kPhasePrepared);
  return commit;
}

}  // namespace bq::sync::engine::testing
