/*
 * Builds a book projection from three change records with the bucket writer, stores its buckets in
 * a memory provider and reads them back one book at a time. The fixture's projection reference and
 * provider are the shared state: a test damages one of the two, then checks which stage of the
 * reader refuses it. The stages covered are the rules of the reference, the presence of the
 * object, its size and hash, its JSON and its content rules. A separate test pins the routing
 * filter and the bucket index to fixed values.
 */
#include "core/sync/engine/book_projections.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/log/projection_buckets.h"
#include "core/sync/log/routing_filter.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
using domain::CloudFileBackedV3IntegrityCheck;
using domain::CloudFileBackedV3ObjectKind;
using log::CloudFileBackedV3BookProjectionBucket;
using records::CloudFileBackedChangeRecord;
using records::CloudFileBackedV3BookProjectionRef;

const std::string kSource(64, 'a');
// One byte more than 64 MiB (64 * 1024 * 1024 = 67108864). SetUp needs the writer to return a
// projection for this value.
constexpr int64_t kLarge = 67108865;

// Two books that share a bucket and one in another bucket.
struct Books {
  std::string first, second, other;
};
// Bucket indexes come from a hash, so fitting ids are searched for instead of written down.
// "book-0" fixes the index, then ids are counted up until one falls into the same bucket and one
// into a different bucket.
Books books() {
  Books b{"book-0", "", ""};
  const uint64_t index = log::book_bucket_index(b.first);
  for (int i = 1; b.second.empty() || b.other.empty(); ++i) {
    std::string id = "book-" + std::to_string(i);
    if (log::book_bucket_index(id) == index) {
      // The first match is kept; later matches are passed over while the search for the other book
      // goes on.
      if (b.second.empty()) b.second = id;
    } else if (b.other.empty()) {
      b.other = id;
    }
  }
  return b;
}

// Fixed vectors that any device must reproduce, since filters and bucket
// indexes are computed by the writer and tested by every reader.
TEST(RoutingFilterVectorTest, TheKeyAbcSetsItsFourBitsAndFallsIntoBucket58) {
  const std::string filter = log::build_routing_filter({"abc"});
  // 4096 hex digits encode 2048 bytes, the length of the parsed filter walked below.
  ASSERT_EQ(filter.size(), 4096u);
  auto bits = log::parse_routing_filter(filter);
  ASSERT_TRUE(bits);
  for (size_t i = 0; i < bits->size(); ++i) {
    const uint8_t expected = i == 27     ? 0x40
                             : i == 509  ? 0x04
                             : i == 727  ? 0x80
                             : i == 1092 ? 0x08
                                         : 0;
    EXPECT_EQ((*bits)[i], expected) << "byte " << i;
  }
  // Byte 27 is written as the hex digits at offsets 54 and 55, so the text form has its bytes in
  // the same order as the parsed form.
  EXPECT_EQ(filter.substr(54, 2), "40");
  // Setting a bit twice changes nothing, so neither duplicates nor the order of the keys may show
  // in the filter. Writers that list the same books differently must get the same text.
  EXPECT_EQ(log::build_routing_filter({"abc", "abc"}), filter);
  EXPECT_EQ(log::build_routing_filter({"x", "abc"}), log::build_routing_filter({"abc", "x"}));
  EXPECT_EQ(log::book_bucket_index("abc"), 58u);
  // A filter with no bits set proves that the book is absent.
  EXPECT_EQ(log::routing_filter_may_contain_book(std::string(4096, '0'), "abc"), false);
}

class ProjectionReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = {log::testing::highlight("h1", b_.first), log::testing::highlight("h2", b_.second),
                log::testing::highlight("h3", b_.other)};
    auto built =
        log::write_book_projection_bucket("w", "e", "transaction", kSource, kLarge, 5, records_);
    // Two layers are checked: the call succeeded, and it did produce a projection.
    ASSERT_TRUE(built && *built);
    // Tests may change this reference freely, since gtest constructs a new fixture for each test.
    projection_ = (*built)->reference;
    for (const auto& bucket : (*built)->buckets) {
      ASSERT_TRUE(provider_.put_immutable(bucket.path, bucket.text));
    }
  }

  // Returns a reference into projection_, so after replace_first_bucket it shows the new path,
  // size and hash. A test that needs the old values must copy them first.
  const records::CloudFileBackedV3BookProjectionBucketRef& bucket_of(const std::string& book) {
    for (const auto& b : projection_.buckets) {
      if (b.bucket_index == static_cast<int64_t>(log::book_bucket_index(book))) return b;
    }
    // A book without a bucket is a mistake in the test itself, and there is no element to return.
    std::abort();
  }

  // Stores `doc` as the bucket of the first book, with a reference that
  // matches its bytes, so that only the content checks can refuse it.
  void replace_first_bucket(const std::string& text) {
    const uint64_t index = log::book_bucket_index(b_.first);
    for (auto& b : projection_.buckets) {
      if (b.bucket_index != static_cast<int64_t>(index)) continue;
      // The hash has to be set before the path, because the path is built from it. Each different
      // text therefore gets its own path, and storing it does not collide with the bucket already
      // there.
      b.sha256 = sha256_hex(text);
      b.size_bytes = static_cast<int64_t>(text.size());
      b.path = log::bucket_path("w", "transaction", kSource, index, b.sha256);
      ASSERT_TRUE(provider_.put_immutable(b.path, text));
    }
  }

  Result<std::vector<CloudFileBackedChangeRecord>> read(std::string_view book) {
    return read_book_projection_bucket(provider_, projection_, "w", "e", book);
  }

  // Picks the InvalidRemoteObject out of the error's causes. For an error of another type it
  // returns an empty object, so the caller's expectations fail with a message instead of the test
  // crashing.
  static const re::InvalidRemoteObject& invalid(const Error& error) {
    const auto* typed = records::find_typed_error_cause(error);
    EXPECT_NE(typed, nullptr) << error.chain();
    static const re::InvalidRemoteObject none;
    if (!typed || !std::holds_alternative<re::InvalidRemoteObject>(*typed)) return none;
    return std::get<re::InvalidRemoteObject>(*typed);
  }

  Books b_ = books();
  std::vector<CloudFileBackedChangeRecord> records_;
  CloudFileBackedV3BookProjectionRef projection_;
  storage::MemoryStorageProvider provider_;
};

// The shared bucket holds h1 and h2, so the single record proves that the reader filters by book
// after it has decoded the bucket.
TEST_F(ProjectionReadTest, ABucketOfTwoBooksAnswersOnlyTheAskedBook) {
  auto first = read(b_.first);
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].entity_uuid, "h1");
  auto other = read(b_.other);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ((*other)[0].entity_uuid, "h3");
}

TEST_F(ProjectionReadTest, NoBucketForTheBooksIndexIsAnEmptyAnswerWithoutARead) {
  // Looks for an id whose bucket index is not among the stored buckets. The three records fill two
  // buckets, so one of the first ids tried will normally do.
  std::string absent;
  for (int i = 0; absent.empty(); ++i) {
    std::string id = "absent-" + std::to_string(i);
    const auto index = static_cast<int64_t>(log::book_bucket_index(id));
    bool held = false;
    for (const auto& b : projection_.buckets) held = held || b.bucket_index == index;
    if (!held) absent = id;
  }
  storage::MemoryStorageProvider empty;  // any read would find nothing and fail
  auto got = read_book_projection_bucket(empty, projection_, "w", "e", absent);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_TRUE(got->empty());
}

TEST_F(ProjectionReadTest, AnAbsentBucketIsAMissingReferenceNotForFullInventory) {
  ASSERT_TRUE(provider_.delete_object(bucket_of(b_.first).path));
  auto got = read(b_.first);
  ASSERT_FALSE(got);
  const auto* typed = records::find_typed_error_cause(got.error());
  ASSERT_NE(typed, nullptr);
  const auto& missing = std::get<re::ReferencedObjectMissing>(*typed);
  EXPECT_EQ(missing.path, bucket_of(b_.first).path);
  EXPECT_FALSE(missing.full_inventory);
  EXPECT_EQ(got.error().message,
            "v3 referenced immutable object is not visible: " + bucket_of(b_.first).path);
}

TEST_F(ProjectionReadTest, BytesThatDoNotMatchTheReferenceAreRefusedBeforeDecoding) {
  const auto ref = bucket_of(b_.first);
  // The bytes are copied out before the object is deleted, as both the flipped and the lengthened
  // version are made from them.
  const storage::StoredObject stored = **provider_.get(ref.path);
  std::string flipped = stored.bytes;
  // Flipping one bit keeps the length, so the size check passes and the hash has to catch the
  // change.
  flipped[flipped.size() / 2] ^= 1;
  ASSERT_TRUE(provider_.delete_object(ref.path));
  ASSERT_TRUE(provider_.put_immutable(ref.path, flipped));
  auto hash = read(b_.first);
  ASSERT_FALSE(hash);
  EXPECT_EQ(invalid(hash.error()).integrity.check, CloudFileBackedV3IntegrityCheck::PayloadHash);
  EXPECT_EQ(invalid(hash.error()).integrity.object_kind,
            CloudFileBackedV3ObjectKind::BookProjectionBucket);
  EXPECT_EQ(invalid(hash.error()).path, ref.path);

  ASSERT_TRUE(provider_.delete_object(ref.path));
  // With one more byte both size and hash are wrong. The reported check is the size, which shows
  // that it is compared first.
  ASSERT_TRUE(provider_.put_immutable(ref.path, stored.bytes + " "));
  auto size = read(b_.first);
  ASSERT_FALSE(size);
  EXPECT_EQ(invalid(size.error()).integrity.check, CloudFileBackedV3IntegrityCheck::MetadataSize);
  EXPECT_EQ(invalid(size.error()).integrity.expected_bytes, ref.size_bytes);
}

