// Brings one book's cover choice into step with one storage account, in
// both directions: a choice made here is uploaded (for an image) and then
// marked published; a choice published by another device is downloaded
// (for an image), checked and stored under "covers". Either way the choice
// is applied to the book row in one transaction that first checks that
// neither the account nor the choice changed during the transfer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/services/cloud_sync/host/app_database_lock.h"
#include "core/services/cloud_sync/host/sync_host.h"
#include "core/utils/env.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

inline constexpr std::string_view kInvalidCoverImageCode = "cover_invalid_image";

struct CoverApplyContext {
  AppDatabase& database;
  std::filesystem::path data_dir;
  // Forgets the book's cached cover thumbnails after a change; may be empty.
  std::function<void(std::string_view book_uuid)> discard_thumbnails;
  // The file system a downloaded cover is written and synced through.
  Env* env = &Env::default_env();
};

// The unusable-image error, told apart by its code.
Error invalid_cover_image_error();
bool is_invalid_cover_image(const Error& error);

// True when the choice was applied and committed in this call.
Result<bool> apply_remote_cover(const CoverApplyContext& context, ContentObjectStore& store,
                                std::string_view account_key, std::string_view book_uuid,
                                int64_t now);

}  // namespace bq::cloud_sync
