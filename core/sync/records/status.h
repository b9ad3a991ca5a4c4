// What a synchronisation run found on the remote log: the overview of the
// remote library, the receipt of a verified recovery and why a recovery
// failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/sync_log_errors.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::sync::records {

using domain::CloudFileBackedV3IntegrityFailure;

// The counts are signed and have no range check on reading: -1 decodes as -1.
struct CloudSyncRemoteOverview {
  int64_t book_count = 0;
  int64_t note_count = 0;
  // May be missing from the JSON, in which case it reads as 0; the other three counts are
  // required.
  int64_t ask_book_thread_count = 0;
  int64_t highlight_count = 0;
  // Written as null when absent, so the key is always present in the output.
  std::optional<int64_t> updated_at;
};
// The order of the fields is both the order of the written keys and the slot order when the record
// is read from an array: [-1,2,3,4,5] gives book_count -1 and updated_at 5. Moving a field changes
// both.
BQ_JSON_RECORD(CloudSyncRemoteOverview, "CloudSyncRemoteOverview",
               field("book_count", &CloudSyncRemoteOverview::book_count),
               field("note_count", &CloudSyncRemoteOverview::note_count),
               field("ask_book_thread_count", &CloudSyncRemoteOverview::ask_book_thread_count,
                     defaulted),
               field("highlight_count", &CloudSyncRemoteOverview::highlight_count),
               field("updated_at", &CloudSyncRemoteOverview::updated_at, null_when_absent))

enum class CloudSyncRecoveryKind { TargetedReference, FullInventory };
BQ_JSON_ENUM(CloudSyncRecoveryKind, "CloudSyncRecoveryKind",
             item(CloudSyncRecoveryKind::TargetedReference, "targeted_reference",
                  "TargetedReference"),
             item(CloudSyncRecoveryKind::FullInventory, "full_inventory", "FullInventory"))

struct CloudSyncRecoveryReceipt {
  // The default serves receipts built in code; in JSON the kind has no default marker.
  CloudSyncRecoveryKind kind = CloudSyncRecoveryKind::TargetedReference;
  std::optional<std::string> target_reference;
  std::string writer_id;
  std::string writer_epoch;
  std::string verified_head_path;
  std::optional<std::string> verified_head_etag;
  std::string verified_head_sha256;
  int64_t verified_at = 0;
};
// Only the two optional texts may be missing from an object. An array has to keep a slot for them,
// with null for none, because a dropped slot shifts every later value by one field.
BQ_JSON_RECORD(CloudSyncRecoveryReceipt, "CloudSyncRecoveryReceipt",
               field("kind", &CloudSyncRecoveryReceipt::kind),
               field("target_reference", &CloudSyncRecoveryReceipt::target_reference,
                     null_when_absent),
               field("writer_id", &CloudSyncRecoveryReceipt::writer_id),
               field("writer_epoch", &CloudSyncRecoveryReceipt::writer_epoch),
               field("verified_head_path", &CloudSyncRecoveryReceipt::verified_head_path),
               field("verified_head_etag", &CloudSyncRecoveryReceipt::verified_head_etag,
                     null_when_absent),
               field("verified_head_sha256", &CloudSyncRecoveryReceipt::verified_head_sha256),
               field("verified_at", &CloudSyncRecoveryReceipt::verified_at))

enum class CloudSyncRecoveryFailureKind {
  ReferenceNotVisible,
  ReferenceTemporarilyUnavailable,
  // The one kind for which recovery_failure_of fills in integrity.
  InvalidRemoteData,
  // recovery_failure_of pairs this kind with full_inventory set to true.
  RepairUnrecoverable,
};
// Texts match exactly, including case, and the unknown-variant error lists them in this order.
BQ_JSON_ENUM(CloudSyncRecoveryFailureKind, "CloudSyncRecoveryFailureKind",
             item(CloudSyncRecoveryFailureKind::ReferenceNotVisible, "reference_not_visible",
                  "ReferenceNotVisible"),
             item(CloudSyncRecoveryFailureKind::ReferenceTemporarilyUnavailable,
                  "reference_temporarily_unavailable", "ReferenceTemporarilyUnavailable"),
             item(CloudSyncRecoveryFailureKind::InvalidRemoteData, "invalid_remote_data",
                  "InvalidRemoteData"),
             item(CloudSyncRecoveryFailureKind::RepairUnrecoverable, "repair_unrecoverable",
                  "RepairUnrecoverable"))

struct CloudSyncRecoveryFailure {
  CloudSyncRecoveryFailureKind kind = CloudSyncRecoveryFailureKind::ReferenceNotVisible;
  // Holds the path carried by the reference error when built by recovery_failure_of.
  std::string target_reference;
  bool full_inventory = false;
  std::optional<CloudFileBackedV3IntegrityFailure> integrity;  // left out when absent
};
// Marking integrity as defaulted drops the key when there is no value, where null_when_absent
// would write null. Reading accepts a missing key, an explicit null, or an array that ends after
// three slots; an array of two fails, since full_inventory is required.
BQ_JSON_RECORD(CloudSyncRecoveryFailure, "CloudSyncRecoveryFailure",
               field("kind", &CloudSyncRecoveryFailure::kind),
               field("target_reference", &CloudSyncRecoveryFailure::target_reference),
               field("full_inventory", &CloudSyncRecoveryFailure::full_inventory),
               field("integrity", &CloudSyncRecoveryFailure::integrity, defaulted))

// Turns the engine's reference error into the failure a run reports.
CloudSyncRecoveryFailure recovery_failure_of(const domain::CloudFileBackedV3ReferenceError& error);

// Appends `"key":` and the overview (or null) to an object being written;
// `first` tells whether the member needs no comma before it.
void remote_overview_to_json(std::string& out, std::string_view key, bool first,
                             const std::optional<CloudSyncRemoteOverview>& overview);
// Appends the bare object, with no key or comma, so the caller places it.
void recovery_failure_to_json(std::string& out, const CloudSyncRecoveryFailure& failure);

// Fails on a missing required count or one with a fraction such as 1.5; unknown keys are skipped.
// The object form may leave out updated_at, the array form needs all five slots.
Result<CloudSyncRemoteOverview> remote_overview_from_json(std::string_view text);

}  // namespace bq::sync::records
