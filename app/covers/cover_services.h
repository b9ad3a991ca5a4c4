// What the cover commands and background work share: the application cache
// directory, the renderer of generated covers (over the program's font, when
// it has one), the refresh flags and the thumbnail queue; and the start-up
// work of covers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/app_handle.h"
#include "core/services/covers/cover_renderer.h"
#include "core/services/covers/generated_cover_refresh.h"
#include "core/utils/env.h"

namespace bq::app::covers {

namespace core = ::bq::covers;

struct CoverServices {
  std::filesystem::path cache_dir;
  // Null when the program carries no cover font.
  std::shared_ptr<const core::CoverRenderer> renderer;
  core::GeneratedCoverRefreshState refresh;
  // The file system a chosen or restored cover is written and synced
  // through.
  Env* env = &Env::default_env();
};

// Registers CoverServices, the thumbnail runtime and the start of the
// generated cover refresh (GeneratedCoverRefresh).
void register_cover_states(AppHandle& app, std::filesystem::path cache_dir,
                           std::shared_ptr<const core::CoverRenderer> renderer);

std::shared_ptr<CoverServices> cover_services(AppHandle& app);

// The cache directory that holds the cover thumbnails: the registered one,
// else the default cache directory; none when neither is known.
std::optional<std::filesystem::path> cover_thumbnail_dir(AppHandle& app);

// Removes the cached thumbnails of books that left the library; failures
// are ignored (the cache is rebuilt on demand).
void remove_deleted_books_thumbnails(AppHandle& app, const std::vector<std::string>& book_uuids);

// The renderer, or one that renders nothing.
const core::CoverRenderer& cover_renderer(AppHandle& app);

// The start-up work on the blocking pool, not waited for: the thumbnail
// maintenance, then the books that never got a cover are queued and the
// refresh draws them.
void start_cover_maintenance(AppHandle& app);

// Starts the refresh worker unless one runs (which then makes one more
// pass).
void spawn_generated_cover_refresh_worker(AppHandle& app);

// Holds the generated cover refresh for its lifetime (a sync run, an import
// pass): no worker starts meanwhile and a running one stops before its next
// book; the last hold to end starts the worker, which draws what is queued.
class GeneratedCoverHold {
 public:
  explicit GeneratedCoverHold(AppHandle& app);
  ~GeneratedCoverHold();
  GeneratedCoverHold(const GeneratedCoverHold&) = delete;
  GeneratedCoverHold& operator=(const GeneratedCoverHold&) = delete;

 private:
  AppHandle& app_;
  std::shared_ptr<CoverServices> services_;
};

}  // namespace bq::app::covers
