/*
 * Checks which head a reader gets for one writer, with and without compare-and-swap, and which
 * error comes back when nothing usable is left. A PublishedWriter commits straight into the
 * in-memory store, anchor() adds head generations beside it, and the tests then delete or alter
 * stored objects before reading through a context over the same store. Failures are judged by the
 * typed cause inside the error: the path it names and whether it asks for a full inventory.
 */
#include "core/sync/engine/head_read.h"

#include <gtest/gtest.h>

#include "core/json/record.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/load_test_support.h"
#include "core/sync/log/layout.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using log::testing::note;
using storage::FaultInjectingProvider;
using storage::MemoryStorageProvider;
using testing::PublishedWriter;

// Setup writes go to memory_ and reads go through counting_, which wraps the same store with an
// empty fault list, so both see the same objects.
class HeadReadTest : public ::testing::Test {
 protected:
  HeadReadTest()
      : memory_(std::make_shared<MemoryStorageProvider>()),
        counting_(std::make_shared<FaultInjectingProvider>(memory_,
                                                           std::vector<storage::StorageFault>{})) {}

  // The default writer "me" is not a writer the tests publish as, so reads of "b" concern another
  // device. Passing "b" makes the same head the reader's own, which changes how damage is handled.
  EngineContext context(bool compare_and_swap, std::string writer = "me") {
    return make_engine_context(writer, "e", counting_, nullptr, compare_and_swap).value();
  }
  // Stores the anchor of `head` as its own writer would.
  records::CloudFileBackedObjectMetadata anchor(const records::CloudFileBackedV3WriterHead& head) {
    auto published = publish_head_anchor(
        make_engine_context(head.writer_id, head.writer_epoch, memory_, nullptr, false).value(),
        head, 100);
    EXPECT_TRUE(published) << published.error().chain();
    return published->receipt;
  }

  // Has to be declared before counting_: members are initialised in declaration order, and
  // counting_ is built from this pointer.
  std::shared_ptr<MemoryStorageProvider> memory_;
  std::shared_ptr<FaultInjectingProvider> counting_;
};

TEST_F(HeadReadTest, WithoutCompareAndSwapTheHeadComesFromTheNewestVerifiedGeneration) {
  PublishedWriter b(*memory_, "b");
  b.commit({note("n1", "x")});
  b.commit({note("n2", "x")});
  b.commit({note("n3", "x")});
  const auto third = b.head();
  const auto third_anchor = anchor(third);
  b.commit({note("n4", "x")});
  b.commit({note("n5", "x")});
  // Generation 4 gets no anchor, so when 5 is rejected the next candidate is 3.
  anchor(b.head());
  // Generation 5's history no longer verifies: its newest transaction is gone.
  ASSERT_TRUE(memory_->delete_object(b.references().back().path));
  // A head document, were it read, would say generation 5.
  ASSERT_TRUE(memory_->object(log::head_path("b")));

  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed);
    // The listed etag "x" and size 1 are made up. With compare-and-swap off both calls have to
    // reach the generations anyway, so neither value may matter.
    auto known =
        listed ? read_listed_head(context(false), "b", {log::head_path("b"), "x", 1, std::nullopt})
               : fetch_writer_head(context(false), "b");
    ASSERT_TRUE(known) << known.error().chain();
    ASSERT_TRUE(*known);
    EXPECT_EQ((*known)->head.generation, 3);
    EXPECT_EQ((*known)->head.content_sha256, third.content_sha256);
    // generation_metadata tells which anchor supplied the head, while metadata still carries the
    // path of the head document.
    ASSERT_TRUE((*known)->generation_metadata);
    EXPECT_EQ((*known)->generation_metadata->path, third_anchor.path);
    EXPECT_EQ((*known)->metadata.path, log::head_path("b"));
    // The "x" of the listed metadata is not passed on, since the head was not read from that
    // document.
    EXPECT_FALSE((*known)->metadata.etag);
  }
}

TEST_F(HeadReadTest, GenerationReadsAnswerNoneOrTheNewestDamage) {
  // No anchors at all.
  auto none = read_head_from_generations(context(false), "b");
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_FALSE(*none);

  // Only an object that is no committed anchor.
  ASSERT_TRUE(
      memory_->put_immutable("Brindlequay/v3/head-generations/b/e/00000000000000000001-pending-" +
                                 std::string(64, 'a') + ".json",
                             "{}"));
  none = read_head_from_generations(context(false), "b");
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_FALSE(*none);

  // Every committed generation is damaged: the damage of the newest one is
  // reported. Generation 2 reads its account transaction first.
  PublishedWriter b(*memory_, "b");
  const auto first = b.commit({note("n1", "x")});
  anchor(b.head());
  // Moved to the Account scope, so generation 2 rests on two transactions in different scopes, and
  // which of them is read first decides the error.
  auto setting = note("s1", "x");
  setting.scope = CloudSyncScope::Account;
  setting.entity_type = "setting";
  const auto second = b.commit({setting});
  anchor(b.head());
  ASSERT_TRUE(memory_->delete_object(second.path));
  auto bytes = memory_->object(first.path)->bytes;
  // One flipped bit keeps the size, so the object is still there but no longer matches its digest.
  // Generation 1 needs this transaction and fails too, which leaves no generation to fall back on.
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_TRUE(memory_->put_immutable(first.path, bytes));
  auto damaged = read_head_from_generations(context(false), "b");
  ASSERT_FALSE(damaged);
  const auto* cause = records::find_typed_error_cause(damaged.error());
  ASSERT_NE(cause, nullptr);
  const auto* missing = std::get_if<domain::reference_error::ReferencedObjectMissing>(cause);
  ASSERT_NE(missing, nullptr) << damaged.error().chain();
  // The path tells the two failures apart: a report about generation 1 would name first.path as
  // damaged, not second.path as missing.
  EXPECT_EQ(missing->path, second.path);
}

