/*
 * Builds the record of a running synchronisation step and picks the message key that goes with its
 * status word. new_cloud_activity only adds the current time and leaves the rest to
 * new_cloud_activity_at, which gives the same record for the same arguments. Nothing is stored
 * here; the caller gets the record by value.
 */
#include "core/sync/records/activity/activity_item.h"

#include <array>
#include <utility>

#include "core/utils/unix_clock.h"

namespace bq::sync::records {

std::string_view activity_status_message_key(std::string_view status) {
  // Several words share a key: "queued" and "ready" show as pending, and "submitted", "synced" and
  // "done" as uploaded. An empty or unlisted word falls through to the general key below.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kKeys{{
      {"uploading", "activity.cloud.status_uploading"},
      {"downloading", "activity.cloud.status_downloading"},
      {"restoring", "activity.cloud.status_restoring"},
      {"running", "activity.cloud.status_running"},
      {"pending", "activity.cloud.status_pending"},
      {"queued", "activity.cloud.status_pending"},
      {"ready", "activity.cloud.status_pending"},
      {"uploaded", "activity.cloud.status_uploaded"},
      {"submitted", "activity.cloud.status_uploaded"},
      {"synced", "activity.cloud.status_uploaded"},
      {"done", "activity.cloud.status_uploaded"},
  }};
  for (const auto& [word, key] : kKeys) {
    if (word == status) return key;
  }
  return "activity.cloud.syncing";
}

CloudSyncActivity new_cloud_activity_at(std::string_view kind, std::string_view status,
                                        std::string_view entity_uuid,
                                        std::optional<std::string_view> book_uuid,
                                        int64_t updated_at) {
  CloudSyncActivity activity;
  activity.kind = std::string(kind);
  activity.entity_uuid = std::string(entity_uuid);
  if (book_uuid) activity.book_uuid = std::string(*book_uuid);
  activity.status = std::string(status);
  activity.severity = "info";
  activity.indicator_state = "syncing";
  // `detail` holds a message key, not readable text. For "queued" the status stays "queued", while
  // both this and user_message_key become "activity.cloud.status_pending". Members not set here
  // keep their defaults, such as no user action required and zero attempts.
  activity.detail = std::string(activity_status_message_key(status));
  activity.user_message_key = activity.detail;
  activity.updated_at = updated_at;
  return activity;
}

CloudSyncActivity new_cloud_activity(std::string_view kind, std::string_view status,
                                     std::string_view entity_uuid,
                                     std::optional<std::string_view> book_uuid) {
  return new_cloud_activity_at(kind, status, entity_uuid, book_uuid,
                               static_cast<int64_t>(unix_now_secs()));
}

}  // namespace bq::sync::records
