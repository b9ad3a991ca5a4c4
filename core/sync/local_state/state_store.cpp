/*
 * Keeps facts about this device and its cloud accounts as text rows in the cloud_sync_state table.
 * Rows that belong to an account are named by a prefix and a short hash of the account key, built
 * in one place so that readers and writers agree. Identities are made on first request and stored
 * before they are returned, so later calls give the same ones. Progress marks hold the id of the
 * running process, which makes them lapse at the next start without any cleanup.
 */
#include "core/sync/local_state/state_store.h"

#include <fmt/format.h>

#include <array>

#include "core/db/schema.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

// Written here but read through db::get_device_uuid, so both must use the same row, or each call
// would store an identity again. Renaming any of these keys leaves the stored rows unread.
constexpr std::string_view kDeviceUuidKey = "cloud.sync.device_uuid";
constexpr std::string_view kStableIdKey = "cloud.sync.device_stable_id";
constexpr std::string_view kSessionKey = "cloud.sync.account_progress.session";
constexpr std::string_view kBookProgressPrefix = "cloud.sync.account_progress.book.";

// A stored value trimmed; blank counts as absent.
Result<std::optional<std::string>> trimmed_value(db::Connection& conn, std::string_view key) {
  auto value = BQ_TRY(get_cloud_sync_state_value(conn, key));
  if (!value) return value;
  const std::string_view trimmed = trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::optional<std::string>();
  // Copied because the trimmed view points into the local value, which ends with this function.
  return std::optional<std::string>(std::string(trimmed));
}

// The returned view points into the caller's text and is valid only as long as that text is.
std::optional<std::string_view> non_blank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// Returns the text as stored, blanks included. A missing row is an empty optional in a successful
// result, not an error.
Result<std::optional<std::string>> get_cloud_sync_state_value(db::Connection& conn,
                                                              std::string_view key) {
  return db::query_optional<std::string>(conn, "SELECT value FROM cloud_sync_state WHERE key = ?1",
                                         &db::Statement::text, key);
}

// Stores the value exactly as given, even when blank. Use set_cloud_sync_state_value where blank
// should mean absent.
Status put_cloud_sync_state_value(db::Connection& conn, std::string_view key,
                                  std::string_view value) {
  auto stmt =
      BQ_TRY(conn.prepare("INSERT INTO cloud_sync_state (key, value) VALUES (?1, ?2) "
                          "ON CONFLICT(key) DO UPDATE SET value = ?2"));
  stmt.bind_all(key, value);
  return stmt.run();
}

// The value is trimmed before it is stored. An absent or blank one deletes the row, and deleting a
// row that isn't there also succeeds.
Status set_cloud_sync_state_value(db::Connection& conn, std::string_view key,
                                  std::optional<std::string_view> value) {
  if (auto kept = non_blank(value)) return put_cloud_sync_state_value(conn, key, *kept);
  auto stmt = BQ_TRY(conn.prepare("DELETE FROM cloud_sync_state WHERE key = ?1"));
  stmt.bind(1, key);
  return stmt.run();
}

std::string account_hash(std::string_view account_key) {
  // Trimming first makes " webdav:a " and "webdav:a" one account. The 24 hex digits kept are 96
  // bits of the digest.
  return sha256_hex(trim_unicode_whitespace(account_key)).substr(0, 24);
}

Result<std::string> account_state_key(std::string_view prefix, std::string_view account_key) {
  // Refused because all blank keys would hash alike and share one set of rows.
  if (trim_unicode_whitespace(account_key).empty()) {
    return fail(Error(error_code::kAccountKeyRequired, "account_key_required"));
  }
  return fmt::format("{}{}", prefix, account_hash(account_key));
}

