/*
 * Checks targeted book reads against a small remote log kept in memory. The fixture seals
 * transactions, adds them to each writer's head and publishes the heads last; tests then delete
 * single objects to prove which documents a read depends on. Setup writes go straight to the
 * memory provider while the engine reads through a counting wrapper, so request counts cover the
 * engine alone. Tests that call read_targeted_book_records see the bare remote read, and those
 * that call targeted_book_records also go through cache, loaded state and fallback.
 */
#include "core/sync/engine/targeted_reads.h"

#include <gtest/gtest.h>

#include "core/sync/engine/entry_records.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/log/projection_buckets.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/entity_projection.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
using records::CloudFileBackedV3FrozenTransaction;
using records::CloudFileBackedV3WriterHead;
using Records = std::vector<CloudFileBackedChangeRecord>;

// The uuid is written into the payload last, so it agrees with entity_uuid whatever payload was
// passed in. The payload has to be a JSON object, since a string key cannot be set on an array or
// a number.
CloudFileBackedChangeRecord record(CloudSyncScope scope, std::string type, std::string uuid,
                                   std::optional<std::string> book,
                                   nlohmann::json payload = nlohmann::json::object()) {
  CloudFileBackedChangeRecord r;
  r.scope = scope;
  r.entity_type = std::move(type);
  r.entity_uuid = std::move(uuid);
  r.book_uuid = std::move(book);
  r.updated_at = 10;
  payload["uuid"] = r.entity_uuid;
  r.payload.value = std::move(payload);
  return r;
}

// Built through catalog_records_for_commit instead of by hand, so that the record has the form the
// catalog readers expect.
CloudFileBackedChangeRecord book(const std::string& uuid) {
  CatalogBookItem item;
  item.book_uuid = uuid;
  item.title = "Title of " + uuid;
  item.source_updated_at = 10;
  item.last_uploaded_at = 10;
  return (*catalog_records_for_commit({item}, {}))[0];
}

CloudFileBackedChangeRecord highlight(const std::string& uuid, const std::string& book_uuid) {
  return record(CloudSyncScope::Structured, "highlight", uuid, book_uuid);
}
// The folder_uuid in the payload is the link that widening follows from the book to its folder.
CloudFileBackedChangeRecord membership(const std::string& uuid, const std::string& book_uuid,
                                       const std::string& folder) {
  return record(CloudSyncScope::Structured, "book_folder_membership", uuid, book_uuid,
                {{"folder_uuid", folder}});
}
// Carries no book uuid, so a search by book does not lead to it. It is found through a membership
// that names it.
CloudFileBackedChangeRecord folder(const std::string& uuid) {
  return record(CloudSyncScope::Structured, "book_folder", uuid, std::nullopt);
}
CloudFileBackedChangeRecord note(const std::string& uuid, const std::string& book_uuid) {
  return record(CloudSyncScope::Notes, "note", uuid, book_uuid);
}

// A remote log built by hand: each writer's sealed transactions stored at
// their paths and its head naming them, behind a provider that counts
// requests.
class TargetedReadTest : public ::testing::Test {
 protected:
  // A projected transaction's reference can carry an entity filter that
  // rules out its own entities, so that only its bucket is ever read.
  void add_transaction(const std::string& writer, Records records, bool store_it = true,
                       bool projected = false, bool blank_entity_filter = false) {
    // The head is created at a writer's first transaction and reused afterwards. The sequence
    // comes from the head, so calls for one writer have to be made in log order.
    auto& head = heads_.try_emplace(writer, log::testing::empty_head(writer, "e")).first->second;
    const int64_t sequence = head.next_sequence;
    auto frozen = log::testing::sealed(log::testing::transaction_of(
        records, sequence, writer + "-t" + std::to_string(sequence), writer));
    if (projected) {
      // 64 MiB is 67108864 bytes, so the size given here is one byte above it, although the
      // transaction itself is tiny.
      auto projection = log::write_book_projection_bucket(
          writer, "e", "transaction", frozen.reference.sha256, 67108865, 1, records);
      // A failed ASSERT leaves this helper, not the test that called it, so the test runs on with
      // an incomplete log and may report further failures.
      ASSERT_TRUE(projection && *projection);
      frozen.reference.book_projection = (*projection)->reference;
      if (blank_entity_filter) frozen.reference.entity_filter = std::string(4096, '0');
      for (const auto& bucket : (*projection)->buckets) {
        ASSERT_TRUE(memory_->put_immutable(bucket.path, bucket.text));
        bucket_paths_.push_back(bucket.path);
      }
    }
    if (store_it) {
      ASSERT_TRUE(memory_->put_immutable(frozen.reference.path,
                                         records::encode_transaction(frozen.transaction)));
    }
    transaction_paths_.push_back(frozen.reference.path);
    head = log::testing::with_tail(head, frozen.reference);
  }

