// Error records of the synchronisation engine, the file-backed sync log and
// the content extraction of books. The archive error is
// formats/archive/archive_error.h's own record.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/domain/library_errors.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

enum class CloudFileBackedV3ObjectKind { Head, Transaction, Checkpoint, BookProjectionBucket };
// Each item pairs an enumerator with its written text and its debug name. The two differ in form,
// as in "book_projection_bucket" and "BookProjectionBucket", and a new enumerator needs its own
// item to have either.
BQ_JSON_ENUM(CloudFileBackedV3ObjectKind, "CloudFileBackedV3ObjectKind",
             item(CloudFileBackedV3ObjectKind::Head, "head", "Head"),
             item(CloudFileBackedV3ObjectKind::Transaction, "transaction", "Transaction"),
             item(CloudFileBackedV3ObjectKind::Checkpoint, "checkpoint", "Checkpoint"),
             item(CloudFileBackedV3ObjectKind::BookProjectionBucket, "book_projection_bucket",
                  "BookProjectionBucket"))

enum class CloudFileBackedV3IntegrityCheck {
  Path,
  MetadataSize,
  PayloadSize,
  SizeLimit,
  PayloadHash,
  Json,
  CanonicalEncoding,
  ObjectValidation,
  WriterIdentity,
};
// The written texts are literals of their own: renaming an enumerator leaves them as they are,
// while editing one changes what is written and what can be read back.
BQ_JSON_ENUM(CloudFileBackedV3IntegrityCheck, "CloudFileBackedV3IntegrityCheck",
             item(CloudFileBackedV3IntegrityCheck::Path, "path", "Path"),
             item(CloudFileBackedV3IntegrityCheck::MetadataSize, "metadata_size", "MetadataSize"),
             item(CloudFileBackedV3IntegrityCheck::PayloadSize, "payload_size", "PayloadSize"),
             item(CloudFileBackedV3IntegrityCheck::SizeLimit, "size_limit", "SizeLimit"),
             item(CloudFileBackedV3IntegrityCheck::PayloadHash, "payload_hash", "PayloadHash"),
             item(CloudFileBackedV3IntegrityCheck::Json, "json", "Json"),
             item(CloudFileBackedV3IntegrityCheck::CanonicalEncoding, "canonical_encoding",
                  "CanonicalEncoding"),
             item(CloudFileBackedV3IntegrityCheck::ObjectValidation, "object_validation",
                  "ObjectValidation"),
             item(CloudFileBackedV3IntegrityCheck::WriterIdentity, "writer_identity",
                  "WriterIdentity"))

// Which check a remote log object failed, with the sizes involved.
struct CloudFileBackedV3IntegrityFailure {
  // The defaults are ordinary values, not an "unset" mark: a record nobody filled in reads as a
  // head object that failed the path check, so set both members.
  CloudFileBackedV3ObjectKind object_kind = CloudFileBackedV3ObjectKind::Head;
  CloudFileBackedV3IntegrityCheck check = CloudFileBackedV3IntegrityCheck::Path;
  // Absent means that no expected size is given, which differs from an expected size of 0.
  std::optional<int64_t> expected_bytes;
  // The sizes are signed here, unlike the uint64_t sizes of the too-large records below. In a
  // direct comparison between the two, a negative value would convert to a huge unsigned one.
  int64_t metadata_bytes = 0;
  int64_t actual_bytes = 0;
};
// A member becomes part of the JSON and debug text by being listed here, so a new one needs its
// own field line.
BQ_JSON_RECORD(CloudFileBackedV3IntegrityFailure, "CloudFileBackedV3IntegrityFailure",
               field("object_kind", &CloudFileBackedV3IntegrityFailure::object_kind),
               field("check", &CloudFileBackedV3IntegrityFailure::check),
               field("expected_bytes", &CloudFileBackedV3IntegrityFailure::expected_bytes,
                     null_when_absent),
               field("metadata_bytes", &CloudFileBackedV3IntegrityFailure::metadata_bytes),
               field("actual_bytes", &CloudFileBackedV3IntegrityFailure::actual_bytes))