// The same stable id gives the same uuid each time. It is hashed as passed, so the caller has to
// trim it first.
std::string derive_device_uuid(std::string_view stable_id) {
  Sha256 digest;
  digest.update(std::string_view("brindlequay:cloud-device:"));
  digest.update(stable_id);
  std::array<uint8_t, 32> bytes = digest.finish();
  // Sets the UUID version to 5 and, on the next line, the variant bits to 10: a byte 6 of 0xAB
  // becomes 0x5B, and a byte 8 of 0xFF becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping. Only the first 16 of
    // the 32 digest bytes are used.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

Result<std::string> ensure_device_identity(db::Connection& conn) {
  // A stored uuid wins, so a stable id that appears or changes later doesn't alter the device's
  // identity.
  if (auto existing = BQ_TRY(db::get_device_uuid(conn))) return *existing;
  const auto stable = BQ_TRY(trimmed_value(conn, kStableIdKey));
  // With a stable id a lost row can be rebuilt to the same uuid. Without one the uuid is random
  // and can't be recovered.
  const std::string device_uuid = stable ? derive_device_uuid(*stable) : new_uuid_string();
  BQ_CHECK(put_cloud_sync_state_value(conn, kDeviceUuidKey, device_uuid));
  return device_uuid;
}

Result<DeviceProfile> get_device_profile(db::Connection& conn) {
  DeviceProfile profile;
  profile.stable_id = BQ_TRY(get_cloud_sync_state_value(conn, kStableIdKey));
  profile.name = BQ_TRY(get_cloud_sync_state_value(conn, "cloud.sync.device_name"));
  profile.platform = BQ_TRY(get_cloud_sync_state_value(conn, "cloud.sync.device_platform"));
  profile.model = BQ_TRY(get_cloud_sync_state_value(conn, "cloud.sync.device_model"));
  profile.app_version = BQ_TRY(get_cloud_sync_state_value(conn, "cloud.sync.device_app_version"));
  return profile;
}

Result<std::string> get_device_display_name(db::Connection& conn) {
  auto name = BQ_TRY(get_cloud_sync_state_value(conn, "cloud.sync.device_name"));
  // The blank check trims, but the name itself is returned as stored.
  if (name && !trim_unicode_whitespace(*name).empty()) return *name;
  return std::string("This device");
}

Result<AccountWriterIdentity> ensure_writer_identity(db::Connection& conn,
                                                     std::string_view account_key) {
  const std::string base = BQ_TRY(account_state_key("cloud.sync.writer.", account_key));
  const std::string id_key = base + ".id";
  const std::string epoch_key = base + ".epoch";
  const std::string owner_key = base + ".owner";
  const auto stable = BQ_TRY(trimmed_value(conn, kStableIdKey));
  const auto owner = BQ_TRY(trimmed_value(conn, owner_key));
  AccountWriterIdentity identity;
  // The rows were made under another stable id, so both parts are replaced; keeping them could let
  // two devices write as the same writer. If either side is unknown, nothing proves a change and
  // the stored parts are kept.
  if (stable && owner && *stable != *owner) {
    identity = {new_uuid_string(), new_uuid_string()};
  } else {
    const auto id = BQ_TRY(trimmed_value(conn, id_key));
    const auto epoch = BQ_TRY(trimmed_value(conn, epoch_key));
    // Each part is filled on its own, so a stored id survives a missing epoch.
    identity = {id ? *id : new_uuid_string(), epoch ? *epoch : new_uuid_string()};
  }
  BQ_CHECK(put_cloud_sync_state_value(conn, id_key, identity.writer_id));
  BQ_CHECK(put_cloud_sync_state_value(conn, epoch_key, identity.epoch));
  // Without a stable id the earlier owner row stays as it is and can still be compared once an id
  // is known.
  if (stable) BQ_CHECK(put_cloud_sync_state_value(conn, owner_key, *stable));
  return identity;
}

Status mark_remote_schema_current(db::Connection& conn, std::string_view account_key) {
  const std::string key = BQ_TRY(account_state_key("cloud.sync.remote_schema.", account_key));
  return put_cloud_sync_state_value(conn, key, "3");
}

Status mark_file_backed_local_state_adopted(db::Connection& conn, std::string_view account_key) {
  const std::string key =
      BQ_TRY(account_state_key("cloud.sync.file_backed_v3.local_state.", account_key));
  return put_cloud_sync_state_value(conn, key, "2");
}

const std::string& process_instance_id() {
  // Made at the first call and fixed until the process ends. C++ guarantees that only one thread
  // initialises it.
  static const std::string id = new_uuid_string();
  return id;
}

Status mark_account_progress_session(db::Connection& conn,
                                     std::optional<std::string_view> book_uuid) {
  // Marks this book alone. Without a book, the session row below covers all books.
  if (auto book = non_blank(book_uuid)) {
    return put_cloud_sync_state_value(conn, fmt::format("{}{}", kBookProgressPrefix, *book),
                                      process_instance_id());
  }
  return put_cloud_sync_state_value(conn, kSessionKey, process_instance_id());
}

Result<bool> account_progress_seen_this_session(db::Connection& conn,
                                                std::optional<std::string_view> book_uuid) {
  // A missing row is an empty optional and never equals the id, and a row from an earlier run
  // holds another id, so both count as not seen.
  if (BQ_TRY(get_cloud_sync_state_value(conn, kSessionKey)) == process_instance_id()) return true;
  auto book = non_blank(book_uuid);
  if (!book) return false;
  return BQ_TRY(get_cloud_sync_state_value(
             conn, fmt::format("{}{}", kBookProgressPrefix, *book))) == process_instance_id();
}

}  // namespace bq::sync::local_state
