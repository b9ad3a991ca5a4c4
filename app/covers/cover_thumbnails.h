// The thumbnail queue behind `resolve_book_cover_thumbnail`: requests for
// the same thumbnail share one job, queued jobs run by priority then age,
// at most two at a time, and a source that keeps failing is held back for
// 30 seconds, then 5 minutes, then an hour.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/json/record.h"
#include "core/services/covers/thumbnail_cache.h"

namespace bq::app::covers {

enum class CoverThumbnailPriority { Prefetch, NearViewport, Visible, Critical };
BQ_JSON_ENUM(CoverThumbnailPriority, "CoverThumbnailPriority",
             item(CoverThumbnailPriority::Prefetch, "prefetch", "Prefetch"),
             item(CoverThumbnailPriority::NearViewport, "near_viewport", "NearViewport"),
             item(CoverThumbnailPriority::Visible, "visible", "Visible"),
             item(CoverThumbnailPriority::Critical, "critical", "Critical"))

struct DesktopCoverThumbnailRequest {
  std::string book_uuid;
  uint32_t display_long_edge_pixels = 0;
  CoverThumbnailPriority priority = CoverThumbnailPriority::Visible;
};
BQ_JSON_RECORD(DesktopCoverThumbnailRequest, "DesktopCoverThumbnailRequest",
               field("bookUuid", &DesktopCoverThumbnailRequest::book_uuid),
               field("displayLongEdgePixels",
                     &DesktopCoverThumbnailRequest::display_long_edge_pixels),
               field("priority", &DesktopCoverThumbnailRequest::priority, defaulted))

class CoverThumbnailRuntime {
 public:
  using Outcome = Result<::bq::covers::CoverThumbnailResult>;
  using Reply = std::function<void(Outcome)>;
  using Generate = std::function<Outcome(const ::bq::covers::CoverThumbnailPlan&,
                                         const std::filesystem::path& cache_dir)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Starts `work` off the caller's thread and hands its outcome on.
  using Spawn = std::function<void(std::function<Outcome()> work, std::function<void(Outcome)>)>;

  CoverThumbnailRuntime();
  CoverThumbnailRuntime(Generate generate, Clock clock, Spawn spawn);

  // Answers `reply` once: at once for a key held back, else when the
  // shared job for the plan's key finishes.
  void request(const ::bq::covers::CoverThumbnailPlan& plan, const std::filesystem::path& cache_dir,
               CoverThumbnailPriority priority, Reply reply);

  size_t running() const;
  size_t queued() const;

 private:
  struct Job {
    std::string key;
    ::bq::covers::CoverThumbnailPlan plan;
    std::filesystem::path cache_dir;
    uint64_t sequence = 0;
    CoverThumbnailPriority priority = CoverThumbnailPriority::Visible;
  };
  struct Backoff {
    std::string error;
    std::chrono::steady_clock::time_point deadline;
    uint32_t failures = 0;
  };
  void dispatch();
  void finish(const std::string& key, Outcome outcome);

  Generate generate_;
  Clock clock_;
  Spawn spawn_;
  mutable std::mutex mutex_;
  std::vector<Job> queue_;
  std::map<std::string, std::vector<Reply>> waiters_;
  std::map<std::string, Backoff> backoff_;
  uint64_t next_sequence_ = 0;
  size_t running_ = 0;
};

void resolve_book_cover_thumbnail(AppHandle& app, InvokeRequest request);
void discard_corrupt_book_cover_thumbnail(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::covers