// Why a full repair of a writer's history cannot be done from what is
// stored: nothing is stored, the history starts after its first
// transaction with no checkpoint, or a checkpoint or a transaction the head
// names is gone and nothing covers it. Written as its text
// ("v3_repair_unrecoverable_empty_inventory"), the error's display text.
enum class RepairUnrecoverableReason {
  EmptyInventory,
  TruncatedHistory,
  MissingCheckpoint,
  MissingTransaction,
};
// Unlike the other enums here, the written text is the full message with its prefix, so the reason
// stays recognisable when read outside its record. `display` holds the same four strings in its
// switch.
BQ_JSON_ENUM(RepairUnrecoverableReason, "RepairUnrecoverableReason",
             item(RepairUnrecoverableReason::EmptyInventory,
                  "v3_repair_unrecoverable_empty_inventory", "EmptyInventory"),
             item(RepairUnrecoverableReason::TruncatedHistory,
                  "v3_repair_unrecoverable_truncated_history", "TruncatedHistory"),
             item(RepairUnrecoverableReason::MissingCheckpoint,
                  "v3_repair_unrecoverable_missing_checkpoint", "MissingCheckpoint"),
             item(RepairUnrecoverableReason::MissingTransaction,
                  "v3_repair_unrecoverable_missing_transaction", "MissingTransaction"))

namespace reference_error {
// As the first alternative, this is what a default-constructed CloudFileBackedV3ReferenceError
// holds, with an empty path.
struct ReferencedObjectMissing {
  std::string path;
  // Not part of the display text; it shows in the debug text and the JSON form.
  bool full_inventory = false;
};
// Has the same members as ReferencedObjectMissing, so the type alone tells the two cases apart.
// Code that handles errors should test the alternative, not the fields.
struct ReferencedObjectTemporarilyUnavailable {
  std::string path;
  bool full_inventory = false;
};
// Carries a reason in place of the `full_inventory` flag the other alternatives have, so generic
// code over the variant cannot count on that flag.
struct RepairUnrecoverable {
  std::string path;
  // The default is a real reason, so an error built without setting it reports an empty inventory.
  RepairUnrecoverableReason reason = RepairUnrecoverableReason::EmptyInventory;
};
struct InvalidRemoteObject {
  std::string path;
  bool full_inventory = false;
  // The display text gives only the path; the failed check and the sizes are found in the debug
  // text and the JSON form.
  CloudFileBackedV3IntegrityFailure integrity;
};
// All four alternatives are registered under the same type name, each with its own tag. A new
// alternative needs a registration here, a place in the std::variant below and a branch in
// `display`.
BQ_JSON_VARIANT(ReferencedObjectMissing, "CloudFileBackedV3ReferenceError",
                "ReferencedObjectMissing", "ReferencedObjectMissing",
                field("path", &ReferencedObjectMissing::path),
                field("full_inventory", &ReferencedObjectMissing::full_inventory))
BQ_JSON_VARIANT(ReferencedObjectTemporarilyUnavailable, "CloudFileBackedV3ReferenceError",
                "ReferencedObjectTemporarilyUnavailable", "ReferencedObjectTemporarilyUnavailable",
                field("path", &ReferencedObjectTemporarilyUnavailable::path),
                field("full_inventory", &ReferencedObjectTemporarilyUnavailable::full_inventory))
BQ_JSON_VARIANT(RepairUnrecoverable, "CloudFileBackedV3ReferenceError", "RepairUnrecoverable",
                "RepairUnrecoverable", field("path", &RepairUnrecoverable::path),
                field("reason", &RepairUnrecoverable::reason))
BQ_JSON_VARIANT(InvalidRemoteObject, "CloudFileBackedV3ReferenceError", "InvalidRemoteObject",
                "InvalidRemoteObject", field("path", &InvalidRemoteObject::path),
                field("full_inventory", &InvalidRemoteObject::full_inventory),
                field("integrity", &InvalidRemoteObject::integrity))
}  // namespace reference_error

using CloudFileBackedV3ReferenceError =
    std::variant<reference_error::ReferencedObjectMissing,
                 reference_error::ReferencedObjectTemporarilyUnavailable,
                 reference_error::RepairUnrecoverable, reference_error::InvalidRemoteObject>;
namespace reference_error {
// Argument-dependent lookup for a std::variant searches the namespaces of its alternatives, here
// reference_error, and not bq::domain, where the alias is declared.
BQ_JSON_CHOICE(CloudFileBackedV3ReferenceError, "CloudFileBackedV3ReferenceError", "")
}  // namespace reference_error

// For the same lookup reason, a caller outside bq::domain has to qualify this name or bring it in
// with a using declaration.
std::string display(const CloudFileBackedV3ReferenceError& error);
std::string debug_text(const CloudFileBackedV3ReferenceError& error, bool multiline = false);
// The general error value: the display text as its message and the error
// itself as its typed record.
bq::Error to_error(const CloudFileBackedV3ReferenceError& error);

