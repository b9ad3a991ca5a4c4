/*
 * Exercises the bucket writer, the validator and the drift report on small record lists. The
 * source size is passed as a plain number, so no test needs a real 64 MiB document. Book ids are
 * searched for at run time to obtain a known sharing of buckets, and the writer's output is then
 * decoded, altered or reordered and handed to the other functions.
 */
#include "core/sync/log/projection_buckets.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/log/routing_filter.h"
#include "core/sync/log/writer_head.h"

namespace bq::sync::log {
namespace {

using records::CloudFileBackedChangeRecord;

const std::string kSource(64, 'a');
// One byte over 64 MiB (64 * 1024 * 1024 = 67108864), the smallest size that gets split.
constexpr int64_t kLarge = 67108865;

// Two distinct book ids that fall into the same bucket, and one that does not.
struct Books {
  std::string first, second, other;
};
// Tries book-1, book-2 and so on against the bucket of book-0, keeping the first match and the
// first mismatch. Searching through book_bucket_index avoids fixed ids that would depend on the
// hash. The loop ends once both are found, so it needs a mapping that uses at least two buckets.
Books books() {
  Books b;
  b.first = "book-0";
  const uint64_t index = book_bucket_index(b.first);
  for (int i = 1; b.second.empty() || b.other.empty(); ++i) {
    std::string id = "book-" + std::to_string(i);
    if (book_bucket_index(id) == index) {
      if (b.second.empty()) b.second = id;
    } else if (b.other.empty()) {
      b.other = id;
    }
  }
  return b;
}

TEST(BookProjectionTest, OnlyLargeSourcesReachingTwoBooksAreSplit) {
  const Books b = books();
  const std::vector<CloudFileBackedChangeRecord> one_book{testing::highlight("h1", b.first),
                                                          testing::highlight("h2", b.first)};
  const std::vector<CloudFileBackedChangeRecord> same_bucket{testing::highlight("h1", b.first),
                                                             testing::highlight("h2", b.second)};
  // Exactly 64 MiB, the largest size that is not split. The records would otherwise qualify, so
  // size alone decides.
  auto small =
      write_book_projection_bucket("w", "e", "transaction", kSource, 67108864, 1, same_bucket);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, std::nullopt);
  // Two records but one book: the writer counts books, not records.
  auto single = write_book_projection_bucket("w", "e", "transaction", kSource, kLarge, 1, one_book);
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, std::nullopt);
  auto split =
      write_book_projection_bucket("w", "e", "transaction", kSource, kLarge, 1, same_bucket);
  // Two layers are checked: the result holds no error, and its optional holds a projection.
  ASSERT_TRUE(split && *split);
  const auto& ref = (*split)->reference;
  ASSERT_EQ(ref.buckets.size(), 1u);
  EXPECT_EQ(ref.record_count, 2);
  EXPECT_EQ(ref.buckets[0].bucket_index, static_cast<int64_t>(book_bucket_index(b.first)));
  EXPECT_TRUE(validate_book_projection_ref(ref, "w"));
  // The large size matters, because the kind is not examined for a source under the threshold.
  EXPECT_EQ(write_book_projection_bucket("w", "e", "other", kSource, kLarge, 1, same_bucket)
                .error()
                .message,
            "invalid v3 book projection source");
}

