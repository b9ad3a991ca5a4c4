// Moves user font files between this device and the account's content
// store: uploads the files of local fonts not yet stored, downloads the
// files of fonts that arrived as records. Both check sizes and digests,
// keep each file's state in `user_fonts`, show the transfer in the live
// activity list and stop at the first failure, which is recorded on the
// font. A download is verified in a staging file beside the font and then
// renamed over the destination, so an existing font file is never lost.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/services/cloud_sync/host/app_database_lock.h"
#include "core/services/cloud_sync/host/sync_host.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

struct FontTransferContext {
  CloudSyncHost& host;
  AppDatabase& database;
  std::filesystem::path data_dir;
};

Status upload_user_font_files(const FontTransferContext& context, ContentObjectStore& store,
                              int64_t limit);
Status download_user_font_files(const FontTransferContext& context, ContentObjectStore& store,
                                int64_t limit);

}  // namespace bq::cloud_sync
