/*
 * Holds two small in-memory stores of PNG data, each behind its own mutex and each with one
 * instance per process besides any made directly. PageDrawings gives every drawing a random name
 * and drops the oldest; PagePictures looks pictures up by book, page and size or box, and drops by
 * distance from the page just kept. Both hand out shared pointers to constant data, so a reader's
 * copy outlives its removal from the store.
 */
#include "app/ipc/page_drawings.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <random>

namespace bq::app {

PageDrawings& PageDrawings::shared() {
  static PageDrawings drawings;
  return drawings;
}

std::string PageDrawings::keep(std::vector<std::uint8_t> png) {
  // 128 bits from the system's random source (getrandom).
  std::random_device random;
  std::string name;
  // Four draws of 32 bits, each padded to eight digits, make the 32; without the padding a small
  // draw would shorten the name.
  for (int i = 0; i < 4; ++i) name += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
  std::lock_guard lock(mutex_);
  kept_.emplace_back(name, std::move(bytes));
  while (kept_.size() > kKept) kept_.pop_front();
  return name;
}

PageDrawings::Bytes PageDrawings::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [kept, bytes] : kept_) {
    if (kept == name) return bytes;
  }
  return nullptr;
}

void PageDrawings::release(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto& kept) { return kept.first == name; });
}

PagePictures& PagePictures::shared() {
  static PagePictures pictures;
  return pictures;
}

void PagePictures::keep(Picture picture) {
  auto kept = std::make_shared<const Picture>(std::move(picture));
  std::lock_guard lock(mutex_);
  // The replaced picture's place in the order goes too: the new one joins at the back, as the
  // newest.
  kept_.remove_if([&](const Shared& p) {
    return p->book == kept->book && p->page == kept->page && p->width == kept->width &&
           p->height == kept->height;
  });
  kept_.push_back(kept);
  while (kept_.size() > kKept) {
    // The rank of a picture to go: another run of pages first, then by
    // distance from the page just kept; the first of a rank (the oldest)
    // goes.
    const auto rank = [&](const Shared& p) -> long {
      if (p->book != kept->book || p->width != kept->width || p->height != kept->height)
        return std::numeric_limits<long>::max();
      return std::labs(static_cast<long>(p->page) - kept->page);
    };
    auto farthest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      // A strict comparison keeps the earlier of two equals. With pages 1, 5, 4 and 3 kept in that
      // order the ranks are 2, 2, 1 and 0, so page 1 goes. The picture just kept ranks 0 and
      // stays.
      if (rank(*it) > rank(*farthest)) farthest = it;
    }
    kept_.erase(farthest);
  }
}

PagePictures::Shared PagePictures::find(std::string_view book, int page, int width,
                                        int height) const {
  std::lock_guard lock(mutex_);
  for (const Shared& p : kept_) {
    if (p->book == book && p->page == page && p->width == width && p->height == height) return p;
  }
  return nullptr;
}

PagePictures::Shared PagePictures::find_drawn(std::string_view book, int page,
                                              const Box& box) const {
  std::lock_guard lock(mutex_);
  for (const Shared& p : kept_) {
    if (p->book == book && p->page == page && p->box == box) return p;
  }
  return nullptr;
}

}  // namespace bq::app