  // Has to come after the last add_transaction, because each head is written out as it stands at
  // this moment.
  void publish_heads() {
    for (const auto& [writer, head] : heads_) {
      ASSERT_TRUE(
          memory_->put_immutable(log::head_path(writer), records::writer_head_to_json(head)));
    }
  }

  // The standard log: book b1 with a highlight, a folder membership, a note
  // of another writer and the membership's folder in a transaction that
  // holds nothing of the book; book b2 with records of its own.
  void build_standard_log(bool projected = false, bool blank_entity_filter = false) {
    // The calls below fix the indexes that tests use with transaction_paths_: 0 holds both books,
    // 1 the highlights and the membership, 2 the folder, 3 records of b2 alone, and 4 the note by
    // w2.
    add_transaction("w1", {book("b1"), book("b2")});
    add_transaction("w1",
                    {highlight("h1", "b1"), membership("m1", "b1", "f1"), highlight("h2", "b2")},
                    true, projected, blank_entity_filter);
    add_transaction("w1", {folder("f1")});
    add_transaction("w1", {note("n2", "b2"), highlight("h3", "b2")});
    add_transaction("w2", {note("n1", "b1")});
    publish_heads();
  }

  // Each call gives a new engine with nothing loaded or cached, over the same stored objects. Its
  // writer id differs from w1 and w2, so it reads the log as an outsider.
  FileBackedV3Store open_store() {
    return *FileBackedV3Store::open("w-reader", "e", counting_, nullptr);
  }

  // What a full load answers for the book.
  Records full_load_answer(const std::string& uuid) {
    // Uses an engine of its own, so that the state loaded here cannot answer for the store under
    // test. It also notes the request count that the targeted read has to beat.
    FileBackedV3Store store = open_store();
    const int before = counting_->calls();
    auto loaded = store.load_remote_state();
    EXPECT_TRUE(loaded) << loaded.error().chain();
    full_load_requests_ = counting_->calls() - before;
    auto state = *records::lock_v3_database_state(store.database_state());
    return records::select_records_reaching(state->records, {{"book", uuid}});
  }

  // Keeps the order of the records, so comparing these lists checks the ascending key order as
  // well as the content.
  static std::vector<std::string> keys(const Records& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.entity_type + "/" + r.entity_uuid);
    return out;
  }

  std::shared_ptr<storage::MemoryStorageProvider> memory_ =
      std::make_shared<storage::MemoryStorageProvider>();
  // The fault list is empty, so requests pass through unchanged and are merely counted.
  std::shared_ptr<storage::FaultInjectingProvider> counting_ =
      std::make_shared<storage::FaultInjectingProvider>(memory_,
                                                        std::vector<storage::StorageFault>{});
  std::map<std::string, CloudFileBackedV3WriterHead> heads_;
  std::vector<std::string> transaction_paths_;
  std::vector<std::string> bucket_paths_;
  int full_load_requests_ = 0;
};

TEST_F(TargetedReadTest, ReturnsWhatAFullLoadAnswersWithFewerRequests) {
  build_standard_log();
  // Taken while all objects are still stored. After the deletion below, a full load would meet a
  // missing transaction.
  const Records expected = full_load_answer("b1");
  EXPECT_EQ(keys(expected),
            (std::vector<std::string>{"book/b1", "book_folder/f1", "book_folder_membership/m1",
                                      "highlight/h1", "note/n1"}));

  // The transaction that holds only b2's records must not be read at all.
  ASSERT_TRUE(memory_->delete_object(transaction_paths_[3]));
  FileBackedV3Store store = open_store();
  const int before = counting_->calls();
  auto got = targeted_book_records(store, " b1 ");
  ASSERT_TRUE(got) << got.error().chain();
  const int targeted_requests = counting_->calls() - before;
  EXPECT_TRUE(json::equal(**got, expected)) << json::write(**got);
  EXPECT_LT(targeted_requests, full_load_requests_);

  // The same book again, with or without spaces, is the cached list.
  const int cached_before = counting_->calls();
  auto again = targeted_book_records(store, "b1");
  ASSERT_TRUE(again);
  // Comparing the pointers shows that the second call returned the same list, not an equal one
  // read again.
  EXPECT_EQ(again->get(), got->get());
  EXPECT_EQ(counting_->calls(), cached_before);
}

