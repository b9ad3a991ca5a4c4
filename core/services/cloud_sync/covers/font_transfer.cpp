/*
 * Sends pending user font files to the content store and fetches the ones this device still lacks,
 * one font at a time. Each batch lists its fonts first, then takes them in turn through database
 * calls with the store transfer running between them, so that no with_app_database call spans the
 * transfer itself. The row in user_fonts is the shared state: it supplies the expected digest and
 * the path, and takes the outcome. The first font that fails gets the error written to its row and
 * ends the batch, while fonts finished earlier keep their result.
 */
#include "core/services/cloud_sync/covers/font_transfer.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

#include "core/db/rows/fonts/user_font_rows.h"
#include "core/services/cloud_sync/activity/activity_log.h"
#include "core/services/cloud_sync/covers/upload_source.h"
#include "core/services/user_fonts/font_names.h"
#include "core/services/user_fonts/user_fonts.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/log/objects/object_store.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"

namespace bq::cloud_sync {

namespace {

namespace fs = std::filesystem;
namespace ls = sync::local_state;

// The failure of one font's transfer ends the batch; it is written to the
// font, and the transfer's own error is what the caller sees unless the
// recording fails.
Status record_font_failure(AppDatabase& database, std::string_view uuid, const Error& error) {
  const std::string text = error.display();
  auto recorded = with_app_database(database, [&](db::Connection& conn) -> Status {
    return ls::run_bound(conn,
                         "UPDATE user_fonts SET file_sync_status = 'failed', file_last_error = ?2, "
                         "sync_status = 'failed', last_sync_error = ?2, sync_attempt_count = "
                         "sync_attempt_count + 1 WHERE uuid = ?1",
                         uuid, text);
  });
  if (!recorded) return recorded;
  return fail(error);
}

std::optional<CloudSyncActivityGuard> begin_font_activity(CloudSyncHost& host,
                                                          std::string_view status,
                                                          std::string_view uuid) {
  std::vector<CloudSyncActivityItem> items;
  items.push_back(sync::records::new_cloud_activity("font", status, uuid, std::nullopt));
  return begin_cloud_sync_activity(host, std::move(items));
}

// An activity that was not started leaves the guard empty, and ending it then does nothing.
void end_activity(std::optional<CloudSyncActivityGuard>& guard) {
  if (guard) end_cloud_sync_activity(*guard);
}

Status ensure_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The error code decides, not the return value: create_directories answers false for a directory
  // that already exists, which is no failure here.
  if (ec) {
    return fail(Error::from_error_code(ec).context(
        fmt::format("create user font directory {}", dir.string())));
  }
  return {};
}

// Cleanup must not replace the error its caller is about to report, so the outcome is dropped; a
// file that is already gone is fine too.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Result<db::UserFontRecord> font_row(db::Connection& conn, std::string_view uuid) {
  auto font = BQ_TRY(db::get_user_font(conn, uuid));
  if (!font) return fail("downloaded user font metadata missing");
  return std::move(*font);
}

Status upload_one(const FontTransferContext& context, ContentObjectStore& store,
                  const db::UserFontRecord& listed) {
  // The row is loaded again by uuid rather than taken from the batch list, so the digest checked
  // and the record sent are those of this moment.
  const auto [font, path] = BQ_TRY(with_app_database(context.database, [&](db::Connection& conn) {
    return user_fonts::load_user_font_for_theme(conn, context.data_dir, listed.uuid);
  }));
  const UploadSource source = BQ_TRY(read_upload_source(path, font.sha256));
  auto activity = begin_font_activity(context.host, "uploading", font.uuid);
  auto stored = store.put_font_object(db::user_font_row_to_record(font),
                                      {fs::path(source.path), source.sha256, source.size});
  // Ended before the result is looked at, so a failed transfer closes its entry as well.
  end_activity(activity);
  if (!stored) return fail(std::move(stored).error());
  const int64_t now = context.host.now_unix_seconds();
  return with_app_database(context.database, [&](db::Connection& conn) -> Status {
    // sync_status becomes 'pending' in the same statement that stores file_id and cloud_path, so
    // the row never shows one without the other. MAX keeps updated_at from going back: a row at
    // 500 stays at 500 when now is 450.
    return ls::run_bound(conn,
                         "UPDATE user_fonts SET file_id = ?2, cloud_path = ?3, file_sync_status = "
                         "'uploaded', file_last_error = NULL, sync_status = 'pending', "
                         "last_sync_error = NULL, updated_at = MAX(updated_at, ?4) WHERE uuid = ?1",
                         font.uuid, stored->file_id, stored->cloud_path, now);
  });
}

