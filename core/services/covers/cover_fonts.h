// The serif font of generated covers: the slice manifest and its range
// index, the choice of slices a text needs, the process-wide cache of
// decoded slices (16 MiB, least recently used out first) and the opened set
// of one render with its weight axis, glyph lookup and advances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace bq::covers {

// Where the font comes from: the program's embedded front-end assets (the
// application supplies them).
class CoverFontAssets {
 public:
  virtual ~CoverFontAssets() = default;
  // The slice manifest as JSON text.
  virtual Result<std::string_view> manifest() const = 0;
  // The WOFF2 bytes of one slice ("core.woff2"); the errors read "invalid
  // native font asset map: ..." or "bundled font asset missing: " + file.
  virtual Result<std::string_view> slice(std::string_view file) const = 0;
};

struct CoverFontManifest {
  struct Range {
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t face = 0;
  };
  // Slice file names in manifest order; the first is the core slice.
  std::vector<std::string> files;
  // One entry per range of every slice, sorted by `first`.
  std::vector<Range> ranges;
};

// Reads only `faces[].file` and `faces[].ranges`; a manifest that does not
// read fails with "checked bundled font manifest".
Result<CoverFontManifest> parse_cover_font_manifest(std::string_view json);

// The slices a text needs, in ascending order: always 0, then the slice of
// every code point some range covers.
std::vector<size_t> select_cover_faces(const CoverFontManifest& manifest, std::string_view text);

using FontBytes = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr size_t kCoverFontCacheBudget = 16777216;

// Decoded slices by file name, oldest first; the bytes are shared with the
// renders that use them.
class CoverFontCache {
 public:
  explicit CoverFontCache(size_t budget = kCoverFontCacheBudget) : budget_(budget) {}

  // The decoded bytes of the slices, loading and decoding the missing ones
  // under the cache lock.
  Result<std::vector<FontBytes>> load(const CoverFontAssets& assets,
                                      const CoverFontManifest& manifest,
                                      const std::vector<size_t>& faces);

  // The cached file names, oldest first, and the WOFF2 decodes so far.
  std::vector<std::string> files() const;
  size_t decode_count() const;
  size_t total_bytes() const;

 private:
  struct State {
    std::list<std::pair<std::string, FontBytes>> entries;
    size_t bytes = 0;
    size_t decodes = 0;
  };
  size_t budget_;
  mutable PoisonedMutex<State> state_;
};

CoverFontCache& cover_font_cache();

// The faces of one render, opened with FreeType, in manifest order.
class CoverFontSet {
 public:
  struct Glyph {
    size_t face = 0;
    unsigned index = 0;
  };

  // Checks each face's signature and opens it ("invalid font slice"), then
  // the first face's weight axis.
  static Result<std::unique_ptr<CoverFontSet>> open(std::vector<FontBytes> faces);
  ~CoverFontSet();
  CoverFontSet(const CoverFontSet&) = delete;
  CoverFontSet& operator=(const CoverFontSet&) = delete;

  // Adds, for each character of `text` that no face maps, the installed
  // serif face that fontconfig finds for it (the fonts the reader's pages
  // fall back to), so a title in Polish, Greek or Cyrillic draws no boxes.
  // At most kMaxFallbackFaces are added; characters no installed font has
  // keep glyph 0.
  void add_system_fallbacks(std::u32string_view text);
  static constexpr size_t kMaxFallbackFaces = 6;

  // Sets the weight axis of every face (the others stay at their defaults).
  void set_weight(double weight);
  double weight() const { return weight_; }
  // The first face that maps `c`, or glyph 0 of the first face.
  Glyph lookup(char32_t c) const;
  // The horizontal advance at `size` pixels per em.
  double advance(Glyph glyph, double size) const;
  double measure(std::u32string_view text, double size) const;
  // Ascent and descent (a positive distance) of the first face at `size`.
  std::pair<double, double> vertical_metrics(double size) const;
  FT_Face face(size_t i) const { return faces_[i]; }
  size_t size() const { return faces_.size(); }

 private:
  CoverFontSet() = default;
  FT_Library library_ = nullptr;
  std::vector<FontBytes> bytes_;
  std::vector<FT_Face> faces_;
  double weight_ = 400;
};

}  // namespace bq::covers