// Names the entity as well as the sizes, so the message alone tells which record went over the
// limit.
struct CloudSyncEntityPayloadTooLarge {
  std::string entity_type;
  std::string entity_uuid;
  uint64_t actual_bytes = 0;
  uint64_t max_bytes = 0;

  // Gives one line of key=value pairs after a fixed code. The values are inserted without quotes
  // or escaping.
  std::string display() const;
  std::string debug_text(bool multiline = false) const;
};
BQ_JSON_RECORD(CloudSyncEntityPayloadTooLarge, "CloudSyncEntityPayloadTooLarge",
               field("entity_type", &CloudSyncEntityPayloadTooLarge::entity_type),
               field("entity_uuid", &CloudSyncEntityPayloadTooLarge::entity_uuid),
               field("actual_bytes", &CloudSyncEntityPayloadTooLarge::actual_bytes),
               field("max_bytes", &CloudSyncEntityPayloadTooLarge::max_bytes))

enum class CloudSyncScope { Account, Catalog, Structured, Notes, AskBook };
// The written text and the debug name differ, as in "ask_book" and "AskBook"; the checkpoint
// message below uses the written one.
BQ_JSON_ENUM(CloudSyncScope, "CloudSyncScope", item(CloudSyncScope::Account, "account", "Account"),
             item(CloudSyncScope::Catalog, "catalog", "Catalog"),
             item(CloudSyncScope::Structured, "structured", "Structured"),
             item(CloudSyncScope::Notes, "notes", "Notes"),
             item(CloudSyncScope::AskBook, "ask_book", "AskBook"))

struct CloudFileBackedV3CheckpointTooLarge {
  // Account is a real scope and also the default, so a forgotten assignment would blame the wrong
  // scope.
  CloudSyncScope scope = CloudSyncScope::Account;
  uint64_t actual_bytes = 0;
  uint64_t max_bytes = 0;

  // For AskBook with 9 bytes against a limit of 8 this gives "v3_checkpoint_payload_too_large
  // scope=ask_book actual_bytes=9 max_bytes=8".
  std::string display() const;
  std::string debug_text(bool multiline = false) const;
};
BQ_JSON_RECORD(CloudFileBackedV3CheckpointTooLarge, "CloudFileBackedV3CheckpointTooLarge",
               field("scope", &CloudFileBackedV3CheckpointTooLarge::scope),
               field("actual_bytes", &CloudFileBackedV3CheckpointTooLarge::actual_bytes),
               field("max_bytes", &CloudFileBackedV3CheckpointTooLarge::max_bytes))

struct CanonicalEncodingMismatch {
  // Static because the error has no data; `error.display()` on an object still compiles, so it can
  // be used like the other errors. Its `debug_text` takes no multiline flag, though.
  static std::string display() { return "v3 re-encoded object bytes do not match the reference"; }
  static std::string debug_text() { return "CanonicalEncodingMismatch"; }
};

// Wraps the underlying error by value and has no JSON registration, so its debug text is put
// together by hand.
struct ContentExtractionFailure {
  bq::Error source;

  // A source that displays as "bad zip" gives "book content extraction failed: bad zip".
  std::string display() const {
    return fmt::format("book content extraction failed: {}", source.display());
  }
  std::string debug_text() const {
    // Doubled braces are fmt's escape for a single literal brace; only the `{}` takes the
    // argument.
    return fmt::format("ContentExtractionFailure {{ source: {} }}", error_debug_text(source));
  }
  // Refers to the member, so the reference must not outlive this object.
  const bq::Error& source_error() const { return source; }
};

// A run that failed after it had gathered a result. The run result record
// belongs to the sync status model, so it is a parameter here.
template <class RunResult>
struct CloudSyncSequenceError {
  RunResult result;
  bq::Error source;

  // Passes on the source's message unchanged, without a prefix; that a result was gathered shows
  // only in the debug text or through `result`.
  std::string display() const { return source.display(); }
  // RunResult must be a type json::debug_text accepts, but only where this method is used, since
  // members of a class template are instantiated on use.
  std::string debug_text() const {
    return fmt::format("CloudSyncSequenceError {{ result: {}, source: {} }}",
                       json::debug_text(result), error_debug_text(source));
  }
  const bq::Error& source_error() const { return source; }
};

}  // namespace bq::domain
