#include "core/sync/log/remote_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/sync/log/log_test_support.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/entity_projection.h"
#include "core/sync/records/tombstones.h"
#include "core/utils/sha256.h"

namespace bq::sync::log {
namespace {

using records::CloudFileBackedV3KnownHead;

// A loaded snapshot of one writer "me" whose notes tail holds t1, with
// two projected records.
CloudFileBackedV3RemoteSnapshot full_snapshot() {
  const auto ref =
      testing::sealed(testing::transaction_of({testing::note("n1", "x")}, 1, "t1", "me")).reference;
  const auto head = testing::with_tail(testing::empty_head("me"), ref);
  const CloudFileBackedV3KnownHead known{head, head_path(head), std::nullopt};
  CloudFileBackedV3RemoteSnapshot s;
  s.loaded = true;
  for (auto& [key, record] :
       records::project_entity_relations({testing::note("n1", "x"), testing::note("n0", "y")})) {
    s.records.push_back(record);
  }
  s.known_transaction_ids = {"t1"};
  s.own_head = known;
  s.known_heads = {{"me", known}};
  s.remote_head_count = 1;
  return s;
}

// The envelope of a payload text with its digest (or another digest).
std::string envelope_of(const std::string& payload, std::optional<std::string> digest = {}) {
  CloudFileBackedV3RemoteSnapshotEnvelope e{std::string(kRemoteSnapshotFormat), 3, payload,
                                            digest.value_or(sha256_hex(payload))};
  return json::write(e);
}

TEST(RemoteSnapshotTest, WrittenSnapshotsReadBack) {
  const auto s = full_snapshot();
  auto back = read_remote_snapshot(remote_snapshot_to_json(s), "me");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(json::equal(*back, s));

  CloudFileBackedV3RemoteSnapshot empty;
  empty.loaded = true;
  EXPECT_TRUE(read_remote_snapshot(remote_snapshot_to_json(empty), "me"));
}

TEST(RemoteSnapshotTest, EveryCheckHasItsMessage) {
  using Mutation = std::function<void(CloudFileBackedV3RemoteSnapshot&)>;
  struct Case {
    const char* name;
    Mutation mutate;
    const char* message;
  };
  const Case cases[] = {
      {"not loaded", [](auto& s) { s.loaded = false; }, "invalid v3 remote snapshot state"},
      {"two heads counted, one known", [](auto& s) { s.remote_head_count = 2; },
       "invalid v3 remote snapshot state"},
      {"head path of another writer",
       [](auto& s) { s.known_heads["me"].metadata.path = "Brindlequay/v3/heads/x.json"; },
       "invalid v3 remote snapshot references"},
      {"a referenced transaction missing", [](auto& s) { s.known_transaction_ids.clear(); },
       "invalid v3 remote snapshot references"},
      {"a transaction no head references", [](auto& s) { s.known_transaction_ids.push_back("t9"); },
       "invalid v3 remote snapshot materialization"},
      {"a checkpoint no head references",
       [](auto& s) { s.known_checkpoint_hashes.push_back(std::string(64, 'a')); },
       "invalid v3 remote snapshot materialization"},
      {"own head of another writer",
       [](auto& s) {
         auto other = testing::empty_head("other");
         s.own_head = CloudFileBackedV3KnownHead{other, head_path(other), std::nullopt};
         s.known_heads["other"] = *s.own_head;
         s.remote_head_count = 2;
       },
       "invalid v3 remote snapshot own head"},
      {"own head unlike its entry", [](auto& s) { s.own_head->metadata.etag = "x"; },
       "invalid v3 remote snapshot own head"},
      {"records in the opposite order", [](auto& s) { std::swap(s.records[0], s.records[1]); },
       "invalid v3 remote snapshot materialization"},
      {"a record not in projected form", [](auto& s) { s.records.push_back(s.records.back()); },
       "invalid v3 remote snapshot materialization"},
      {"a known head with a stale digest", [](auto& s) { s.known_heads["me"].head.updated_at = 5; },
       "v3 re-encoded object bytes do not match the reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = full_snapshot();
    c.mutate(s);
    auto r = read_remote_snapshot(remote_snapshot_to_json(s), "me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(RemoteSnapshotTest, TheEnvelopeDigestCoversThePayloadAsStored) {
  const std::string payload = json::write(full_snapshot());
  EXPECT_TRUE(read_remote_snapshot(envelope_of(payload), "me"));
  std::string changed = payload;
  changed[changed.find("\"x\"") + 1] = 'z';
  EXPECT_EQ(read_remote_snapshot(envelope_of(changed, sha256_hex(payload)), "me").error().message,
            "invalid v3 remote snapshot envelope");
  std::string upper = sha256_hex(payload);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(read_remote_snapshot(envelope_of(payload, upper), "me").error().message,
            "invalid v3 remote snapshot envelope");
  // A payload that is no JSON passes the digest and fails in the reader.
  auto broken = read_remote_snapshot(envelope_of("{\"loaded\":"), "me");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("line 1"), std::string::npos);
  // Without "loaded" the snapshot counts as not loaded.
  EXPECT_EQ(read_remote_snapshot(envelope_of("{}"), "me").error().message,
            "invalid v3 remote snapshot state");
  // Keys neither object knows change nothing.
  std::string extra = payload;
  extra.insert(1, "\"later\":[1],");
  std::string envelope = envelope_of(extra);
  envelope.insert(1, "\"note\":\"x\",");
  EXPECT_TRUE(read_remote_snapshot(envelope, "me"));
  // A repeated key is the reader's error.
  std::string twice = payload;
  twice.insert(1, "\"loaded\":true,");
  EXPECT_FALSE(read_remote_snapshot(envelope_of(twice), "me"));
}

TEST(RemoteSnapshotTest, RebuildDerivesRecordsAndKnownSetsFromTheState) {
  // Unprojected records (two versions of n1, out of key order) and stale
  // sets; a second writer whose notes scope has a checkpoint and whose
  // structured tail repeats t1.
  auto state = full_snapshot();
  state.records = {testing::note("n1", "old", 5), testing::note("n1", "new", 9),
                   testing::note("n0", "y")};
  state.known_transaction_ids = {"stale"};
  state.known_checkpoint_hashes = {std::string(64, 'f')};
  auto other = testing::empty_head("other");
  records::CloudFileBackedV3CheckpointRef checkpoint;
  checkpoint.sha256 = std::string(64, 'c');
  other.scopes.entries[CloudSyncScope::Notes].checkpoint = checkpoint;
  records::CloudFileBackedV3TransactionRef t1;
  t1.transaction_id = "t1";
  other.scopes.entries[CloudSyncScope::Structured].tail.push_back(t1);
  state.known_heads["other"] = CloudFileBackedV3KnownHead{other, head_path(other), std::nullopt};
  state.remote_head_count = 2;
  state.overview = records::CloudSyncRemoteOverview{};
  const auto before = state;

  rebuild_entity_projection(state);
  EXPECT_TRUE(json::equal(state.records,
                          std::vector{testing::note("n0", "y"), testing::note("n1", "new", 9)}));
  EXPECT_EQ(state.known_transaction_ids, std::vector<std::string>{"t1"});
  EXPECT_EQ(state.known_checkpoint_hashes, std::vector{std::string(64, 'c')});
  EXPECT_EQ(state.loaded, before.loaded);
  EXPECT_TRUE(json::equal(state.own_head, before.own_head));
  EXPECT_TRUE(json::equal(state.known_heads, before.known_heads));
  EXPECT_EQ(state.remote_head_count, before.remote_head_count);
  EXPECT_TRUE(json::equal(state.overview, before.overview));

  // Without the second writer (whose head is not a valid one) the rebuilt
  // state is what the reader accepts.
  state.known_heads.erase("other");
  state.remote_head_count = 1;
  rebuild_entity_projection(state);
  auto back = read_remote_snapshot(remote_snapshot_to_json(state), "me");
  ASSERT_TRUE(back) << back.error().message;

  // Heads that reference nothing leave both sets empty.
  state.known_heads = {
      {"me", {testing::empty_head("me"), head_path(testing::empty_head("me")), std::nullopt}}};
  rebuild_entity_projection(state);
  EXPECT_TRUE(state.known_transaction_ids.empty());
  EXPECT_TRUE(state.known_checkpoint_hashes.empty());
}

// One book: a live version with an image cover, a deletion that came after
// it (its payload scrubbed as a deletion sends it), and a later live version
// from a device that kept the book past the deletion, with an older cover.
std::vector<records::CloudFileBackedChangeRecord> book_kept_past_deletion() {
  const auto book = [](int64_t at, nlohmann::json cover) {
    records::CloudFileBackedChangeRecord r;
    r.scope = CloudSyncScope::Catalog;
    r.entity_type = "book";
    r.entity_uuid = "b1";
    r.book_uuid = "b1";
    r.updated_at = at;
    r.payload.value = {{"book_uuid", "b1"}, {"title", "t"}, {"cover", std::move(cover)}};
    return r;
  };
  const nlohmann::json image = {{"version", 884},
                                {"mode", "image"},
                                {"source", "manual"},
                                {"object",
                                 {{"sha256", std::string(64, 'c')},
                                  {"mime", "image/png"},
                                  {"size_bytes", 860},
                                  {"cloud_path", "Brindlequay/v3/objects/covers/b1/c"}}}};
  auto deletion = book(886, image);
  deletion.deleted_at = 886;
  records::scrub_entity_tombstone("book", deletion.payload.value);
  const nlohmann::json generated = {
      {"version", 770}, {"mode", "generated"}, {"source", "generated"}, {"object", nullptr}};
  return {book(885, image), deletion, book(887, generated)};
}

TEST(RemoteSnapshotTest, ABookKeptPastADeletionHasTheSameCoverHoweverTheLogWasLoaded) {
  const auto versions = book_kept_past_deletion();
  // Each case: how many of the three versions each load brings.
  const std::vector<std::vector<size_t>> splits = {{3}, {1, 2}, {2, 1}, {1, 1, 1}};
  const auto winner = [](const std::vector<records::CloudFileBackedChangeRecord>& view) {
    return *std::find_if(view.begin(), view.end(),
                         [](const auto& r) { return r.entity_type == "book"; });
  };
  for (const auto& split : splits) {
    std::string name;
    for (size_t n : split) name += std::to_string(n) + " ";
    CloudFileBackedV3RemoteSnapshot state = full_snapshot();
    PendingProjection pending;
    size_t next = 0;
    for (size_t n : split) {
      std::vector<records::CloudFileBackedChangeRecord> load(versions.begin() + next,
                                                             versions.begin() + next + n);
      next += n;
      state.records.insert(state.records.end(), load.begin(), load.end());
      rebuild_entity_projection(state);
      // The saved view reads back as it was saved, the deletion winning.
      auto back = read_remote_snapshot(remote_snapshot_to_json(state), "me");
      ASSERT_TRUE(back) << name << back.error().message;
      state = std::move(*back);
      fold_commit_into_projection(pending, state.own_head.value(), std::move(load));
    }
    for (const auto& view : {state.records, pending.records}) {
      const auto book = winner(view);
      EXPECT_EQ(book.updated_at, 887) << name;
      EXPECT_EQ(book.payload.value.at("cover").at("version"), 884) << name;
      EXPECT_EQ(book.payload.value.at("cover").at("mode"), "image") << name;
    }
  }
}

TEST(RemoteSnapshotTest, AViewSavedWithADeletionThatDroppedItsCoverStillReadsBack) {
  // Saved by a build whose deleted books carried no cover: the deletion
  // wins with its payload as it was sent, and the view reads back as saved.
  const auto versions = book_kept_past_deletion();
  CloudFileBackedV3RemoteSnapshot saved = full_snapshot();
  saved.records.insert(saved.records.end(), versions.begin(), versions.begin() + 2);
  saved.records = records::projected_records(records::project_entity_relations(saved.records));
  auto back = read_remote_snapshot(remote_snapshot_to_json(saved), "me");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(json::equal(back->records, saved.records));
}

TEST(RemoteSnapshotTest, ACommitFoldsIntoThePendingProjection) {
  const auto known = [](std::string writer, int64_t updated_at) {
    auto head = testing::empty_head(std::move(writer));
    head.updated_at = updated_at;
    return CloudFileBackedV3KnownHead{head, head_path(head), std::nullopt};
  };
  const auto writers = [](const PendingProjection& p) {
    std::vector<std::string> out;
    for (const auto& h : p.heads)
      out.push_back(h.head.writer_id + "@" + std::to_string(h.head.updated_at));
    return out;
  };
  const auto contents = [](const PendingProjection& p) {
    std::vector<std::string> out;
    for (const auto& r : p.records)
      out.push_back(r.entity_uuid + ":" + r.payload.value["content"].get<std::string>());
    return out;
  };

  PendingProjection pending;
  fold_commit_into_projection(pending, known("a", 1), {testing::note("n1", "old", 5)});
  fold_commit_into_projection(pending, known("b", 1), {});
  EXPECT_EQ(writers(pending), (std::vector<std::string>{"a@1", "b@1"}));

  // A writer's newer head replaces its earlier one and moves to the end;
  // a newer version of a record replaces it, a new entity joins in key order.
  fold_commit_into_projection(pending, known("a", 2),
                              {testing::note("n1", "new", 9), testing::note("n0", "x")});
  EXPECT_EQ(writers(pending), (std::vector<std::string>{"b@1", "a@2"}));
  EXPECT_EQ(contents(pending), (std::vector<std::string>{"n0:x", "n1:new"}));

  // An older version committed later does not take the entity back.
  fold_commit_into_projection(pending, known("c", 1), {testing::note("n1", "older", 7)});
  EXPECT_EQ(writers(pending), (std::vector<std::string>{"b@1", "a@2", "c@1"}));
  EXPECT_EQ(contents(pending), (std::vector<std::string>{"n0:x", "n1:new"}));
}

}  // namespace
}  // namespace bq::sync::log