Result<std::vector<uint8_t>> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("read font metadata {}", path.string()));
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("read font metadata {}", path.string()));
  return bytes;
}

// Checks the staged download against the record and puts it in place.
Status install_download(db::Connection& conn, const FontTransferContext& context,
                        const std::string& uuid, const fs::path& temp) {
  const std::string shown = temp.string();
  std::error_code ec;
  const auto status = fs::status(temp, ec);
  if (ec) {
    return fail(
        Error::from_error_code(ec).context(fmt::format("read downloaded user font {}", shown)));
  }
  if (!fs::is_regular_file(status)) {
    return fail(fmt::format("downloaded user font is not a file: {}", shown));
  }
  const uintmax_t raw_size = fs::file_size(temp, ec);
  if (ec) {
    return fail(
        Error::from_error_code(ec).context(fmt::format("read downloaded user font {}", shown)));
  }
  // A size beyond the int64_t range is capped, since a plain cast could turn it negative.
  const int64_t size = raw_size > static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())
                           ? std::numeric_limits<int64_t>::max()
                           : static_cast<int64_t>(raw_size);
  db::UserFontRecord font = BQ_TRY(font_row(conn, uuid));
  // A negative file_size skips this comparison and leaves the digest to decide. The size comes
  // first because it can spare the hashing: 200000 expected against 199999 received fails here. A
  // mismatched file is deleted, as it cannot be put in place.
  if (font.file_size >= 0 && font.file_size != size) {
    remove_quietly(temp);
    return fail(fmt::format("downloaded user font size mismatch: expected {}, got {}",
                            font.file_size, size));
  }
  const std::string digest = BQ_TRY(sha256_file(temp));
  if (digest != font.sha256) {
    remove_quietly(temp);
    return fail(fmt::format("downloaded user font sha256 mismatch: expected {}, got {}",
                            font.sha256, digest));
  }
  // Read again after the hashing, so the destination and the file_id and cloud_path written below
  // come from the latest row.
  font = BQ_TRY(font_row(conn, uuid));
  const fs::path final_path = BQ_TRY(db::resolve_user_font_path(context.data_dir, font));
  BQ_CHECK(ensure_directory(final_path.parent_path()));
  if (temp != final_path) {
    // Renamed over the existing file in one step: a failed rename leaves
    // the font with the file it had.
    auto replaced = replace_file_atomically(temp, final_path);
    if (!replaced) {
      return fail(std::move(replaced).error().context(
          fmt::format("move downloaded user font {} to {}", shown, final_path.string())));
    }
  }
  const auto bytes = BQ_TRY(read_bytes(final_path));
  db::FontMetadata metadata;
  metadata.names = user_fonts::read_font_names(bytes);
  BQ_CHECK(db::upsert_user_font_metadata(conn, uuid, digest, metadata));
  // SQLite evaluates each CASE against the row as it was before the UPDATE, so setting sync_status
  // does not upset the later tests. A row at 'failed' with 3 attempts becomes 'synced' with 0
  // attempts, no error and no next attempt time; a 'pending' row keeps all four columns.
  BQ_CHECK(ls::run_bound(
      conn,
      "UPDATE user_fonts SET file_id = ?2, cloud_path = ?3, file_sync_status = 'uploaded', "
      "file_last_error = NULL, sync_status = CASE WHEN sync_status = 'failed' THEN 'synced' ELSE "
      "sync_status END, last_sync_error = CASE WHEN sync_status = 'failed' THEN NULL ELSE "
      "last_sync_error END, sync_attempt_count = CASE WHEN sync_status = 'failed' THEN 0 ELSE "
      "sync_attempt_count END, next_sync_attempt_at = CASE WHEN sync_status = 'failed' THEN NULL "
      "ELSE next_sync_attempt_at END WHERE uuid = ?1",
      uuid, font.file_id, font.cloud_path));
  // An UPDATE that matches no row still succeeds, so only reading the row back shows that the font
  // is there.
  if (!BQ_TRY(db::get_user_font(conn, uuid))) return fail("user font missing after download");
  return {};
}