// The log's writers only project sources above 64 MiB, which no head may
// hold, so a projected reference in a head is never one whose document
// re-derives it; the reader follows it all the same.
TEST_F(TargetedReadTest, AProjectedSourceIsReadThroughItsBucket) {
  build_standard_log(/*projected=*/true, /*blank_entity_filter=*/true);
  // Only the bucket can answer: the source document is gone.
  ASSERT_TRUE(memory_->delete_object(transaction_paths_[1]));
  FileBackedV3Store store = open_store();
  // The remote read is called directly on the context, so neither the cache nor the full load can
  // help it to the right answer.
  auto context = *store.build_engine_context();
  auto got = read_targeted_book_records(context, "b1");
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(keys(*got),
            (std::vector<std::string>{"book/b1", "book_folder/f1", "book_folder_membership/m1",
                                      "highlight/h1", "note/n1"}));
}

TEST_F(TargetedReadTest, ABucketThatCannotBeUsedSendsTheReadToTheWholeSource) {
  // The entity filter stays as sealed this time. With every bucket deleted, the read has to turn
  // to the source document.
  build_standard_log(/*projected=*/true);
  for (const auto& path : bucket_paths_) ASSERT_TRUE(memory_->delete_object(path));
  FileBackedV3Store store = open_store();
  auto context = *store.build_engine_context();
  auto got = read_targeted_book_records(context, "b1");
  // The missing bucket is not the error: the source itself was read, and a
  // small source never re-derives a projection, so it fails its check.
  ASSERT_FALSE(got);
  const auto* typed = records::find_typed_error_cause(got.error());
  ASSERT_NE(typed, nullptr);
  // The path is that of the transaction and not of a bucket, which shows how far the read got.
  EXPECT_EQ(std::get<re::InvalidRemoteObject>(*typed).path, transaction_paths_[1]);
}

TEST_F(TargetedReadTest, BookUuidsAreTrimmedAndBounded) {
  build_standard_log();
  FileBackedV3Store store = open_store();
  // The blank uuid is refused by the cached entry point itself. The one of 513 bytes, one over the
  // limit, passes that check and is refused by the remote read; its error has no typed cause, so
  // no full load follows.
  EXPECT_EQ(targeted_book_records(store, " \t ").error().message, "targeted book uuid is required");
  EXPECT_EQ(targeted_book_records(store, std::string(513, 'b')).error().message,
            "invalid targeted book uuid");
  auto cache = *records::lock_v3_targeted_records(store.targeted_records());
  // Neither failure may leave an entry behind.
  EXPECT_TRUE(cache->empty());
}

// Without heads there are no candidates, so the read ends with an empty list. That list counts as
// an answer and is stored like any other.
TEST_F(TargetedReadTest, AnEmptyLogGivesAnEmptyCachedAnswer) {
  FileBackedV3Store store = open_store();
  auto got = targeted_book_records(store, "b1");
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_TRUE((*got)->empty());
  auto cache = *records::lock_v3_targeted_records(store.targeted_records());
  EXPECT_EQ(cache->count("b1"), 1u);
}

TEST_F(TargetedReadTest, AMissingTransactionFallsBackToTheFullLoad) {
  build_standard_log();
  // The transaction with the highlight and the membership goes missing.
  ASSERT_TRUE(memory_->delete_object(transaction_paths_[1]));
  FileBackedV3Store store = open_store();
  auto context = *store.build_engine_context();
  // The bare remote read comes first, to show that the missing transaction really is an error with
  // a typed cause. That cause is what makes the cached entry point below try the full load.
  auto remote = read_targeted_book_records(context, "b1");
  ASSERT_FALSE(remote);
  const auto* typed = records::find_typed_error_cause(remote.error());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(std::get<re::ReferencedObjectMissing>(*typed).path, transaction_paths_[1]);

  auto got = targeted_book_records(store, "b1");
  ASSERT_TRUE(got) << got.error().chain();
  // Answered from the degraded load: the other writer's note is there, the
  // records of the missing transaction are not.
  const auto answered = keys(**got);
  EXPECT_NE(std::find(answered.begin(), answered.end(), "note/n1"), answered.end());
  EXPECT_EQ(std::find(answered.begin(), answered.end(), "highlight/h1"), answered.end());
}

