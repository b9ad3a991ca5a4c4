/*
 * Exercises the building, publishing, lookup and reading of head anchors against an in-memory
 * provider. Each test gets a fresh store and a context for writer "w" in epoch "e", which matches
 * the default epoch of the sample heads. Damaged anchors are put into the store directly, since
 * the normal write path would refuse to make some of them. Failures are then checked by the typed
 * cause inside the error and not just by their text.
 */
#include "core/sync/engine/head_anchors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "core/sync/log/log_test_support.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
using domain::CloudFileBackedV3IntegrityCheck;
using storage::MemoryStorageProvider;

// Makes a valid head of the given generation. The single parent digest is filler with no anchor
// behind it, which is enough because these tests never walk the ancestry.
records::CloudFileBackedV3WriterHead head_of_generation(int64_t generation,
                                                        std::string epoch = "e") {
  auto head = log::testing::empty_head("w", std::move(epoch));
  head.generation = generation;
  head.parent_generation_sha256s = {std::string(64, 'a')};
  head.updated_at = 50;
  // The digest depends on the fields set above, so it is refreshed last; otherwise the head would
  // carry the digest of the unchanged empty head.
  records::refresh_writer_head_digest(head);
  return head;
}

class HeadAnchorsTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryStorageProvider> memory_ = std::make_shared<MemoryStorageProvider>();
  EngineContext context_{"w", "e", memory_, nullptr, false};

  // Gives null both when the chain has no typed cause and when the cause is of another kind, such
  // as a missing object, so callers need one check only.
  const re::InvalidRemoteObject* invalid(const Error& error) {
    const auto* cause = records::find_typed_error_cause(error);
    return cause ? std::get_if<re::InvalidRemoteObject>(cause) : nullptr;
  }
};

TEST_F(HeadAnchorsTest, AnAnchorIsNamedAfterItsGenerationAndItsOwnDigest) {
  const auto head = head_of_generation(7);
  auto published = publish_head_anchor(context_, head, 90);
  ASSERT_TRUE(published) << published.error().chain();
  const auto stored = memory_->object(published->receipt.path);
  ASSERT_TRUE(stored);
  // The generation is padded with zeros to a fixed width, so names sort in numeric order. The
  // digest is taken from the stored bytes, which shows that it covers the anchor and not the head.
  EXPECT_EQ(published->receipt.path,
            "Brindlequay/v3/head-generations/w/e/00000000000000000007-committed-" +
                sha256_hex(stored->bytes) + ".json");
  // The order of the fields is part of the expectation, since another order would change the
  // bytes, the digest and so the path.
  EXPECT_TRUE(stored->bytes.starts_with(
      R"({"format":"brindlequay.head_anchor.v3","schema_version":3,"writer_id":"w",)"
      R"("writer_epoch":"e","created_at":90,"kind":"committed","head":{"format":)"))
      << stored->bytes;

  // The same head and time give the same path and bytes.
  auto again = publish_head_anchor(context_, head, 90);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->receipt.path, published->receipt.path);
  EXPECT_EQ(memory_->object(again->receipt.path)->bytes, stored->bytes);

  auto read = read_head_anchor(context_, "w", published->receipt.path, std::string_view("e"));
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->anchor.head.content_sha256, head.content_sha256);
  EXPECT_EQ(read->anchor.created_at, 90);
}

TEST_F(HeadAnchorsTest, OnlyTheVeryBytesCountAsAnIdenticalStoredAnchor) {
  const auto head = head_of_generation(3);
  auto written = write_head_anchor(context_, head, 10);
  ASSERT_TRUE(written);
  auto none = find_identical_head_anchor(context_, head, 10);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  std::string other = written->bytes;
  // Only the last byte is replaced and the length stays the same, so path and size still match and
  // just the comparison of the bytes can tell the two apart.
  other.back() = ' ';
  ASSERT_TRUE(memory_->put_immutable(written->path, other));
  none = find_identical_head_anchor(context_, head, 10);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The test relies on this second put replacing the altered bytes at the same path, after which
  // the lookup must succeed.
  ASSERT_TRUE(memory_->put_immutable(written->path, written->bytes));
  auto found = find_identical_head_anchor(context_, head, 10);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->path, written->path);
}

