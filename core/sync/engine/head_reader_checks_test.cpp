// The two checks the writer-head readers rely on: whether a later head of a
// writer still holds everything an earlier head published, scope by scope,
// and the integrity error of a head that decodes but fails validation.
#include <gtest/gtest.h>

#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
using domain::CloudFileBackedV3IntegrityCheck;
using records::CloudFileBackedV3CheckpointRef;
using records::CloudFileBackedV3HeadScope;
using records::CloudFileBackedV3TransactionRef;
using records::CloudSyncScope;
using records::HeadScopes;

// The path follows from the id and the digest is fixed, so two references with the same id can
// differ only in size_bytes.
CloudFileBackedV3TransactionRef ref(const std::string& id, int64_t size = 10) {
  CloudFileBackedV3TransactionRef r;
  r.transaction_id = id;
  r.commit_id = "c";
  r.path = "Brindlequay/v3/transactions/w/" + id + ".json";
  r.sequence = 1;
  r.scopes = {CloudSyncScope::Notes};
  r.sha256 = std::string(64, 'a');
  r.size_bytes = size;
  return r;
}

// Only the first character is used: "b" gives a digest of 64 b's and a path that contains it, so
// different letters make different checkpoints.
CloudFileBackedV3CheckpointRef checkpoint(const std::string& digest_char) {
  CloudFileBackedV3CheckpointRef c;
  c.sha256 = std::string(64, digest_char[0]);
  c.path = "Brindlequay/v3/checkpoints/notes/w/" + c.sha256 + ".json";
  c.size_bytes = 5;
  return c;
}

HeadScopes scopes(std::initializer_list<std::pair<CloudSyncScope, CloudFileBackedV3HeadScope>> l) {
  HeadScopes s;
  for (const auto& [scope, entry] : l) s.entries[scope] = entry;
  return s;
}

