// The reader's drawings of PDF pages under way. The reader keeps the pages
// within kReaderPageReach of the one it shows and draws them ahead; once it
// asks for a page farther than that from a drawing still under way (a jump
// or a run of turns), that drawing is of a page no longer wanted and is
// cancelled, so that a slow page does not hold the PDFium lock the wanted
// page waits for.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>

#include "formats/pdf/pdf_page_image.h"

namespace bq::app {

// The pages on each side of the one shown that the reader keeps.
inline constexpr int kReaderPageReach = 2;

class ReaderPdfDrawings {
 public:
  struct Entry {
    std::filesystem::path file;
    int page = 0;
    formats::pdf::PageImageBox box;
    std::atomic<bool> cancelled{false};
  };

  // One drawing under way, from begin() until it goes.
  class Drawing {
   public:
    Drawing(ReaderPdfDrawings& owner, std::list<Entry>::iterator entry)
        : owner_(&owner), entry_(entry) {}
    Drawing(Drawing&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
    Drawing& operator=(Drawing&&) = delete;
    ~Drawing();

    // The bound of its drawing: the time limit and its cancel flag.
    formats::pdf::PageDrawingBound bound() const {
      return {formats::pdf::kPageDrawingTimeLimit, &entry_->cancelled};
    }
    bool cancelled() const { return entry_->cancelled.load(); }

   private:
    ReaderPdfDrawings* owner_;
    std::list<Entry>::iterator entry_;
  };

  // The drawings of this process.
  static ReaderPdfDrawings& shared();

  // Records the drawing of `page` of `file` at `box`, and cancels those
  // under way of the same file at the same box (the same run of pages: a
  // cover or thumbnail is drawn at a box of its own) farther than
  // kReaderPageReach from it.
  Drawing begin(const std::filesystem::path& file, int page, const formats::pdf::PageImageBox& box);

 private:
  std::mutex mutex_;
  std::list<Entry> entries_;
};

}  // namespace bq::app
