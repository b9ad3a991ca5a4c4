/*
 * Pins the exact wording of the error types' two text forms, the display sentence and the debug
 * dump, and the JSON form of the remote storage error. One test builds a table of errors, turns
 * each into text and compares it with a literal; the other writes a remote error to JSON, reads it
 * back and compares the records. Both use the same sample error, which also sits inside the nested
 * failure rows, so a change to that sample shows up in several expectations at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/domain/cloud_errors.h"
#include "core/domain/library_errors.h"
#include "core/domain/sync_log_errors.h"

namespace bq::domain {
namespace {

// Fields not set here keep their defaults: the provider code, retry time and request id stay
// absent and both flags stay false. Each call returns a fresh value, so the JSON test can alter
// its copy without touching the table's rows.
CloudRemoteError not_found() {
  CloudRemoteError e;
  e.provider = "webdav";
  e.kind = CloudRemoteErrorKind::NotFound;
  e.operation = "get_object";
  e.http_status = 404;
  return e;
}

// The debug text of not_found(), with the members in declaration order, strings in quotes, the
// kind by its enumerator name, a present optional as `Some(404)` and an absent one as `None`. It
// is shared because the remote failure row expects the same text wrapped in `RemoteFailure {
// error: ... }`.
constexpr const char* kNotFoundDebug =
    "CloudRemoteError { provider: \"webdav\", kind: NotFound, operation: \"get_object\", "
    "http_status: Some(404), provider_code: None, retry_after: None, request_id: None, "
    "retryable: false, outcome_unknown: false }";

// Holds finished strings, so rows for unrelated error types fit in one table. The texts are made
// while the table is built, before the first comparison, and the name is what identifies a row
// when it fails.
struct TextCase {
  std::string name;
  std::string actual;
  std::string expected;
};

// Display text may leave out details that the debug text keeps. The scope `AskBook` displays as
// `ask_book` but keeps its enumerator name in debug text, and the two unavailable rows differ in
// path and flag yet expect the same sentence. Debug text also varies with the shape of the error:
// `RemoteStatus { ... }` names its members, `HttpStatus(503)` gives just the value, and
// `RedirectLimit` has nothing to add to its name.
TEST(ErrorTexts, DisplayAndDebugTextsAreExact) {
  using namespace reference_error;
  const bq::Error x("x");
  // The expected size is left absent while the other two sizes differ, so the debug row can tell
  // the three apart: `expected_bytes: None`, `metadata_bytes: 10`, `actual_bytes: 12`. The values
  // are given by position and must follow the order of the record's members.
  const CloudFileBackedV3IntegrityFailure integrity{CloudFileBackedV3ObjectKind::Checkpoint,
                                                    CloudFileBackedV3IntegrityCheck::PayloadHash,
                                                    std::nullopt, 10, 12};
  // Display mentions the path alone. The flag and the nested integrity record appear only in the
  // debug row, which is therefore the one that notices a change in them.
  const CloudFileBackedV3ReferenceError invalid =
      InvalidRemoteObject{"v3/checkpoints/a.json", true, integrity};
  // Three rows use this value: its display joins context and cause as `context: x`, its debug text
  // quotes both, and the general error made by to_error() must display the same sentence as the
  // original.
  const ImportContextError import_error{std::string(kIndexManifestWriteFailed), x};
  const ContentExtractionFailure extraction{bq::Error("bad zip")};
  // Carries a result, entity `n1` owned by book `b1`, beside the cause. Display passes on the
  // cause's `network down` unchanged, and the result is seen only in the debug text.
  const CloudSyncSequenceError<CoreOwnedEntityChange> sequence{{"n1", {"b1"}},
                                                               bq::Error("network down")};
  // The batch leaves no trace in the display text, which is the cause's message alone, so a newly
  // made batch does not disturb the exact comparison.
  const TransferError transfer{new_change_batch(), bq::Error("upload failed")};

  // The storage rows fix how a remote error's bracketed tail is put together. Status 403 with a
  // code gives `(HTTP 403, SignatureDoesNotMatch)`; code `500` beside status 500 is not repeated;
  // with neither present the brackets vanish. An empty provider reads as `storage` and an empty
  // operation is dropped without leaving a double space. These rows fill CloudRemoteError by
  // position, so reordering its leading members would break them.
  const std::vector<TextCase> cases = {
      // Storage providers.
      {"precondition", display(FileBackedStoreError{file_backed::PreconditionFailed{"a/b"}}),
       "file-backed write precondition failed: a/b"},
      {"parent missing", display(FileBackedStoreError{file_backed::ParentCollectionMissing{"a/b"}}),
       "file-backed parent collection missing: a/b"},
      {"delta expired", display(FileBackedStoreError{file_backed::DeltaCursorExpired{}}),
       "file-backed delta cursor expired"},
      {"remote status", display(FileBackedStoreError{file_backed::RemoteStatus{"put_object", 409}}),
       "file-backed remote request failed with HTTP 409: put_object"},
      {"remote failure", display(FileBackedStoreError{file_backed::RemoteFailure{not_found()}}),
       "file-backed remote request failed: webdav get_object failed: not found (HTTP 404)"},
      {"remote error", display(not_found()), "webdav get_object failed: not found (HTTP 404)"},
      {"remote error with the provider's code",
       display(CloudRemoteError{"s3", CloudRemoteErrorKind::InvalidConfiguration, "put_object", 403,
                                "SignatureDoesNotMatch"}),
       "s3 put_object failed: invalid configuration (HTTP 403, SignatureDoesNotMatch)"},
      {"remote error whose code is its status",
       display(CloudRemoteError{"webdav", CloudRemoteErrorKind::TemporarilyUnavailable, "put", 500,
                                "500"}),
       "webdav put failed: temporarily unavailable (HTTP 500)"},
      {"remote error never answered",
       display(CloudRemoteError{"", CloudRemoteErrorKind::TimeoutUnknownOutcome, "", std::nullopt,
                                std::nullopt}),
       "storage failed: timed out with its outcome unknown"},
      {"remote error debug", debug_text(not_found()), kNotFoundDebug},
      {"remote status debug",
       debug_text(FileBackedStoreError{file_backed::RemoteStatus{"put_object", 409}}),
       "RemoteStatus { operation: \"put_object\", status: 409 }"},
      {"delta expired debug", debug_text(FileBackedStoreError{file_backed::DeltaCursorExpired{}}),
       "DeltaCursorExpired"},
      {"remote failure debug",
       debug_text(FileBackedStoreError{file_backed::RemoteFailure{not_found()}}),
       std::string("RemoteFailure { error: ") + kNotFoundDebug + " }"},
      // Import queue.
      {"import context", import_error.display(), "book index manifest write failed: x"},
      {"import context debug", import_error.debug_text(),
       "ImportContextError { context: \"book index manifest write failed\", source: \"x\" }"},
      {"import context as error", import_error.to_error().display(),
       "book index manifest write failed: x"},
      // Online catalogues.
      {"request invalid url", display(OnlineLibraryRequestError{online_request::InvalidUrl{}}),
       "invalid online library URL"},
      {"request options", display(OnlineLibraryRequestError{online_request::InvalidOptions{}}),
       "invalid online library transport options"},
      {"request cancelled", display(OnlineLibraryRequestError{online_request::Cancelled{}}),
       "online library request cancelled"},
      {"request network", display(OnlineLibraryRequestError{online_request::Network{}}),
       "online library request failed"},
      {"request timeout", display(OnlineLibraryRequestError{online_request::Timeout{}}),
       "online library request timed out"},
      {"request status", display(OnlineLibraryRequestError{online_request::HttpStatus{503}}),
       "online library HTTP status 503"},
      {"request auth", display(OnlineLibraryRequestError{online_request::Authentication{}}),
       "online library authentication required or rejected"},
      {"request auth scheme",
       display(OnlineLibraryRequestError{online_request::UnsupportedAuthentication{}}),
       "online library authentication scheme unsupported"},
      {"request redirects", display(OnlineLibraryRequestError{online_request::RedirectLimit{}}),
       "online library redirect limit exceeded"},
      {"request downgrade", display(OnlineLibraryRequestError{online_request::InsecureRedirect{}}),
       "online library HTTPS downgrade rejected"},
      {"request size", display(OnlineLibraryRequestError{online_request::SizeLimit{}}),
       "online library response exceeds size limit"},
      {"request format", display(OnlineLibraryRequestError{online_request::UnsupportedFormat{}}),
       "unsupported online library download format"},
      {"request download", display(OnlineLibraryRequestError{online_request::InvalidDownload{}}),
       "online library returned an invalid download"},
      {"request storage", display(OnlineLibraryRequestError{online_request::Storage{}}),
       "cannot stage online library download"},
      {"request status debug",
       debug_text(OnlineLibraryRequestError{online_request::HttpStatus{503}}), "HttpStatus(503)"},
      {"request debug", debug_text(OnlineLibraryRequestError{online_request::RedirectLimit{}}),
       "RedirectLimit"},
      {"document url", display(OnlineLibraryDocumentError{online_document::InvalidUrl{}}),
       "invalid online library URL"},
      {"document invalid",
       display(OnlineLibraryDocumentError{online_document::InvalidDocument{"malformed XML"}}),
       "invalid OPDS document: malformed XML"},
      {"document format", display(OnlineLibraryDocumentError{online_document::UnsupportedFormat{}}),
       "unsupported online library document"},
      {"document limit",
       display(OnlineLibraryDocumentError{online_document::LimitExceeded{"JSON depth"}}),
       "online library limit exceeded: JSON depth"},
      {"document limit debug",
       debug_text(OnlineLibraryDocumentError{online_document::LimitExceeded{"JSON nodes"}}),
       "LimitExceeded(\"JSON nodes\")"},
      {"document url debug", debug_text(OnlineLibraryDocumentError{online_document::InvalidUrl{}}),
       "InvalidUrl"},
      // Covers, AI tools and message errors.
      {"invalid cover", InvalidCoverImage::display(), "cover_invalid_image"},
      {"invalid cover debug", InvalidCoverImage::debug_text(), "InvalidCoverImage"},
      {"pending cover", PendingDefaultCoverImage::display(), "default cover image is downloading"},
      {"pending cover debug", PendingDefaultCoverImage::debug_text(), "PendingDefaultCoverImage"},
      {"transfer", transfer.display(), "upload failed"},
      {"book not found", book_not_found("b1").display(), "book not found: b1"},
      {"observation", remote_observation_incomplete(bq::Error("gone")).display(),
       "v3 remote observation is incomplete"},
      {"observation debug", error_debug_text(remote_observation_incomplete(bq::Error("gone"))),
       "Error { context: \"v3 remote observation is incomplete\", source: \"gone\" }"},
      // Sync log, integrity and extraction.
      {"sequence", sequence.display(), "network down"},
      {"sequence debug", sequence.debug_text(),
       "CloudSyncSequenceError { result: CoreOwnedEntityChange { entity_uuid: \"n1\", "
       "owner_book_uuids: [\"b1\"] }, source: \"network down\" }"},
      {"missing object",
       display(CloudFileBackedV3ReferenceError{ReferencedObjectMissing{"p", false}}),
       "v3 referenced immutable object is not visible: p"},
      {"unavailable",
       display(CloudFileBackedV3ReferenceError{ReferencedObjectTemporarilyUnavailable{"p", true}}),
       "v3 referenced object is temporarily unavailable"},
      {"unavailable other path",
       display(CloudFileBackedV3ReferenceError{ReferencedObjectTemporarilyUnavailable{"q", false}}),
       "v3 referenced object is temporarily unavailable"},
      {"unrecoverable",
       display(CloudFileBackedV3ReferenceError{
           RepairUnrecoverable{"p", RepairUnrecoverableReason::MissingTransaction}}),
       "v3_repair_unrecoverable_missing_transaction"},
      {"unrecoverable empty",
       display(CloudFileBackedV3ReferenceError{
           RepairUnrecoverable{"p", RepairUnrecoverableReason::EmptyInventory}}),
       "v3_repair_unrecoverable_empty_inventory"},
      {"invalid object", display(invalid),
       "v3 remote object failed integrity validation: v3/checkpoints/a.json"},
      {"invalid object debug", debug_text(invalid),
       "InvalidRemoteObject { path: \"v3/checkpoints/a.json\", full_inventory: true, integrity: "
       "CloudFileBackedV3IntegrityFailure { object_kind: Checkpoint, check: PayloadHash, "
       "expected_bytes: None, metadata_bytes: 10, actual_bytes: 12 } }"},
      {"payload too large", CloudSyncEntityPayloadTooLarge{"note", "n1", 300000, 262144}.display(),
       "cloud_sync_entity_payload_too_large entity_type=note entity_uuid=n1 actual_bytes=300000 "
       "max_bytes=262144"},
      {"checkpoint too large",
       CloudFileBackedV3CheckpointTooLarge{CloudSyncScope::Catalog, 2000000, 1048576}.display(),
       "v3_checkpoint_payload_too_large scope=catalog actual_bytes=2000000 max_bytes=1048576"},
      {"checkpoint too large, a scope of two words",
       CloudFileBackedV3CheckpointTooLarge{CloudSyncScope::AskBook, 67108865, 67108864}.display(),
       "v3_checkpoint_payload_too_large scope=ask_book actual_bytes=67108865 max_bytes=67108864"},
      {"checkpoint too large debug",
       CloudFileBackedV3CheckpointTooLarge{CloudSyncScope::AskBook, 2, 1}.debug_text(),
       "CloudFileBackedV3CheckpointTooLarge { scope: AskBook, actual_bytes: 2, max_bytes: 1 }"},
      {"canonical", CanonicalEncodingMismatch::display(),
       "v3 re-encoded object bytes do not match the reference"},
      {"canonical debug", CanonicalEncodingMismatch::debug_text(), "CanonicalEncodingMismatch"},
      {"extraction", extraction.display(), "book content extraction failed: bad zip"},
      {"extraction debug", extraction.debug_text(),
       "ContentExtractionFailure { source: \"bad zip\" }"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row whose wording
  // changed.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(ErrorTexts, CloudRemoteErrorJsonUsesKindCodes) {
  CloudRemoteError e = not_found();
  // The changed kind has a code of several words, which shows that JSON uses
  // `timeout_unknown_outcome` and not the enumerator name of the debug text. The 404 from the
  // sample stays, and it is written beside the timeout kind as it stands.
  e.kind = CloudRemoteErrorKind::TimeoutUnknownOutcome;
  e.outcome_unknown = true;
  const std::string text = json::write(e);
  // Comparing the whole text also fixes the key order, which follows the record's field list, the
  // lack of spaces, and the nulls written for absent values.
  EXPECT_EQ(text,
            "{\"provider\":\"webdav\",\"kind\":\"timeout_unknown_outcome\",\"operation\":"
            "\"get_object\",\"http_status\":404,\"provider_code\":null,\"retry_after\":null,"
            "\"request_id\":null,\"retryable\":false,\"outcome_unknown\":true}");
  auto back = json::read_text<CloudRemoteError>(text);
  // Stops the test on a failed read, since the next check dereferences the result.
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(json::equal(*back, e));
  // The kind is spelt here with its enumerator name instead of the code `not_found`, and the read
  // must fail.
  EXPECT_FALSE(json::read_text<CloudRemoteError>(
      R"({"provider":"p","kind":"NotFound","operation":"o","retryable":false,"outcome_unknown":false})"));
}

}  // namespace
}  // namespace bq::domain
