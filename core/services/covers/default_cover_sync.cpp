/*
 * Brings each picture of the default-cover setting to the same state: its file on disk, its object
 * in the account's storage, and the object's path in the setting. Pictures are handled one after
 * another. Progress is kept in a table row per account and hash, so a later run continues from an
 * upload that is not confirmed yet. Database work runs in short locked sections with the transfers
 * between them, so the account is checked again before each write. A failed picture does not stop
 * the others unless the database itself failed.
 */
#include "core/services/covers/default_cover_sync.h"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/setting_values.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/default_cover.h"
#include "core/services/covers/default_cover_images.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::covers {

namespace fs = std::filesystem;

namespace {

// Failures of this step's own rules, told apart from database errors.
constexpr std::string_view kStepCode = "default_cover_sync";

// The code only tells `locked` that the failure is not a database error; it is cleared before the
// error leaves the sync.
Error step_error(std::string message) { return Error(std::string(kStepCode), std::move(message)); }

// An unconfirmed upload has been handed to the store, but its object has not yet been seen there.
struct Upload {
  std::string cloud_path;
  bool confirmed = false;
};

// Works on one picture at a time for the account the run started with. It keeps references to the
// caller's objects, so it must not outlive the call that made it, and it adds to the caller's
// change batch as it goes.
class ImageStep {
 public:
  ImageStep(const fs::path& app_dir, const LockedDatabase& database,
            const AccountKeyReader& account_key, CoverObjectStore& store, int64_t now,
            std::string run_key, domain::CoreDomainChangeBatch& changes)
      : app_dir_(app_dir),
        database_(database),
        account_key_(account_key),
        store_(store),
        now_(now),
        run_key_(std::move(run_key)),
        changes_(changes) {}

  bool database_failed() const { return database_failed_; }

  // Takes the cheapest way that is still open: a confirmed row, then an unconfirmed row, then the
  // path in the setting, and an upload last.
  Status run(const domain::DefaultCoverImage& image) {
    const fs::path path = default_cover_image_path(app_dir_, image.sha256);
    std::error_code ec;
    // The file comes first, even for a confirmed picture, because both drawing and uploading need
    // it on disk.
    if (!fs::is_regular_file(path, ec)) BQ_CHECK(download(image, path));

    std::optional<Upload> row;
    BQ_CHECK(locked([&](db::Connection& conn) -> Status {
      auto select = BQ_TRY(conn.prepare(
          "SELECT cloud_path, confirmed FROM default_cover_asset_uploads WHERE account_key = ?1 "
          "AND sha256 = ?2"));
      select.bind_all(run_key_, image.sha256);
      if (BQ_TRY(select.step()))
        row = Upload{BQ_TRY(select.text(0)), BQ_TRY(select.integer(1)) == 1};
      return {};
    }));
    // No transfer is needed, but the setting may still hold another path, so it is brought in line
    // with the row.
    if (row && row->confirmed) return record(image, row->cloud_path, true);
    // The upload was already made, so it is only looked up again and not repeated.
    if (row) return check(image, row->cloud_path);
    // The setting has a path but this account has no row for it. If the object is there, the path
    // is adopted as confirmed and the upload is saved; otherwise the picture is uploaded.
    if (!image.cloud_path.empty() && reusable(image.cloud_path)) {
      if (BQ_TRY(store_.cover_object_exists(image.cloud_path))) {
        BQ_CHECK(write_row(image.sha256, image.cloud_path, true));
        return record(image, image.cloud_path, true);
      }
    }
    const Upload uploaded = BQ_TRY(upload(image, path));
    if (uploaded.confirmed) return record(image, uploaded.cloud_path, true);
    return check(image, uploaded.cloud_path);
  }

 private:
  // Runs `body` under the database lock; an error from its SQL (not from
  // this step's own rules) marks the step as failed on the database.
  Status locked(const std::function<Status(db::Connection&)>& body) {
    // The flag is set only for an error returned by `body` that lacks this step's code. If the
    // lock call fails without such an error, the step is not marked as failed on the database.
    bool inside = false;
    auto st = database_([&](db::Connection& conn) {
      auto r = body(conn);
      if (!r && r.error().code != kStepCode) inside = true;
      return r;
    });
    if (!st && inside) database_failed_ = true;
    return st;
  }

  // The account must still be the run's, read right before a write.
  Status same_account(db::Connection& conn) {
    // The account can change while a transfer runs outside the lock, and the run's results must
    // not be written for another account. Call this in the same locked section as the write it
    // protects.
    auto key = account_key_(conn);
    // Rewrapping the error gives it the step's code, so a key that cannot be read fails this
    // picture and does not end the whole run.
    if (!key) return fail(step_error(key.error().display()));
    if (!*key || **key != run_key_) return fail(step_error("default cover account changed"));
    return {};
  }