TEST_F(HeadAnchorsTest, AHeadOfAnotherEpochIsRefused) {
  // The context is in epoch "e", so a well-formed head of epoch "other" passes the head check and
  // fails at the epoch comparison.
  EXPECT_EQ(write_head_anchor(context_, head_of_generation(2, "other"), 1).error().display(),
            "invalid v3 head anchor input");
}

TEST_F(HeadAnchorsTest, StoredAnchorsFailTheirChecksByName) {
  // An anchor of epoch "e" whose head names another epoch.
  records::CloudFileBackedV3HeadAnchor mixed{
      std::string(records::kHeadAnchorFormat), 3, "w", "e", 5, "committed",
      head_of_generation(4, "other")};
  // Built by hand because write_head_anchor refuses such a head. The path below uses the true
  // digest of these bytes, so the mismatch of epochs is the only thing wrong.
  const std::string mixed_bytes = records::head_anchor_to_json(mixed);
  const std::string mixed_path =
      log::head_generation_path("w", "e", 4, "committed", sha256_hex(mixed_bytes));
  ASSERT_TRUE(memory_->put_immutable(mixed_path, mixed_bytes));
  // The digest in this name is arbitrary: the size check stops an empty object before any digest
  // is compared.
  const std::string empty_path =
      log::head_generation_path("w", "e", 4, "committed", std::string(64, 'b'));
  ASSERT_TRUE(memory_->put_immutable(empty_path, ""));
  auto written = write_head_anchor(context_, head_of_generation(5), 5);
  ASSERT_TRUE(written);
  // Here the content is a good anchor and only the digest in the name is wrong, the reverse of the
  // mixed case.
  const std::string misnamed =
      log::head_generation_path("w", "e", 5, "committed", std::string(64, 'c'));
  ASSERT_TRUE(memory_->put_immutable(misnamed, written->bytes));
  ASSERT_TRUE(memory_->put_immutable(written->path, written->bytes));

  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string_view> epoch;
    CloudFileBackedV3IntegrityCheck check;
    std::string cause;
  };
  const Case cases[] = {
      {"head of another epoch", mixed_path, std::nullopt,
       CloudFileBackedV3IntegrityCheck::ObjectValidation, "invalid v3 head anchor epoch"},
      {"empty", empty_path, std::nullopt, CloudFileBackedV3IntegrityCheck::SizeLimit, ""},
      {"path without its digest", misnamed, std::nullopt,
       CloudFileBackedV3IntegrityCheck::ObjectValidation, "invalid v3 head anchor"},
      {"expected epoch", written->path, std::string_view("e2"),
       CloudFileBackedV3IntegrityCheck::WriterIdentity, ""},
  };
  // The intact anchor at its proper path fails solely through the expected epoch "e2", while the
  // other cases pass no expected epoch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_head_anchor(context_, "w", c.path, c.epoch);
    ASSERT_FALSE(read);
    const auto* failure = invalid(read.error());
    ASSERT_NE(failure, nullptr) << read.error().chain();
    EXPECT_EQ(failure->integrity.check, c.check);
    EXPECT_EQ(failure->integrity.object_kind, domain::CloudFileBackedV3ObjectKind::Head);
    EXPECT_TRUE(failure->full_inventory);
    // Checks that refuse directly attach no nested error, so an empty expected text means there is
    // none to compare.
    if (!c.cause.empty()) {
      ASSERT_TRUE(read.error().cause);
      EXPECT_EQ(read.error().cause->display(), c.cause);
    }
  }
}

TEST_F(HeadAnchorsTest, AMissingAnchorIsAFullInventoryMatterOnlyForTheOwnWriter) {
  // Nothing is stored for either writer, so both reads fail in the same way and differ only in the
  // inventory flag, which is true for "w" and false for "other".
  for (const std::string writer : {"w", "other"}) {
    SCOPED_TRACE(writer);
    const std::string path =
        log::head_generation_path(writer, "e", 1, "committed", std::string(64, 'd'));
    auto read = read_head_anchor(context_, writer, path, std::nullopt);
    ASSERT_FALSE(read);
    const auto* cause = records::find_typed_error_cause(read.error());
    ASSERT_NE(cause, nullptr);
    const auto* missing = std::get_if<re::ReferencedObjectMissing>(cause);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->full_inventory, writer == "w");
  }
}

}  // namespace
}  // namespace bq::sync::engine
