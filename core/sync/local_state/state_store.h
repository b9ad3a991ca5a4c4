// The key/value facts of this installation's synchronisation in
// `cloud_sync_state`: the device identity and profile, the writer identity
// of each sync account, the account format marks and the marks of work
// already done by the running process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

Result<std::optional<std::string>> get_cloud_sync_state_value(db::Connection& conn,
                                                              std::string_view key);
Status put_cloud_sync_state_value(db::Connection& conn, std::string_view key,
                                  std::string_view value);
// Stores the trimmed value, or deletes the key when the value is blank or absent.
Status set_cloud_sync_state_value(db::Connection& conn, std::string_view key,
                                  std::optional<std::string_view> value);

// The first 24 hexadecimal digits of the SHA-256 of the trimmed account key.
std::string account_hash(std::string_view account_key);
// `prefix` followed by the account hash; fails with the code
// "account_key_required" for a blank account key.
Result<std::string> account_state_key(std::string_view prefix, std::string_view account_key);

// The name-based UUID that belongs to a stable machine id.
std::string derive_device_uuid(std::string_view stable_id);
// This device's UUID: the stored one, else the one derived from a stored
// stable id, else a fresh random one; stored before it is returned.
Result<std::string> ensure_device_identity(db::Connection& conn);

struct DeviceProfile {
  std::optional<std::string> stable_id;
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::optional<std::string> model;
  std::optional<std::string> app_version;
  bool operator==(const DeviceProfile&) const = default;
};
Result<DeviceProfile> get_device_profile(db::Connection& conn);
// The stored name when it is not blank, else "This device".
Result<std::string> get_device_display_name(db::Connection& conn);

struct AccountWriterIdentity {
  std::string writer_id;
  std::string epoch;
  bool operator==(const AccountWriterIdentity&) const = default;
};
// The writer id and epoch of this installation in the account, renewed when
// the device's stable id no longer matches the one they were taken under.
Result<AccountWriterIdentity> ensure_writer_identity(db::Connection& conn,
                                                     std::string_view account_key);
Status mark_remote_schema_current(db::Connection& conn, std::string_view account_key);
Status mark_file_backed_local_state_adopted(db::Connection& conn, std::string_view account_key);

// A random id made once for the life of the process.
const std::string& process_instance_id();
Status mark_account_progress_session(db::Connection& conn,
                                     std::optional<std::string_view> book_uuid);
Result<bool> account_progress_seen_this_session(db::Connection& conn,
                                                std::optional<std::string_view> book_uuid);

}  // namespace bq::sync::local_state
