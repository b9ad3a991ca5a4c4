// Keeping the user's default-cover pictures in step between devices through
// the user's storage: missing pictures are downloaded, local ones without a
// confirmed remote copy are uploaded, the confirmed copies are recorded per
// storage account in `default_cover_asset_uploads`, and each picture's
// confirmed remote path is written into the setting. The setting itself
// travels only once every picture it lists has a confirmed copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/domain/library_errors.h"
#include "core/utils/error.h"

namespace bq::covers {

// The storage operations of a synchronisation run that pictures need.
class CoverObjectStore {
 public:
  struct Source {
    std::filesystem::path path;
    std::string extension;
    std::string sha256;
    int64_t size = 0;
  };
  struct Stored {
    std::string cloud_path;
    bool confirmed = false;
  };
  struct Object {
    std::string sha256;
    std::string mime;
    std::string cloud_path;
    uint64_t size_bytes = 0;
  };

  virtual ~CoverObjectStore() = default;
  virtual Result<Stored> put_cover_object(std::string_view name, const Source& source) = 0;
  virtual Status download_cover_object(const Object& object,
                                       const std::filesystem::path& destination) = 0;
  virtual int storage_layout_kind() const = 0;
  virtual Result<bool> cover_object_exists(std::string_view cloud_path) = 0;
};

// Runs `body` on the application's library connection under its lock.
using LockedDatabase = std::function<Status(const std::function<Status(db::Connection&)>& body)>;
// The current storage account's key, none without a configured account.
using AccountKeyReader = std::function<Result<std::optional<std::string>>(db::Connection&)>;

// A change notice naming only the default-cover setting.
domain::CoreDomainChangeBatch default_cover_settings_change();

// One synchronisation step over every listed picture, in list order. A
// picture's failure is remembered and the next one handled; a database
// failure ends the step at once. Either way the error carries the changes
// made so far.
tl::expected<domain::CoreDomainChangeBatch, domain::TransferError> sync_default_cover_images(
    const std::filesystem::path& app_dir, const LockedDatabase& database,
    const AccountKeyReader& account_key, CoverObjectStore& store, int64_t now);

// Whether every picture the setting text lists has a confirmed copy in the
// account (without an account: whether it lists none).
Result<bool> default_cover_images_synced(db::Connection& conn, std::string_view setting_text,
                                         const std::optional<std::string>& account_key);

inline constexpr std::string_view kUploadSourceTooLarge =
    "upload source is too large to represent as i64";

}  // namespace bq::covers
