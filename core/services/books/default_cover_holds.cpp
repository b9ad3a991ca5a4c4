/*
 * Returns imports held for a default cover to the queue once the cover no longer blocks them. The
 * held rows are read in full first; each is then judged against the current settings and the
 * chosen image's file, and the freed ones are updated. Jobs still waiting are left untouched, so a
 * later call can try them again.
 */
#include "core/services/books/default_cover_holds.h"

#include <system_error>
#include <vector>

#include "core/services/books/failure_codes.h"
#include "core/services/books/ingest_input.h"
#include "core/services/covers/default_cover.h"
#include "core/services/covers/default_cover_images.h"
#include "core/utils/text.h"

namespace bq::books {

namespace fs = std::filesystem;

Result<uint64_t> requeue_default_cover_pending_imports(
    db::Connection& conn, const std::optional<std::string>& app_directory, int64_t now) {
  const auto settings = BQ_TRY(covers::load_default_cover_settings(conn));
  struct Held {
    std::string book_uuid;
    std::string input_json;
  };
  std::vector<Held> held;
  {
    auto select = BQ_TRY(conn.prepare(
        "SELECT book_uuid, input_json FROM book_import_jobs WHERE status = 'awaiting_metadata' "
        "AND failure_code = ?1 ORDER BY queued_at, queue_position"));
    select.bind(1, kDefaultCoverPendingCode);
    while (BQ_TRY(select.step())) held.push_back({BQ_TRY(select.text(0)), BQ_TRY(select.text(1))});
  }
  // Testing status and code again keeps a job that has moved on from being requeued.
  auto release = BQ_TRY(conn.prepare(
      "UPDATE book_import_jobs SET status = 'queued', failure_code = NULL, last_error = NULL, "
      "claimed_at = NULL, ingest_started_at = NULL, updated_at = ?2 WHERE book_uuid = ?1 AND "
      "status = 'awaiting_metadata' AND failure_code = ?3"));
  uint64_t released = 0;
  for (const Held& job : held) {
    // Unreadable input, "system" mode or an empty image list all release the job.
    bool free = true;
    auto input = deserialize_book_ingest_input(job.input_json);
    if (input && settings.mode != "system" && !settings.images.empty()) {
      const auto image = domain::pick_default_cover_image(settings, job.book_uuid);
      if (!image) {
        free = false;
      } else {
        const fs::path dir(
            app_directory.value_or(std::string(trim_unicode_whitespace(input->app_directory))));
        std::error_code ec;
        // With an error code exists does not throw; a failed check gives false and the job stays
        // held.
        free = fs::exists(covers::default_cover_image_path(dir, image->sha256), ec);
      }
    }
    if (!free) continue;
    BQ_CHECK(release.reset());
    release.bind_all(job.book_uuid, now, kDefaultCoverPendingCode);
    BQ_CHECK(release.run());
    released += static_cast<uint64_t>(conn.changes());
  }
  return released;
}

}  // namespace bq::books