TEST_F(ProjectionReadTest, ContentThatBreaksTheBucketRulesIsAnObjectValidationFailure) {
  const auto good = *log::bucket_from_json((*provider_.get(bucket_of(b_.first).path))->bytes);
  using Mutation = std::function<void(CloudFileBackedV3BookProjectionBucket&)>;
  // Each case starts from a fresh copy of the valid bucket and breaks one rule. The changed bucket
  // is then stored under a matching reference, so size and hash cannot be what refuses it.
  const std::pair<const char*, Mutation> cases[] = {
      {"a book of another index", [&](auto& d) { d.routed_books.push_back(b_.other); }},
      {"a book twice", [&](auto& d) { d.routed_books.push_back(d.routed_books[0]); }},
      {"a record of an unrouted book",
       [&](auto& d) { d.records.push_back(log::testing::highlight("h9", b_.other)); }},
  };
  for (const auto& [name, mutate] : cases) {
    SCOPED_TRACE(name);
    auto doc = good;
    mutate(doc);
    replace_first_bucket(log::encode_bucket(doc));
    auto got = read(b_.first);
    ASSERT_FALSE(got);
    EXPECT_EQ(invalid(got.error()).integrity.check,
              CloudFileBackedV3IntegrityCheck::ObjectValidation);
  }
  // This is well-formed JSON but an array instead of an object, and it is reported as a JSON
  // failure, not as a content failure.
  replace_first_bucket("[1,2]");
  auto json = read(b_.first);
  ASSERT_FALSE(json);
  EXPECT_EQ(invalid(json.error()).integrity.check, CloudFileBackedV3IntegrityCheck::Json);
}

TEST_F(ProjectionReadTest, AStoredBucketInAnotherKeyOrderIsReadAndTheDriftLogged) {
  const std::string canonical = (*provider_.get(bucket_of(b_.first).path))->bytes;
  auto value = nlohmann::ordered_json::parse(canonical);
  nlohmann::ordered_json reordered;
  // Inserting this key first moves it to the front. The loop then assigns it again, which in an
  // ordered_json keeps its position, so the members are the same and just their order differs.
  reordered["bucket_index"] = value["bucket_index"];
  for (auto it = value.begin(); it != value.end(); ++it) reordered[it.key()] = it.value();
  replace_first_bucket(reordered.dump());
  ::testing::internal::CaptureStderr();
  auto got = read(b_.first);
  // The capture is ended before the first assertion, as a failed ASSERT would return with stderr
  // still redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(got->size(), 1u);
  // The log line carries the hash of the bucket's path, not the path itself.
  EXPECT_EQ(err, "cloud_sync v3 canonical_encoding_drift reference_hash=" +
                     sha256_hex(bucket_of(b_.first).path) + "\n");
}

TEST_F(ProjectionReadTest, AReferenceThatBreaksItsRulesIsRefusedBeforeAnyRead) {
  auto count = projection_;
  count.bucket_count = 63;
  auto index = projection_;
  // Indexes run from 0 to 63 for 64 buckets, so 64 is the first one out of range.
  index.buckets.back().bucket_index = 64;
  storage::MemoryStorageProvider empty;
  // The provider is empty, so a reader that fetched before checking would report a missing object
  // instead of these messages.
  EXPECT_EQ(read_book_projection_bucket(empty, count, "w", "e", b_.first).error().message,
            "invalid v3 book projection reference");
  EXPECT_EQ(read_book_projection_bucket(empty, index, "w", "e", b_.first).error().message,
            "invalid v3 book projection bucket index");
  // The bucket paths were built for writer "w", so the same reference is refused when read as
  // belonging to "x".
  EXPECT_EQ(read_book_projection_bucket(empty, projection_, "x", "e", b_.first).error().message,
            "invalid v3 book projection bucket reference");
}

}  // namespace
}  // namespace bq::sync::engine