// A later scope contains an earlier one when its watermark is not lower, each earlier tail
// reference is found again unchanged in whatever position, and an earlier checkpoint is still the
// same one. Scopes or checkpoints that appear only later do no harm, but a scope that disappears
// does.
TEST(HeadScopesNotContainedTest, ComparesWatermarksCheckpointsAndTailsPerScope) {
  const CloudFileBackedV3HeadScope earlier{std::nullopt, {ref("t1"), ref("t2")}, 5};
  // Covers the entry above: 7 is at least 5, and t1 and t2 are both there although their order
  // changed and t3 stands between them.
  const CloudFileBackedV3HeadScope reordered{std::nullopt, {ref("t2"), ref("t3"), ref("t1")}, 7};
  auto lower = reordered;
  // 4 is below the earlier 5 while the tail still holds both references, so only the watermark can
  // decide this case.
  lower.watermark = 4;
  // t2 has the same id and path but 11 bytes instead of 10, so comparing ids alone would miss the
  // difference.
  const CloudFileBackedV3HeadScope resized{std::nullopt, {ref("t1"), ref("t2", 11)}, 7};
  // Copied from an entry whose tail and watermark already cover the earlier one, so in the cases
  // built on it only the checkpoint can decide.
  auto with_checkpoint = reordered;
  with_checkpoint.checkpoint = checkpoint("b");
  auto earlier_with_checkpoint = earlier;
  earlier_with_checkpoint.checkpoint = checkpoint("b");
  auto other_checkpoint = with_checkpoint;
  other_checkpoint.checkpoint = checkpoint("c");
  const auto notes = CloudSyncScope::Notes;
  const auto account = CloudSyncScope::Account;

  struct Case {
    const char* name;
    HeadScopes earlier, later;
    // True when the later scopes lack something the earlier ones had, which is also the sense of
    // the result of head_scopes_uncovered().
    bool not_contained;
  };
  const Case cases[] = {
      {"reordered tail with more references", scopes({{notes, earlier}}),
       scopes({{notes, reordered}}), false},
      {"lower watermark", scopes({{notes, earlier}}), scopes({{notes, lower}}), true},
      {"a reference differing only in size", scopes({{notes, earlier}}), scopes({{notes, resized}}),
       true},
      {"checkpoint dropped", scopes({{notes, earlier_with_checkpoint}}),
       scopes({{notes, reordered}}), true},
      {"checkpoint replaced", scopes({{notes, earlier_with_checkpoint}}),
       scopes({{notes, other_checkpoint}}), true},
      {"checkpoint kept", scopes({{notes, earlier_with_checkpoint}}),
       scopes({{notes, with_checkpoint}}), false},
      {"checkpoint added later", scopes({{notes, earlier}}), scopes({{notes, with_checkpoint}}),
       false},
      {"a scope missing later", scopes({{notes, earlier}, {account, earlier}}),
       scopes({{notes, reordered}}), true},
      {"no scopes earlier", HeadScopes{}, scopes({{notes, reordered}}), false},
      {"no scopes on either side", HeadScopes{}, HeadScopes{}, false},
      {"no scopes later", scopes({{notes, earlier}}), HeadScopes{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log::head_scopes_uncovered(c.earlier, c.later), c.not_contained);
  }
}

// A head that decodes but fails validation is an InvalidRemoteObject about
// the head, for a full-inventory repair; only the digest mismatch is
// canonical_encoding, whatever the other failure's text says.
TEST(HeadIntegrityErrorTest, NamesCanonicalEncodingOnlyForTheDigestMismatch) {
  const std::string path = log::head_path("w");
  struct Case {
    const char* name;
    Error failure;
    CloudFileBackedV3IntegrityCheck check;
  };
  // The second text contains the words "canonical encoding" but is not the error made by
  // canonical_encoding_mismatch(), so a search for those words would put it in the wrong class.
  const Case cases[] = {
      {"digest mismatch", log::canonical_encoding_mismatch(),
       CloudFileBackedV3IntegrityCheck::CanonicalEncoding},
      {"other failure naming the encoding", Error("canonical encoding looks wrong"),
       CloudFileBackedV3IntegrityCheck::ObjectValidation},
      {"watermark", Error("invalid v3 writer head watermark"),
       CloudFileBackedV3IntegrityCheck::ObjectValidation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 40 is the size from the metadata and 41 the size of the bytes read; two different numbers
    // show it if they are swapped in the error.
    const Error error = log::wrap_head_validation_failure(path, 40, 41, c.failure);
    const auto* typed = records::find_typed_error_cause(error);
    ASSERT_NE(typed, nullptr);
    const auto& invalid = std::get<re::InvalidRemoteObject>(*typed);
    EXPECT_EQ(invalid.path, path);
    EXPECT_TRUE(invalid.full_inventory);
    EXPECT_EQ(invalid.integrity.check, c.check);
    EXPECT_EQ(invalid.integrity.object_kind, domain::CloudFileBackedV3ObjectKind::Head);
    EXPECT_EQ(invalid.integrity.expected_bytes, std::nullopt);
    EXPECT_EQ(invalid.integrity.metadata_bytes, 40);
    EXPECT_EQ(invalid.integrity.actual_bytes, 41);
  }
}

TEST(HeadIntegrityErrorTest, TheHeadReaderReportsAHeadThatFailsValidation) {
  auto head = log::testing::empty_head();
  head.next_sequence = 0;  // breaks validation; the digest is refreshed below
  // With a stale digest the head would be reported as a CanonicalEncoding mismatch. Refreshing it
  // leaves next_sequence as the only fault, which gives ObjectValidation.
  records::refresh_writer_head_digest(head);
  const std::string bytes = records::writer_head_to_json(head);
  // The size agrees with the bytes, so a size difference cannot be the reason for the failure.
  const records::CloudFileBackedObjectMetadata metadata{log::head_path("w"), "etag",
                                                        static_cast<int64_t>(bytes.size()), 1};
  auto read = log::read_writer_head("w", metadata, bytes);
  ASSERT_FALSE(read);
  const auto* typed = records::find_typed_error_cause(read.error());
  ASSERT_NE(typed, nullptr);
  const auto& invalid = std::get<re::InvalidRemoteObject>(*typed);
  EXPECT_EQ(invalid.integrity.check, CloudFileBackedV3IntegrityCheck::ObjectValidation);
  EXPECT_TRUE(invalid.full_inventory);
}

}  // namespace
}  // namespace bq::sync::engine
