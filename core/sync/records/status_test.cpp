/*
 * Pins down the JSON form of the status records and the mapping from reference errors to failures.
 * The first test feeds a table of inputs through the shared decode helper, covering object and
 * array forms, missing fields and unknown variants. The second checks the overview as a member of
 * a larger object, with and without a value. The third runs every alternative used by the mapping
 * through recovery_failure_of and the failure writer together, so its expected texts cover both
 * steps.
 */
#include "core/sync/records/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/sync/records/records_test_support.h"

namespace bq::sync::records {
namespace {

using test_support::DecodeCase;
using test_support::via;

TEST(StatusRecordsTest, DecodeStrictlyAndWriteEveryKeyInOrder) {
  using Overview = CloudSyncRemoteOverview;
  using Failure = CloudSyncRecoveryFailure;
  using Receipt = CloudSyncRecoveryReceipt;
  using Integrity = CloudFileBackedV3IntegrityFailure;
  // A row ending in true gives the JSON written back after decoding, one ending in false the error
  // text. The array [1,2] fails with length 3, not 2: the third slot, ask_book_thread_count, falls
  // back to its default, and the fourth is the first required one missing. The array [1,2,3,4]
  // fails too, although an object may leave out updated_at. In the receipt array without an etag
  // slot, "d" lands in the etag and 9 in the digest, hence the complaint about an integer where a
  // string belongs.
  const DecodeCase cases[] = {
      {"overview with the required counts", via<Overview>(),
       R"({"highlight_count":3,"note_count":2,"book_count":1,"x":{"y":[1]}})",
       R"({"book_count":1,"note_count":2,"ask_book_thread_count":0,"highlight_count":3,"updated_at":null})",
       true},
      {"overview without book_count", via<Overview>(), R"({"note_count":2,"highlight_count":3})",
       "missing field `book_count`", false},
      {"overview without note_count", via<Overview>(), R"({"book_count":1,"highlight_count":3})",
       "missing field `note_count`", false},
      {"overview without highlight_count", via<Overview>(), R"({"book_count":1,"note_count":2})",
       "missing field `highlight_count`", false},
      {"negative count decodes", via<Overview>(), R"([-1,2,3,4,5])",
       R"({"book_count":-1,"note_count":2,"ask_book_thread_count":3,"highlight_count":4,"updated_at":5})",
       true},
      {"count with a fraction", via<Overview>(), R"({"book_count":1.5})",
       "invalid type: floating point `1.5`, expected i64", false},
      {"overview array of two", via<Overview>(), R"([1,2])",
       "invalid length 3, expected struct CloudSyncRemoteOverview with 5 elements", false},
      {"overview array of four", via<Overview>(), R"([1,2,3,4])",
       "invalid length 4, expected struct CloudSyncRemoteOverview with 5 elements", false},
      {"overview array of six", via<Overview>(), R"([1,2,3,4,null,6])", "trailing", false},
      {"overview as a string", via<Overview>(), R"("x")",
       "invalid type: string \"x\", expected struct CloudSyncRemoteOverview", false},
      {"failure with null integrity", via<Failure>(),
       R"({"kind":"invalid_remote_data","target_reference":"p","full_inventory":false,"integrity":null})",
       R"({"kind":"invalid_remote_data","target_reference":"p","full_inventory":false})", true},
      {"failure with integrity", via<Failure>(),
       R"(["invalid_remote_data","p",true,["checkpoint","payload_hash",null,4,5]])",
       R"({"kind":"invalid_remote_data","target_reference":"p","full_inventory":true,"integrity":{"object_kind":"checkpoint","check":"payload_hash","expected_bytes":null,"metadata_bytes":4,"actual_bytes":5}})",
       true},
      {"failure array of three", via<Failure>(), R"(["repair_unrecoverable","p",true])",
       R"({"kind":"repair_unrecoverable","target_reference":"p","full_inventory":true})", true},
      {"failure array of two", via<Failure>(), R"(["repair_unrecoverable","p"])",
       "invalid length 2, expected struct CloudSyncRecoveryFailure with 4 elements", false},
      {"failure kind in another case", via<Failure>(),
       R"({"kind":"Reference_not_visible","target_reference":"p","full_inventory":false})",
       "unknown variant `Reference_not_visible`, expected one of `reference_not_visible`, "
       "`reference_temporarily_unavailable`, `invalid_remote_data`, `repair_unrecoverable`",
       false},
      {"failure without full_inventory", via<Failure>(),
       R"({"kind":"reference_not_visible","target_reference":"p"})",
       "missing field `full_inventory`", false},
      {"receipt without optional texts", via<Receipt>(),
       R"({"kind":"full_inventory","writer_id":"w","writer_epoch":"e","verified_head_path":"p","verified_head_sha256":"d","verified_at":9})",
       R"({"kind":"full_inventory","target_reference":null,"writer_id":"w","writer_epoch":"e","verified_head_path":"p","verified_head_etag":null,"verified_head_sha256":"d","verified_at":9})",
       true},
      {"receipt array without the etag slot", via<Receipt>(),
       R"(["full_inventory",null,"w","e","p","d",9])",
       "invalid type: integer `9`, expected a string", false},
      {"receipt without verified_at", via<Receipt>(),
       R"({"kind":"full_inventory","writer_id":"w","writer_epoch":"e","verified_head_path":"p","verified_head_sha256":"d"})",
       "missing field `verified_at`", false},
      {"integrity check not listed", via<Integrity>(),
       R"({"object_kind":"head","check":"size","metadata_bytes":1,"actual_bytes":1})",
       "unknown variant `size`, expected one of `path`, `metadata_size`, `payload_size`, "
       "`size_limit`, `payload_hash`, `json`, `canonical_encoding`, `object_validation`, "
       "`writer_identity`",
       false},
      {"integrity array of four", via<Integrity>(), R"(["head","json",null,1])",
       "invalid length 4, expected struct CloudFileBackedV3IntegrityFailure with 5 elements",
       false},
      {"integrity negative bytes", via<Integrity>(),
       R"({"object_kind":"book_projection_bucket","check":"json","expected_bytes":-2,"metadata_bytes":-1,"actual_bytes":0})",
       R"({"object_kind":"book_projection_bucket","check":"json","expected_bytes":-2,"metadata_bytes":-1,"actual_bytes":0})",
       true},
  };
  // The cases mix four record types in one table because via binds each row to the type it
  // decodes. Keys given out of order come back in field order, and the unknown key x of the first
  // row disappears.
  test_support::expect_decodes(cases);
}

TEST(StatusRecordsTest, OverviewMemberIsNullWhenAbsent) {
  // The object is left open on purpose: the function adds one member and never writes the outer
  // braces.
  std::string out = "{\"a\":1";
  // With first false a comma comes before the key, and the missing overview still yields the key
  // with null.
  remote_overview_to_json(out, "remote_overview", false, std::nullopt);
  EXPECT_EQ(out, R"({"a":1,"remote_overview":null)");
  std::string first;
  // Five different values in field order, so a swapped pair of fields would show in the text. With
  // first true the output starts directly with the key.
  remote_overview_to_json(first, "overview", true, CloudSyncRemoteOverview{1, 2, 3, 4, 5});
  EXPECT_EQ(
      first,
      R"("overview":{"book_count":1,"note_count":2,"ask_book_thread_count":3,"highlight_count":4,"updated_at":5})");
}

TEST(StatusRecordsTest, ReferenceErrorsBecomeRecoveryFailures) {
  namespace re = domain::reference_error;
  // The three sizes are expected, metadata and actual bytes; 11 against 10 makes the last one
  // recognisable in the output.
  domain::CloudFileBackedV3IntegrityFailure integrity{
      domain::CloudFileBackedV3ObjectKind::Transaction,
      domain::CloudFileBackedV3IntegrityCheck::PayloadHash, 10, 10, 11};
  struct Case {
    domain::CloudFileBackedV3ReferenceError error;
    std::string text;
  };
  // The flags differ between rows to show that they are copied: true for the missing object, false
  // for the unavailable and the invalid one. The unrecoverable repair is given a reason but no
  // flag, and its text must show full_inventory as true and no trace of the reason. Only the
  // invalid object has integrity details, so only its text has that key.
  const Case cases[] = {
      {re::ReferencedObjectMissing{"a", true},
       R"({"kind":"reference_not_visible","target_reference":"a","full_inventory":true})"},
      {re::ReferencedObjectTemporarilyUnavailable{"b", false},
       R"({"kind":"reference_temporarily_unavailable","target_reference":"b","full_inventory":false})"},
      {re::RepairUnrecoverable{"c", domain::RepairUnrecoverableReason::TruncatedHistory},
       R"({"kind":"repair_unrecoverable","target_reference":"c","full_inventory":true})"},
      {re::InvalidRemoteObject{"d", false, integrity},
       R"({"kind":"invalid_remote_data","target_reference":"d","full_inventory":false,"integrity":{"object_kind":"transaction","check":"payload_hash","expected_bytes":10,"metadata_bytes":10,"actual_bytes":11}})"},
  };
  for (const Case& c : cases) {
    // A fresh string per case, since the writer appends and would otherwise keep the text of the
    // case before.
    std::string out;
    // Going through the writer compares all members at once, including the absence of the
    // integrity key, without needing equality on the record type.
    recovery_failure_to_json(out, recovery_failure_of(c.error));
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace bq::sync::records
