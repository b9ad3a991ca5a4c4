// The library metadata of a PDF book: the information dictionary's title,
// author and subject, overridden by the XMP packet's title, creator,
// description and publisher, and a PNG cover rendered from the first page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/error.h"
#include "formats/book_extractor/book_metadata.h"

namespace bq::formats::pdf {

inline constexpr int kCoverMaxSide = 1350;
// A compressed XMP stream may inflate to at most this many bytes.
inline constexpr std::size_t kXmpInflateLimit = 16u << 20;
// The metadata streams of a file inflate to at most this many bytes in all;
// the scan for a packet stops there.
inline constexpr std::size_t kXmpScanInflateLimit = 4 * kXmpInflateLimit;

// Errors display "cannot read PDF metadata {path}: {inner text and causes}".
// The metadata read is given to `before_cover`, when there is one, before
// the first page is drawn as the cover: the PDF helper sends it on first,
// so that a drawing that ends the helper costs the book its cover alone.
// A cover that cannot be drawn is left out, with a log line.
Result<book_extractor::ExtractedBookMetadata> read_pdf_metadata(
    const std::filesystem::path& path,
    const std::function<void(const book_extractor::ExtractedBookMetadata&)>& before_cover = {});
Error pdf_metadata_error(const std::filesystem::path& path, Error inner);

// The cover's pixel size for a page in points: longest side 1350, aspect kept.
std::pair<int, int> cover_pixel_size(float width, float height);

// How a PNG is compressed: as small as the encoder makes it (stored
// covers), or fast (an image shown once, at once).
enum class PngSpeed { kSmall, kFast };

// The channels of the rows a PNG is written from, which it keeps: grey (one
// byte a pixel), RGB (three) or RGBA (four).
enum class PngChannels { kGrey, kRgb, kRgba };

// Rows of `pixels` (width times the channels' bytes each) as a PNG file.
Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> pixels, int width,
                                             int height, PngChannels channels, PngSpeed speed);

// RGBA rows (width * 4 bytes each) as a PNG file.
Result<std::vector<std::uint8_t>> encode_rgba_png(std::span<const std::uint8_t> rgba, int width,
                                                  int height, PngSpeed speed = PngSpeed::kSmall);

struct XmpCandidate {
  std::size_t start = 0;
  std::size_t length = 0;
  bool deflate = false;
};

// A zlib stream inflated to its end. Fails on a corrupt or incomplete stream,
// and with code "limit_exceeded" past kXmpInflateLimit bytes.
Result<std::vector<std::uint8_t>> inflate_xmp_stream(std::span<const std::uint8_t> data);

// The metadata streams of a PDF file, in file order; a "stream" keyword in
// the data of one is not looked at.
std::vector<XmpCandidate> find_xmp_candidates(std::span<const std::uint8_t> file);

struct XmpValues {
  std::optional<std::string> title;
  std::optional<std::string> creator;
  std::optional<std::string> description;
  std::optional<std::string> publisher;
};

// The properties of the first candidate that holds a packet.
XmpValues read_xmp_values(std::span<const std::uint8_t> file);

}  // namespace bq::formats::pdf
