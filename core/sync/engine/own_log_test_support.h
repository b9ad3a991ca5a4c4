// A writer's own remote log built step by step for the tests of
// checkpoints and maintenance: commits of single notes whose transactions,
// heads and anchors are stored in an in-memory provider, and an engine
// whose remote state holds that log as loaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/log/remote_snapshot.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::engine::testing {

using records::CloudFileBackedChangeRecord;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3WriterHead;

inline constexpr const char* kAccount = "webdav:alice";
inline constexpr const char* kWriter = "w";
inline constexpr const char* kEpoch = "e";

class OwnLogTest : public local_state::test_support::FileDatabaseTest {
 protected:
  // `compare_and_swap`: heads are replaced conditionally (else only
  // anchors publish them); `with_store`: the engine journals locally.
  void start(bool compare_and_swap = true, bool with_store = true) {
    cas_ = compare_and_swap;
    own_.reset();
    records_.clear();
    store_.reset();
    storage::MemoryProviderOptions options;
    options.conditional_writes = compare_and_swap;
    memory_ = std::make_shared<storage::MemoryStorageProvider>(options);
    provider_ = std::make_shared<storage::FaultInjectingProvider>(
        memory_, std::vector<storage::StorageFault>{});
    if (with_store) {
      store_ = std::shared_ptr<FileBackedV3StateStore>(
          FileBackedV3StateStore::open(database_path(), kAccount).value());
    }
    engine_.emplace(FileBackedV3Store::open(kWriter, kEpoch, provider_, store_).value());
    now_ = static_cast<int64_t>(unix_now_secs());
    publish(log::testing::empty_head(kWriter, kEpoch));
  }
  void TearDown() override {
    engine_.reset();
    store_.reset();
    FileDatabaseTest::TearDown();
  }

  EngineContext context() { return engine_->build_engine_context().value(); }

  // Publishes `head` as the next head of the writer and installs it as the
  // engine's loaded own head.
  void publish(const CloudFileBackedV3WriterHead& head) {
    const std::string bytes = records::writer_head_to_json(head);
    records::CloudFileBackedObjectMetadata metadata = log::head_path(head);
    if (cas_) {
      std::optional<records::CloudFileBackedObjectMetadata> expected;
      if (own_) expected = own_->metadata;
      metadata = memory_->update_head(log::head_path(kWriter), bytes, expected).value();
    }
    auto anchor = publish_head_anchor(context(), head, now_);
    ASSERT_TRUE(anchor) << anchor.error().display();
    own_ = CloudFileBackedV3KnownHead{head, metadata, anchor->receipt};
    install();
  }

  // The loaded state: the own head as the only known head and the records
  // committed so far.
  void install() {
    auto state = engine_->database_state().lock();
    state->loaded = true;
    state->own_head = own_;
    state->known_heads[kWriter] = *own_;
    state->remote_head_count = state->known_heads.size();
    state->records = records_;
    log::rebuild_entity_projection(*state);
  }

  // Takes the head that the engine published (a checkpoint) as the base
  // of the next commits.
  void adopt_engine_head() { own_ = engine_->database_state().lock()->own_head; }

  // The next head of the own writer carrying `transactions` in its tails.
  CloudFileBackedV3WriterHead next_head(
      const std::vector<records::CloudFileBackedV3FrozenTransaction>& transactions) {
    CloudFileBackedV3WriterHead head = own_->head;
    for (const auto& frozen : transactions) head = log::testing::with_tail(head, frozen.reference);
    std::vector<std::string> parents{own_->head.content_sha256};
    EXPECT_TRUE(records::check_generation_transition(
        head, static_cast<uint64_t>(own_->head.generation), parents));
    head.updated_at = now_;
    records::refresh_writer_head_digest(head);
    return head;
  }

  // Stores one transaction of `records` at the next sequence.
  records::CloudFileBackedV3FrozenTransaction store_transaction(
      std::vector<CloudFileBackedChangeRecord> records, int64_t sequence) {
    auto t = log::testing::transaction_of(std::move(records), sequence,
                                          "t" + std::to_string(sequence), kWriter);
    t.created_at = now_;
    auto frozen = log::testing::sealed(std::move(t));
    EXPECT_TRUE(memory_->put_immutable(frozen.reference.path,
                                       records::encode_transaction(frozen.transaction)));
    for (const auto& record : frozen.transaction.records) records_.push_back(record);
    return frozen;
  }

  // One commit of one transaction holding `records`.
  records::CloudFileBackedV3FrozenTransaction commit(
      std::vector<CloudFileBackedChangeRecord> records) {
    auto frozen = store_transaction(std::move(records), own_->head.next_sequence);
    publish(next_head({frozen}));
    return frozen;
  }
  // One commit of one note.
  std::string commit_note(const std::string& uuid) {
    return commit({log::testing::note(uuid, "text of " + uuid, now_)}).reference.path;
  }

  bool stored(const std::string& path) { return memory_->object(path).has_value(); }
  std::vector<std::string> gc_debt() { return store_->list_gc_paths(kWriter, 1000).value(); }
  std::vector<std::string> paths_under(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& path : memory_->object_paths()) {
      if (path.starts_with(prefix)) out.push_back(path);
    }
    return out;
  }

  bool cas_ = true;
  std::shared_ptr<storage::MemoryStorageProvider> memory_;
  std::shared_ptr<storage::FaultInjectingProvider> provider_;
  std::shared_ptr<FileBackedV3StateStore> store_;
  std::optional<FileBackedV3Store> engine_;
  std::optional<CloudFileBackedV3KnownHead> own_;
  std::vector<CloudFileBackedChangeRecord> records_;
  int64_t now_ = 0;
};

}  // namespace bq::sync::engine::testing
