// The download buffer's claims for a run: the next due book to fetch, the
// record of a finished download and the promotion of its staged file to the
// final name that the import then reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/sync/local_state/download_buffer.h"

namespace bq::sync::local_state {

// Tasks left downloading or restoring this long are offered again.
inline constexpr int64_t kStaleBufferTaskSeconds = 600;
inline constexpr std::string_view kRecoveredStaleBufferTask =
    "Recovered stale cloud book buffer task.";

// Puts stale tasks back, selects the most urgent due task of a book that is
// not local-only and marks it downloading, all in one immediate
// transaction, so two claimers never take the same task. Nothing when no
// task is due.
Result<std::optional<CloudBookBufferItem>> claim_next_cloud_book_buffer(db::Connection& conn,
                                                                        int64_t now);
// Promotes the staged file of `download` and marks its file row downloaded
// with the promoted path.
Status record_downloaded_buffer_file(db::Connection& conn, const CloudBookDownloadedFile& download,
                                     int64_t now);
// Promotes the row's staged file when that has not happened yet and
// returns the file's final path. A row already promoted is not rewritten.
Result<std::string> finalize_downloaded_buffer_file(db::Connection& conn,
                                                    const CloudBookBufferFile& file, int64_t now);

}  // namespace bq::sync::local_state