TEST(BookProjectionTest, BucketsValidateAndRefuseWhatTheyShouldNotHold) {
  const Books b = books();
  const std::vector<CloudFileBackedChangeRecord> records{testing::highlight("h1", b.first),
                                                         testing::highlight("h2", b.second),
                                                         testing::highlight("h3", b.other)};
  auto projection =
      *write_book_projection_bucket("w", "e", "checkpoint", kSource, kLarge, 5, records);
  ASSERT_TRUE(projection);
  // The first two books share a bucket and the third has its own, giving two buckets with 2 + 1 =
  // 3 records.
  ASSERT_EQ(projection->buckets.size(), 2u);
  EXPECT_EQ(projection->reference.record_count, 3);
  const auto& ref = projection->reference;
  for (size_t i = 0; i < ref.buckets.size(); ++i) {
    auto doc = bucket_from_json(projection->buckets[i].text);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(validate_book_projection_bucket(*doc, ref.buckets[i], ref, "w", "e"));
    EXPECT_EQ(projection->buckets[i].path, ref.buckets[i].path);
  }
  // Buckets are ordered by index, so the shared one may be at either position. The mutations need
  // that one, since swapping records takes two of them.
  const size_t at =
      ref.buckets[0].bucket_index == static_cast<int64_t>(book_bucket_index(b.first)) ? 0 : 1;
  const auto good = *bucket_from_json(projection->buckets[at].text);
  using Mutation = std::function<void(CloudFileBackedV3BookProjectionBucket&)>;
  struct Case {
    const char* name;
    Mutation mutate;
  };
  // The swap leaves the header fields, books and filter untouched, so its refusal rests on
  // comparing the records with a fresh selection, order included. Likewise, the added h3 drops out
  // of that selection, leaving two expected records against three.
  const Case cases[] = {
      {"a book twice", [&](auto& d) { d.routed_books.push_back(d.routed_books[0]); }},
      {"a book of another bucket", [&](auto& d) { d.routed_books.push_back(b.other); }},
      {"a record reaching none of its books",
       [&](auto& d) { d.records.push_back(testing::highlight("h3", b.other)); }},
      {"records in another order", [&](auto& d) { std::swap(d.records[0], d.records[1]); }},
      {"other epoch", [&](auto& d) { d.writer_epoch = "e2"; }},
      {"no records", [&](auto& d) { d.records.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy keeps one case's mutation from leaking into the next.
    auto d = good;
    c.mutate(d);
    auto r = validate_book_projection_bucket(d, ref.buckets[at], ref, "w", "e");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid v3 book projection bucket: " + ref.buckets[at].path);
  }
  // A negative index in the reference is refused before the document is examined, with its own
  // message and no path.
  auto negative = ref.buckets[at];
  negative.bucket_index = -1;
  EXPECT_EQ(validate_book_projection_bucket(good, negative, ref, "w", "e").error().message,
            "invalid v3 book projection bucket index");
}

TEST(BookProjectionTest, DriftOfAStoredBucketIsOneLine) {
  const Books b = books();
  auto projection = *write_book_projection_bucket(
      "w", "e", "transaction", kSource, kLarge, 5,
      {testing::highlight("h1", b.first), testing::highlight("h2", b.second)});
  const std::string canonical = projection->buckets[0].text;
  // The same document with its keys in another order: {"schema_version":..,"format":..}.
  auto value = nlohmann::ordered_json::parse(canonical);
  nlohmann::ordered_json reordered;
  reordered["schema_version"] = value["schema_version"];
  // An ordered object keeps a key's first position, so assigning schema_version again leaves it in
  // front while the other keys follow in their old order.
  for (auto it = value.begin(); it != value.end(); ++it) reordered[it.key()] = it.value();
  const std::string stored = reordered.dump();
  ASSERT_NE(stored, canonical);
  auto doc = bucket_from_json(stored);
  ASSERT_TRUE(doc);
  // Validation works on decoded values, so the changed key order does not fail it.
  EXPECT_TRUE(validate_book_projection_bucket(*doc, projection->reference.buckets[0],
                                              projection->reference, "w", "e"));
  ::testing::internal::CaptureStderr();
  report_bucket_encoding_drift("p", *doc, stored);
  // The canonical text adds nothing, so the single expected line comes from the call before.
  report_bucket_encoding_drift("p", *doc, canonical);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "cloud_sync v3 canonical_encoding_drift "
            "reference_hash=148de9c5a7a44d19e56cd9ae1a554bf67847afb0c58f6e12fa29ac7ddfca9940\n");
}

}  // namespace
}  // namespace bq::sync::log