TEST_F(TargetedReadTest, ALoadedStateAnswersWithoutAnyRequest) {
  build_standard_log();
  FileBackedV3Store store = open_store();
  ASSERT_TRUE(store.load_remote_state());
  // Counted from after the full load, so the comparison covers the targeted call alone. The two
  // highlights of b2 come from different transactions, which the loaded state has already brought
  // together.
  const int before = counting_->calls();
  auto got = targeted_book_records(store, "b2");
  ASSERT_TRUE(got);
  EXPECT_EQ(counting_->calls(), before);
  EXPECT_EQ(keys(**got),
            (std::vector<std::string>{"book/b2", "highlight/h2", "highlight/h3", "note/n2"}));
}

TEST_F(TargetedReadTest, PerBookLoadsGoThroughTheTargetedRecords) {
  build_standard_log();
  FileBackedV3Store store = open_store();
  auto none = store.load_book_catalog_entries({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The counter still stands at zero, so opening the engine made no request and neither did the
  // empty list of books.
  EXPECT_EQ(counting_->calls(), 0);

  // The repeated uuid has to collapse into one entry.
  auto entries = store.load_book_catalog_entries({"b1", "b1"});
  ASSERT_TRUE(entries) << entries.error().chain();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].book_uuid, "b1");
  ASSERT_TRUE(store.prefetch_targeted_book("b2"));
  auto cache = *records::lock_v3_targeted_records(store.targeted_records());
  // One entry is for b1 from the catalog load and one for b2 from the prefetch, so both ways in
  // fill the same cache.
  EXPECT_EQ(cache->size(), 2u);
}

// Note n2 is deleted, so one note is counted. The expected time is 40, the update of n1, and not
// 50, the time of the deletion.
TEST_F(TargetedReadTest, TheOverviewIsKeptInTheRemoteStateUntilItChanges) {
  NotesScopeEntries notes;
  notes.notes.resize(2);
  notes.notes[0].uuid = "n1";
  notes.notes[0].updated_at = 40;
  notes.notes[1].uuid = "n2";
  notes.notes[1].updated_at = 30;
  notes.notes[1].deleted_at = 50;
  Records records = *notes_records_for_commit(notes);
  records.push_back(book("b1"));
  // The server holds the book once it holds its file.
  CatalogFileItem file;
  file.book_uuid = "b1";
  file.file_id = "file-b1";
  file.cloud_path = "Brindlequay/v3/objects/books/b1";
  file.sha256 = std::string(64, 'a');
  file.size_bytes = 10;
  file.mime = "application/epub+zip";
  file.source_updated_at = 10;
  file.uploaded_at = 10;
  records.push_back((*catalog_records_for_commit({}, {file}))[0]);
  add_transaction("w1", records);
  publish_heads();
  FileBackedV3Store store = open_store();
  auto overview = store.remote_overview();
  ASSERT_TRUE(overview) << overview.error().chain();
  EXPECT_EQ(overview->book_count, 1);
  EXPECT_EQ(overview->note_count, 1);
  EXPECT_EQ(overview->updated_at, 40);
  {
    // The guard lives in its own block, because the next remote_overview call needs the same state
    // and the lock has to be free by then.
    auto state = *records::lock_v3_database_state(store.database_state());
    ASSERT_TRUE(state->overview.has_value());
    // A stored overview is answered as it stands.
    state->overview->book_count = 7;
  }
  const int before = counting_->calls();
  // The log holds one book, so 7 can come from nowhere but the stored overview changed above. A
  // recomputed one would say 1.
  EXPECT_EQ(store.remote_overview()->book_count, 7);
  EXPECT_EQ(counting_->calls(), before);
}

TEST(TargetedCandidatesTest, ATransactionOfTwoScopesOrTwoHeadsIsOneCandidate) {
  // A highlight belongs to Structured and a note to Notes, so this one transaction ends up in the
  // tails of two scopes.
  auto shared = log::testing::sealed(log::testing::transaction_of(
                                         {highlight("h1", "b1"), note("n1", "b1")}, 1, "t1", "w1"))
                    .reference;
  auto head = log::testing::with_tail(log::testing::empty_head("w1", "e"), shared);
  ASSERT_EQ(head.scopes.entries.size(), 2u);
  // Passing the same head twice gives four references to one path, two scopes in each of two
  // heads, and they have to come out as a single candidate.
  const TargetedCandidates candidates = collect_targeted_candidates({head, head});
  ASSERT_EQ(candidates.transactions.size(), 1u);
  EXPECT_EQ(candidates.transactions[0].reference.path, shared.path);
  EXPECT_TRUE(candidates.checkpoints.empty());
}

}  // namespace
}  // namespace bq::sync::engine