Status download_one(const FontTransferContext& context, ContentObjectStore& store,
                    const std::string& uuid) {
  const auto prepared = BQ_TRY(with_app_database(
      context.database,
      [&](db::Connection& conn) -> Result<std::pair<db::UserFontRecord, fs::path>> {
        db::UserFontRecord font = BQ_TRY(font_row(conn, uuid));
        const fs::path final_path = BQ_TRY(db::resolve_user_font_path(context.data_dir, font));
        BQ_CHECK(ensure_directory(final_path.parent_path()));
        const fs::path temp = user_fonts::user_font_download_path(final_path);
        // An earlier attempt can have left its staging file here; the new download starts without
        // it.
        remove_quietly(temp);
        return std::make_pair(std::move(font), temp);
      }));
  const auto& [font, temp] = prepared;
  auto activity = begin_font_activity(context.host, "downloading", uuid);
  auto fetched = store.download_font_object(db::user_font_row_to_record(font), temp);
  end_activity(activity);
  if (!fetched) {
    remove_quietly(temp);
    return fetched;
  }
  // The checks, the rename and the row updates run in one with_app_database call, after the
  // transfer has ended.
  return with_app_database(context.database, [&](db::Connection& conn) -> Status {
    return install_download(conn, context, uuid, temp);
  });
}

}  // namespace

Status upload_user_font_files(const FontTransferContext& context, ContentObjectStore& store,
                              int64_t limit) {
  const auto fonts = BQ_TRY(with_app_database(context.database, [&](db::Connection& conn) {
    return user_fonts::list_user_fonts_pending_upload(conn, limit);
  }));
  for (const db::UserFontRecord& font : fonts) {
    const int64_t now = context.host.now_unix_seconds();
    BQ_CHECK(with_app_database(context.database, [&](db::Connection& conn) -> Status {
      // Only 'pending' and 'failed' rows change. Matching none is no error, and the upload goes
      // ahead anyway.
      return ls::run_bound(conn,
                           "UPDATE user_fonts SET file_sync_status = 'uploading', file_last_error "
                           "= NULL, updated_at = MAX(updated_at, ?2) WHERE uuid = ?1 AND "
                           "file_sync_status IN ('pending', 'failed')",
                           font.uuid, now);
    }));
    auto uploaded = upload_one(context, store, font);
    // record_font_failure never returns success, so this leaves the loop even when the failure was
    // recorded.
    if (!uploaded) return record_font_failure(context.database, font.uuid, uploaded.error());
  }
  return {};
}

Status download_user_font_files(const FontTransferContext& context, ContentObjectStore& store,
                                int64_t limit) {
  const auto fonts = BQ_TRY(with_app_database(context.database, [&](db::Connection& conn) {
    return user_fonts::list_user_fonts_pending_download(conn, limit);
  }));
  for (const domain::CloudUserFontEntry& font : fonts) {
    auto downloaded = download_one(context, store, font.uuid);
    if (!downloaded) return record_font_failure(context.database, font.uuid, downloaded.error());
  }
  return {};
}

}  // namespace bq::cloud_sync
