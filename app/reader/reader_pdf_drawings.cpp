/*
 * Keeps a list of the drawings under way, guarded by one mutex; begin() adds an entry and the
 * returned handle removes it when destroyed. Handles hold list iterators, which stay valid while
 * other entries come and go, and the list must outlive them.
 */
#include "app/reader/reader_pdf_drawings.h"

#include <cstdlib>

namespace bq::app {

ReaderPdfDrawings& ReaderPdfDrawings::shared() {
  static ReaderPdfDrawings drawings;
  return drawings;
}

ReaderPdfDrawings::Drawing::~Drawing() {
  // A moved-from handle has no owner, so the entry is erased once only.
  if (owner_ == nullptr) return;
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  owner_->entries_.erase(entry_);
}

ReaderPdfDrawings::Drawing ReaderPdfDrawings::begin(const std::filesystem::path& file, int page,
                                                    const formats::pdf::PageImageBox& box) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : entries_) {
    const bool same_run = entry.file == file && entry.box.width == box.width &&
                          entry.box.height == box.height &&
                          entry.box.pixel_ratio == box.pixel_ratio;
    // With a reach of 2, asking for page 12 keeps page 10 and cancels page 9. The entry stays
    // listed until its own handle goes.
    if (same_run && std::abs(static_cast<long>(entry.page) - page) > kReaderPageReach) {
      entry.cancelled.store(true);
    }
  }
  auto& added = entries_.emplace_back();
  added.file = file;
  added.page = page;
  added.box = box;
  return Drawing(*this, std::prev(entries_.end()));
}

}  // namespace bq::app