  bool reusable(std::string_view cloud_path) const {
    // Both sides must agree: a path under "Documents/" fits only layout kind 2, and any other path
    // fits only the other kinds. With kind 1, "Documents/a" gives true == false and is not reused.
    return cloud_path.starts_with("Documents/") == (store_.storage_layout_kind() == 2);
  }

  Status write_row(const std::string& sha256, const std::string& cloud_path, bool confirmed) {
    return locked([&](db::Connection& conn) -> Status {
      BQ_CHECK(same_account(conn));
      auto insert = BQ_TRY(conn.prepare(
          "INSERT OR REPLACE INTO default_cover_asset_uploads (account_key, sha256, cloud_path, "
          "confirmed) VALUES (?1, ?2, ?3, ?4)"));
      insert.bind_all(run_key_, sha256, cloud_path, int64_t(confirmed ? 1 : 0));
      return insert.run();
    });
  }

  // Fetches into a staging file and moves it into place only after its size, hash and content have
  // been checked, so a bad download never appears under the picture's path.
  Status download(const domain::DefaultCoverImage& image, const fs::path& path) {
    if (image.cloud_path.empty()) return fail(step_error("default cover image not available"));
    const fs::path dir = path.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(step_error("cannot create " + display_path(dir)));
    const fs::path staged = staging_path(dir);
    // The checks run in a lambda so that every early return still reaches the removal of the
    // staging file below.
    auto done = [&]() -> Status {
      BQ_CHECK(store_.download_cover_object(
          {image.sha256, "image/jpeg", image.cloud_path, image.size_bytes}, staged));
      std::error_code size_ec;
      // The size is compared first, which spares hashing a file that is plainly incomplete.
      const auto size = fs::file_size(staged, size_ec);
      if (size_ec || size != image.size_bytes ||
          BQ_TRY(open_and_hash_file(staged)) != image.sha256) {
        return fail(step_error("default cover image integrity mismatch"));
      }
      const auto bytes = BQ_TRY(read_file_bytes(staged));
      // The decoded picture is dropped; this only proves that the bytes are a picture that can be
      // drawn.
      BQ_TRY(decode_cover_image(std::span<const uint8_t>(bytes)));
      BQ_CHECK(replace_file_atomically(staged, path));
      // The setting's text is unchanged here, but the picture has become available, so covers that
      // depend on it may now look different.
      domain::merge_change_batch(changes_, default_cover_settings_change());
      return {};
    }();
    // After a successful rename nothing is left under this name, and the result of the removal is
    // ignored.
    fs::remove(staged, ec);
    return done;
  }

  Result<Upload> upload(const domain::DefaultCoverImage& image, const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec)
      return fail(step_error(fmt::format("read upload source metadata {}", display_path(path))));
    if (!fs::is_regular_file(status)) {
      return fail(step_error(fmt::format("upload source is not a file: {}", display_path(path))));
    }
    const auto size = fs::file_size(path, ec);
    if (ec)
      return fail(step_error(fmt::format("read upload source metadata {}", display_path(path))));
    // The store takes the size as a signed 64-bit number, so a larger value would not survive the
    // cast below.
    if (size > uint64_t(std::numeric_limits<int64_t>::max())) {
      return fail(step_error(std::string(kUploadSourceTooLarge)));
    }
    // The file is hashed again right before the upload, so one that was damaged on disk is not
    // stored under a hash it no longer has.
    auto actual = hash_upload_source(path);
    if (!actual) return fail(step_error(fmt::format("hash upload source {}", display_path(path))));
    if (ascii_lower(*actual) != ascii_lower(image.sha256)) {
      return fail(
          step_error(fmt::format("upload source sha256 mismatch for {}: expected {}, got {}",
                                 display_path(path), image.sha256, *actual)));
    }
    // The path's extension includes its dot, so ".jpg" becomes "jpg".
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (is_blank(extension)) extension = "file";
    const auto stored = BQ_TRY(store_.put_cover_object(
        "default-cover-" + image.sha256, {path, extension, *actual, static_cast<int64_t>(size)}));
    // The row is written before the object is looked up, so if that lookup fails the next run
    // checks again instead of uploading twice. If the account changed during the upload, this
    // fails and no row is written.
    BQ_CHECK(write_row(image.sha256, stored.cloud_path, stored.confirmed));
    return Upload{stored.cloud_path, stored.confirmed};
  }

  Status check(const domain::DefaultCoverImage& image, const std::string& cloud_path) {
    // An object that is not visible yet is no error: the row stays unconfirmed and a later run
    // looks again.
    if (!BQ_TRY(store_.cover_object_exists(cloud_path))) return {};
    return record(image, cloud_path, false);
  }

