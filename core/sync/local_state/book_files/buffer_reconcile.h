// What a run finds in the download buffer before it claims anything: tasks
// and staged files that a run which is gone (killed, crashed) left behind.
// A staged file that is complete and matches its catalogue digest is kept
// and handed to the import like a fresh download; one that is short,
// altered or missing is fetched again; a task the dead run held is
// claimable again at once instead of waiting out the stale-task time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/local_state/download_buffer.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kRecoveredInterruptedBufferTask =
    "Recovered a cloud book download that an interrupted sync left behind.";
inline constexpr std::string_view kStagedFileRefetched =
    "The downloaded file was incomplete or did not match; it is fetched again.";

// Whether the file at `path` is exactly the catalogue's content object: a
// regular file of `size_bytes` bytes (when that is known, above zero) whose
// SHA-256 is `sha256` (lower-case hex; when empty only the size is
// checked). A missing file is no error: the answer is false.
Result<bool> staged_file_matches(const std::filesystem::path& path, std::string_view sha256,
                                 int64_t size_bytes);

// Where a 'downloaded' row's file lies now: its staging path, or the same
// path without ".partial" once the hand-over has promoted it. Empty when
// neither exists.
std::filesystem::path located_staged_file(const CloudBookBufferFile& row);

struct BufferReconcileCounts {
  // Tasks that a gone run held, made claimable again.
  int64_t recovered_tasks = 0;
  // Downloaded files whose staged copy was verified and kept.
  int64_t verified_files = 0;
  // Downloaded files to fetch again: short, altered or missing.
  int64_t refetched_files = 0;
};

// For a run that holds the account's run lease, before its first claim:
// no other run can be fetching or handing over now, so a task left
// 'downloading' or 'ready', or 'restoring' without an import job, belongs
// to a run that is gone. Each 'downloaded' file row of every unfinished
// task is checked against its digest; a row that fails the check goes
// back to 'queued' (its staged file removed when it still carries the
// ".partial" name). Tasks of local-only books are left alone.
Result<BufferReconcileCounts> reconcile_cloud_book_buffers(db::Connection& conn, int64_t now);

// Books that the buffer still has to bring to this device: unfinished
// tasks of books that are not local-only, other than those handed to the
// import queue (which finishes them by itself).
Result<int64_t> count_books_awaiting_download(db::Connection& conn);

}  // namespace bq::sync::local_state
