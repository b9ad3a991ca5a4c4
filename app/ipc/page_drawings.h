// The back end's drawings of book pages, kept in memory under names nobody
// can guess until the reader's surface reads them through its own scheme,
// once, into a blob its page's image shows, instead of their being carried
// as text through the command bridge and copied into the page's script heap
// on the way; the surface then lets them go here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::app {

// Where the surface loads a kept drawing: this and its name. The reader
// page, which shows a PDF itself, loads it from the same path on its own
// scheme.
inline constexpr std::string_view kPageDrawingPath = "/pdf-drawing/";
inline constexpr std::string_view kPageDrawingAddress = "bq-surface://localhost/pdf-drawing/";

class PageDrawings {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  // The most drawings kept: the surface holds the pages around the one
  // shown, each at the size it is shown at and, while a zoom settles, at
  // the one before, and lets each go once it has read it; this bounds the
  // drawings of a surface that went before it could.
  static constexpr std::size_t kKept = 12;

  // The drawings of this process.
  static PageDrawings& shared();

  // Keeps `png` and returns its name (32 lower-case hex digits); the oldest
  // drawing goes when more than kKept are kept.
  std::string keep(std::vector<std::uint8_t> png);
  // The drawing of `name`; null for a name never given or a drawing gone.
  Bytes find(std::string_view name) const;
  // Lets go of the drawing of `name` (the surface has read it); a drawing
  // the engine is still reading lives on until it has read it.
  void release(std::string_view name);

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, Bytes>> kept_;
};

// The latest pages drawn for the reader, kept as the PNG the page reads:
// the window shows the page turned to from its pixels at once, over the
// page's own, until the page has painted it (pdf_turn_layer.h). A page of
// text takes about a tenth of its pixels' size as a PNG (120 kB for the 1.3
// MB of a page in a laptop's window), and is read back in a few
// milliseconds off the main thread once it is a page a key may turn to.
class PagePictures {
 public:
  // The box a page was drawn to fit, as the reader asked for it: a page
  // asked for again at the same box is the same pixels.
  struct Box {
    double width = 0;
    double height = 0;
    double pixel_ratio = 1;
    bool operator==(const Box&) const = default;
  };
  struct Picture {
    std::string book;
    int page = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> png;
    Box box;
  };
  using Shared = std::shared_ptr<const Picture>;
  // The most kept: the page shown and those a key turns to from it, the
  // one after and the one before.
  static constexpr std::size_t kKept = 3;

  // The pictures of this process.
  static PagePictures& shared();

  // Keeps `picture`; one of the same page and size replaces the one kept.
  // Past kKept, those of another book or size go first, then the page
  // farthest from this one (the oldest of those as far): reading on or
  // back, the pages beside the one shown stay.
  void keep(Picture picture);
  // The picture of `page` of `book` at `width` x `height`; null when none.
  Shared find(std::string_view book, int page, int width, int height) const;
  // The picture of `page` of `book` drawn to fit `box`; null when none.
  Shared find_drawn(std::string_view book, int page, const Box& box) const;

 private:
  mutable std::mutex mutex_;
  std::list<Shared> kept_;
};

}  // namespace bq::app