  // Confirms the row and writes the confirmed path into the setting.
  Status record(const domain::DefaultCoverImage& image, const std::string& cloud_path,
                bool row_confirmed) {
    return locked([&](db::Connection& conn) -> Status {
      BQ_CHECK(same_account(conn));
      if (!row_confirmed) {
        auto update = BQ_TRY(conn.prepare(
            "UPDATE default_cover_asset_uploads SET confirmed = 1 WHERE account_key = ?1 AND "
            "sha256 = ?2 AND confirmed = 0"));
        update.bind_all(run_key_, image.sha256);
        BQ_CHECK(update.run());
      }
      // The setting is read again because it may have been edited during the transfers. Only the
      // path of entries with this hash is changed, so other edits are kept and a picture removed
      // meanwhile is not put back.
      const auto stored = BQ_TRY(db::read_setting_row(conn, db::kDefaultCoverSettingKey));
      auto settings = BQ_TRY(
          domain::parse_default_cover_preferences(stored ? std::string_view(stored->value) : "{}"));
      bool changed = false;
      for (auto& entry : settings.images) {
        if (entry.sha256 == image.sha256 && entry.cloud_path != cloud_path) {
          entry.cloud_path = cloud_path;
          changed = true;
        }
      }
      // Stopping here keeps a run that changes nothing from giving the setting a new time and
      // marking it pending.
      if (!changed) return {};
      // The time never moves backwards: with a stored time of 120 and a `now` of 100, 120 is
      // written.
      const int64_t updated_at = std::max(now_, stored ? stored->updated_at : 0);
      BQ_CHECK(db::upsert_setting_row(conn, db::kDefaultCoverSettingKey,
                                      domain::encode_default_cover_preferences(settings),
                                      updated_at));
      BQ_CHECK(db::mark_synced_setting_pending(conn, db::kDefaultCoverSettingKey, updated_at));
      domain::merge_change_batch(changes_, default_cover_settings_change());
      return {};
    });
  }

  const fs::path& app_dir_;
  const LockedDatabase& database_;
  const AccountKeyReader& account_key_;
  CoverObjectStore& store_;
  int64_t now_;
  std::string run_key_;
  domain::CoreDomainChangeBatch& changes_;
  bool database_failed_ = false;
};

}  // namespace

domain::CoreDomainChangeBatch default_cover_settings_change() {
  return domain::setting_change_batch_for_key(db::kDefaultCoverSettingKey);
}

// An error carries the changes made before it, because pictures finished earlier have already been
// written and the caller still has to announce them.
tl::expected<domain::CoreDomainChangeBatch, domain::TransferError> sync_default_cover_images(
    const fs::path& app_dir, const LockedDatabase& database, const AccountKeyReader& account_key,
    CoverObjectStore& store, int64_t now) {
  domain::DefaultCoverSettings settings;
  std::optional<std::string> run_key;
  auto read = database([&](db::Connection& conn) -> Status {
    settings = BQ_TRY(load_default_cover_settings(conn));
    run_key = BQ_TRY(account_key(conn));
    return {};
  });
  if (!read) return tl::unexpected(domain::TransferError{domain::new_change_batch(), read.error()});
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  // Without an account there is nowhere to sync to, which counts as success with no changes.
  if (!run_key) return changes;
  std::optional<Error> first;
  ImageStep step(app_dir, database, account_key, store, now, *run_key, changes);
  for (const auto& image : settings.images) {
    auto done = step.run(image);
    if (done) continue;
    Error error = done.error();
    error.code.clear();
    // A database failure ends the run at once. For other failures the first error is kept and the
    // remaining pictures still get their turn.
    if (step.database_failed()) return tl::unexpected(domain::TransferError{changes, error});
    if (!first) first = std::move(error);
  }
  if (first) return tl::unexpected(domain::TransferError{changes, *first});
  return changes;
}

Result<bool> default_cover_images_synced(db::Connection& conn, std::string_view setting_text,
                                         const std::optional<std::string>& account_key) {
  const auto settings = BQ_TRY(domain::parse_default_cover_preferences(setting_text));
  // Without an account no picture can be confirmed, so only a setting without pictures counts as
  // synced.
  if (!account_key) return settings.images.empty();
  auto exists = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM default_cover_asset_uploads WHERE account_key = ?1 AND "
      "sha256 = ?2 AND cloud_path = ?3 AND confirmed = 1)"));
  for (const auto& image : settings.images) {
    if (image.cloud_path.empty()) return false;
    // One statement serves all pictures, so it is reset before new values are bound.
    BQ_CHECK(exists.reset());
    // The row must hold the same path as the setting. A picture confirmed under another path still
    // counts as not synced.
    exists.bind_all(*account_key, image.sha256, image.cloud_path);
    if (!BQ_TRY(exists.step()) || BQ_TRY(exists.integer(0)) == 0) return false;
  }
  return true;
}

}  // namespace bq::covers