TEST_F(HeadReadTest, OfTwoCommittedAnchorsOfOneGenerationTheLastPathIsTriedFirst) {
  PublishedWriter b(*memory_, "b");
  b.commit({note("n1", "x")});
  auto one = b.head();
  auto other = one;
  other.updated_at += 1;
  // Without this call the second head would carry a digest that does not cover its altered
  // updated_at.
  records::refresh_writer_head_digest(other);
  const auto first = anchor(one);
  const auto second = anchor(other);
  // Both anchors verify, so the one tried first is returned. The test does not presume which path
  // sorts last and takes the larger string.
  const std::string expected = std::max(first.path, second.path);
  auto known = read_head_from_generations(context(false), "b");
  ASSERT_TRUE(known) << known.error().chain();
  ASSERT_TRUE(*known);
  EXPECT_EQ((*known)->generation_metadata->path, expected);
}

TEST_F(HeadReadTest, HeadDocumentsWithCompareAndSwap) {
  PublishedWriter b(*memory_, "b");
  b.commit({note("n1", "x")});
  const auto listed = memory_->object(log::head_path("b"))->metadata;

  auto known = read_listed_head(context(true), "b", listed);
  ASSERT_TRUE(known) << known.error().chain();
  ASSERT_TRUE(*known);
  EXPECT_EQ((*known)->head.content_sha256, b.head().content_sha256);
  EXPECT_EQ((*known)->metadata.etag, listed.etag);
  EXPECT_FALSE((*known)->generation_metadata);

  // A writer that never published has no head; a listed head that is gone
  // by the time it is read is a broken reference.
  auto never = fetch_writer_head(context(true), "c");
  ASSERT_TRUE(never);
  EXPECT_FALSE(*never);
  // "c" is another writer and "me" the reader itself: the same missing document asks for a full
  // inventory only in the second case.
  for (const std::string writer : {"c", "me"}) {
    SCOPED_TRACE(writer);
    auto gone =
        read_listed_head(context(true), writer, {log::head_path(writer), "x", 5, std::nullopt});
    ASSERT_FALSE(gone);
    const auto* cause = records::find_typed_error_cause(gone.error());
    ASSERT_NE(cause, nullptr);
    const auto* missing = std::get_if<domain::reference_error::ReferencedObjectMissing>(cause);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->path, log::head_path(writer));
    EXPECT_EQ(missing->full_inventory, writer == "me");
  }

  // A dot makes the id invalid, and that is an error, not the empty answer given for the unknown
  // writer "c".
  auto bad_id = fetch_writer_head(context(true), "b.c");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().display(), "invalid writer_id");
}

TEST_F(HeadReadTest, ACorruptHeadDocumentFallsBackToItsNewestVerifiedGenerationUnlessItIsTheOwn) {
  PublishedWriter b(*memory_, "b");
  b.commit({note("n1", "x")});
  const auto generation = anchor(b.head());
  const std::string path = log::head_path("b");
  auto bytes = memory_->object(path)->bytes;
  bytes[bytes.size() / 2] = '#';
  ASSERT_TRUE(memory_->update_head(path, bytes, memory_->object(path)->metadata));
  // Taken after the overwrite, so that it describes the corrupt document and not the one it
  // replaced.
  const auto listed = memory_->object(path)->metadata;

  auto known = read_listed_head(context(true), "b", listed);
  ASSERT_TRUE(known) << known.error().chain();
  ASSERT_TRUE(*known);
  EXPECT_EQ((*known)->head.content_sha256, b.head().content_sha256);
  // The corrupt document's listed metadata, so that the next load reuses
  // this head without reading the document again.
  EXPECT_TRUE(json::equal((*known)->metadata, listed));
  EXPECT_FALSE((*known)->generation_metadata);

  // The device's own head document is not stood in for: its damage is
  // reported, as damage of the own history.
  auto own = read_listed_head(context(true, "b"), "b", listed);
  ASSERT_FALSE(own);
  const auto* own_cause = records::find_typed_error_cause(own.error());
  ASSERT_NE(own_cause, nullptr);
  const auto* own_invalid = std::get_if<domain::reference_error::InvalidRemoteObject>(own_cause);
  ASSERT_NE(own_invalid, nullptr);
  EXPECT_EQ(own_invalid->path, path);
  EXPECT_TRUE(own_invalid->full_inventory);

  // fetch_writer_head does not fall back.
  auto fetched = fetch_writer_head(context(true), "b");
  ASSERT_FALSE(fetched);
  const auto* cause = records::find_typed_error_cause(fetched.error());
  ASSERT_NE(cause, nullptr);
  const auto* invalid = std::get_if<domain::reference_error::InvalidRemoteObject>(cause);
  ASSERT_NE(invalid, nullptr);
  EXPECT_FALSE(invalid->full_inventory);

  // Without a verified generation the corruption is reported.
  ASSERT_TRUE(memory_->delete_object(generation.path));
  // The deleted anchor was the only one, so the fallback finds nothing. The result is still an
  // error, not an empty answer that would look like a writer without a head.
  auto lost = read_listed_head(context(true), "b", listed);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().display(),
            "v3 corrupt writer head has no verified committed generation: b");
  cause = records::find_typed_error_cause(lost.error());
  ASSERT_NE(cause, nullptr);
  invalid = std::get_if<domain::reference_error::InvalidRemoteObject>(cause);
  ASSERT_NE(invalid, nullptr);
  EXPECT_FALSE(invalid->full_inventory);
}

}  // namespace
}  // namespace bq::sync::engine
