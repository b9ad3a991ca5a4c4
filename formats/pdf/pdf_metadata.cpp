/*
 * Gathers a PDF's title, author, description, publisher and a PNG of its first page.
 * read_pdf_metadata takes the document information through PDFium first, then lets values from an
 * XMP packet found in the raw bytes override them, and draws the cover last. A failure to read the
 * document information fails the whole call, while a failed XMP scan or cover just leaves fields
 * unset. The XMP scan works on file offsets, block by block: it pairs each "stream" keyword with
 * the dictionary before it, and a StreamScan carries what it has learnt from one keyword to the
 * next.
 */
#include "formats/pdf/pdf_metadata.h"

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

#include "core/utils/error_codes.h"
#include "core/utils/log.h"
#include "formats/book_extractor/book_file.h"
#include "formats/pdf/pdf_page_image.h"
#include "formats/pdf/pdfium_library.h"
#include "formats/text/unicode.h"

namespace bq::formats::pdf {
namespace {

using book_extractor::ExtractedBookMetadata;

bool is_pdf_space(std::uint8_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view as_view(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Owns the inflate state, so that each early return in inflate_within releases it. `live` is set
// after inflateInit succeeds, which keeps inflateEnd away from a state that was not set up.
struct ZlibStream {
  z_stream zs{};
  bool live = false;
  ~ZlibStream() {
    if (live) inflateEnd(&zs);
  }
};

// With neither `png` nor `error` set, the document had no pages: there is no cover and nothing is
// logged.
struct CoverOutcome {
  std::optional<std::vector<std::uint8_t>> png;
  std::optional<Error> error;
  // The drawing was given up part way: the document is opened afresh.
  bool stopped = false;
};

CoverOutcome render_first_page(const PdfiumAccess& access, const PdfiumLibrary& pdfium,
                               FpdfDocument document) {
  CoverOutcome outcome;
  const int count = pdfium.get_page_count(document);
  if (count < 0) {
    outcome.error = Error(fmt::format("PDFium returned an invalid page count: {}", count));
    return outcome;
  }
  if (count == 0) return outcome;
  FpdfPage page = pdfium.load_page(document, 0);
  if (page == nullptr) {
    outcome.error = Error("PDFium could not load the first page: " + pdfium_error_text(pdfium));
    return outcome;
  }
  // The lambda is called on the spot so that its early returns all reach close_page below; a
  // return from the outer function here would leak the page.
  [&] {
    const float w = pdfium.get_page_width_f(page);
    const float h = pdfium.get_page_height_f(page);
    // cover_pixel_size divides by the longer side, so zero, negative, infinite and NaN sizes must
    // be turned away before it is called.
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) {
      outcome.error =
          Error(fmt::format("PDFium returned invalid first-page dimensions: {}x{}", w, h));
      return;
    }
    if (auto here = drawn_here(access, pdfium, document, 0); !here) {
      outcome.error = std::move(here).error();
      return;
    }
    const auto [pw, ph] = cover_pixel_size(w, h);
    // Within the bound of a page the reader draws: a first page that takes
    // minutes to draw leaves the book without a cover, not unread.
    auto pixels = draw_page_rgba(pdfium, page, pw, ph, "cover", 0, {}, outcome.stopped);
    if (!pixels) {
      outcome.error = std::move(pixels).error();
      return;
    }
    auto png = encode_rgba_png(*pixels, pw, ph);
    if (!png) {
      outcome.error = std::move(png).error();
      return;
    }
    outcome.png = std::move(*png);
  }();
  pdfium.close_page(page);
  return outcome;
}

struct DocumentInfo {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
};

// One failed read of the three fails the whole result, and with it read_pdf_metadata.
Result<DocumentInfo> read_document_info(const std::filesystem::path& path) {
  return with_pdf_document(
      path, [&](const PdfiumLibrary& pdfium, FpdfDocument document) -> Result<DocumentInfo> {
        DocumentInfo info;
        info.title = BQ_TRY(read_pdf_meta_text(pdfium.get_meta_text, document, "Title"));
        info.author = BQ_TRY(read_pdf_meta_text(pdfium.get_meta_text, document, "Author"));
        info.subject = BQ_TRY(read_pdf_meta_text(pdfium.get_meta_text, document, "Subject"));
        return info;
      });
}

// The first page drawn as the cover; nothing (and a log line) when it
// cannot be.
std::optional<std::vector<std::uint8_t>> read_cover(const std::filesystem::path& path) {
  auto cover = with_pdf_document(path,
                                 [&](PdfiumAccess& access, const PdfiumLibrary& pdfium,
                                     FpdfDocument document) -> Result<CoverOutcome> {
                                   CoverOutcome outcome =
                                       render_first_page(access, pdfium, document);
                                   // render_first_page has closed its page by now, so no page
                                   // handle is still open when the document is renewed.
                                   if (outcome.stopped) renew_kept_pdf_document(access, path);
                                   return outcome;
                                 });
  // A failure to open the document is folded into the outcome, so that it takes the same log path
  // as a failure to draw.
  if (!cover) cover = CoverOutcome{std::nullopt, std::move(cover).error()};
  if (cover->error) {
    log::write_verbatim(
        fmt::format("[Brindlequay][PDFium] first-page cover rendering skipped for {}: {}",
                    display_path(path), cover->error->display()));
  }
  return std::move(cover->png);
}

// Gives the offset just past `needle`, or npos when it is absent, so callers can use the result
// directly as an exclusive end.
std::size_t find_after(std::string_view text, std::string_view needle, std::size_t from = 0) {
  const std::size_t at = text.find(needle, from);
  return at == std::string_view::npos ? at : at + needle.size();
}

// Cuts the XMP packet out of a stream's bytes. It starts at the earliest of the three opening
// markers; npos is the largest size_t, so a marker that is absent never wins the min. The end is
// sought in order of preference: the xpacket trailer, then the closing xmpmeta tag, then the
// closing RDF tag.
std::optional<std::string> packet_of(std::string_view bytes) {
  std::size_t start = std::string_view::npos;
  for (std::string_view marker : {"<?xpacket", "<x:xmpmeta", "<rdf:RDF"}) {
    start = std::min(start, bytes.find(marker));
  }
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = std::string_view::npos;
  bool widen = false;
  if (const std::size_t xp = bytes.find("<?xpacket end="); xp != std::string_view::npos) {
    end = find_after(bytes, "?>", xp);
    widen = end != std::string_view::npos;
  }
  if (end == std::string_view::npos) {
    end = find_after(bytes, "</x:xmpmeta>");
    widen = end != std::string_view::npos;
  }
  if (end == std::string_view::npos) end = find_after(bytes, "</rdf:RDF>");
  if (end == std::string_view::npos) return std::nullopt;
  // An end taken from the trailer or the xmpmeta tag may lie before another closing tag, so it is
  // moved out to the furthest one found. If the trailer ends at 50 and "</x:xmpmeta>" ends at 900,
  // the packet runs to 900. An end taken from the RDF tag needs no widening, as no xmpmeta tag was
  // found.
  if (widen) {
    for (std::string_view marker : {"</x:xmpmeta>", "</rdf:RDF>"}) {
      const std::size_t e = find_after(bytes, marker);
      if (e != std::string_view::npos) end = std::max(end, e);
    }
  }
  // A closing mark that lies wholly before the opening one would make the length below wrap
  // around.
  if (end <= start) return std::nullopt;
  return text::utf8_lossy(bytes.substr(start, end - start));
}

// A property that is blank after its markup is removed counts as absent, so it does not replace a
// value from the document information.
std::optional<std::string> xmp_property(std::string_view packet, std::string_view name) {
  auto raw = book_extractor::first_element_text(packet, name);
  if (!raw) return std::nullopt;
  const std::string cleaned(text::trim_unicode_whitespace(book_extractor::html_to_text(*raw)));
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace

// Scales the longer side to kCoverMaxSide and keeps the proportions; small pages are scaled up as
// well. Both sides must be finite and above zero. If the limit were 1000, a 500 by 800 page would
// scale by 1.25 to 625 by 1000.
std::pair<int, int> cover_pixel_size(float width, float height) {
  const float scale = static_cast<float>(kCoverMaxSide) / std::max(width, height);
  auto side = [&](float v) {
    const float r = std::round(v * scale);
    // A very thin page can round to zero pixels, which is no valid image size. With a limit of
    // 1000, a 4 by 20000 page gives 0.2 for its width, which rounds to 0 and becomes 1. Written as
    // a negation, the test catches NaN too.
    if (!(r >= 1.0f)) return 1;
    if (r > static_cast<float>(kCoverMaxSide)) return kCoverMaxSide;
    return static_cast<int>(r);
  };
  return {side(width), side(height)};
}

// `pixels` must hold `height` rows of `width` pixels, top row first, at one byte per channel and
// with no padding between rows, because the stride passed to libpng is exactly one row of the
// chosen format.
Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> pixels, int width,
                                             int height, PngChannels channels, PngSpeed speed) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (speed == PngSpeed::kFast) image.flags |= PNG_IMAGE_FLAG_FAST;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = channels == PngChannels::kGrey  ? PNG_FORMAT_GRAY
                 : channels == PngChannels::kRgb ? PNG_FORMAT_RGB
                                                 : PNG_FORMAT_RGBA;
  // One pass into a buffer of the largest size the image can take: asking
  // for the size first would compress the whole image twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(),
                                 static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image)), nullptr)) {
    return fail(std::string(image.message));
  }
  // libpng has replaced `size` with the number of bytes written; the rest of the worst-case buffer
  // is given back.
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

Result<std::vector<std::uint8_t>> encode_rgba_png(std::span<const std::uint8_t> rgba, int width,
                                                  int height, PngSpeed speed) {
  return encode_png(rgba, width, height, PngChannels::kRgba, speed);
}

namespace {

// How many bytes before a "stream" keyword its dictionary may begin. scan_xmp_candidates reads
// this much ahead of each block, so a keyword at the very start of a block still has its
// dictionary in memory.
constexpr std::uint64_t kLookBack = 1u << 20;
// The file is scanned in blocks of this size, each read with the look-back
// before it, so that no more than a block is held at once.
constexpr std::uint64_t kScanBlock = 16u << 20;

// The first `needle` at or after `from`; none when the file has none.
Result<std::optional<std::uint64_t>> find_in_file(const archive::ArchiveSource& file,
                                                  std::string_view needle, std::uint64_t from) {
  const std::uint64_t size = file.length();
  for (std::uint64_t start = from; start < size; start += kScanBlock) {
    // The read runs past the block by the needle's length, so a match across the boundary is not
    // lost: an "endstream" starting 3 bytes before the block's end is found here. The result is an
    // offset in the file, not in the block.
    const std::uint64_t length = std::min<std::uint64_t>(kScanBlock + needle.size(), size - start);
    const auto bytes = BQ_TRY(book_extractor::read_book_file_range(file, start, length));
    if (const std::size_t at = as_view(bytes).find(needle); at != std::string_view::npos) {
      return start + at;
    }
  }
  return std::nullopt;
}

// What a scan of the file has learnt that later candidates reuse, so that
// the scan's work grows with the file and not with its keywords: where a
// dictionary may begin (after the keyword before), and the last search for
// "endstream" (the first at or after any offset in [from, found]).
struct StreamScan {
  // Moves forward only. No keyword is looked for before it and no dictionary is taken from before
  // it.
  std::uint64_t floor = 0;
  // Set while `found` is empty, this means there is no "endstream" from here to the end of the
  // file.
  std::optional<std::uint64_t> searched_from;
  std::optional<std::uint64_t> found;

  Result<std::optional<std::uint64_t>> endstream_after(const archive::ArchiveSource& file,
                                                       std::uint64_t from) {
    // After a search from 100 that found 500, a request from 300 is answered with 500 without
    // reading, while one from 501 must search again. An earlier miss answers every later offset.
    if (searched_from && from >= *searched_from && (!found || from <= *found)) return found;
    found = BQ_TRY(find_in_file(file, "endstream", from));
    searched_from = from;
    return found;
  }
};

// `end` moved back over the PDF white space before it, not below `start`.
Result<std::uint64_t> trim_trailing_space(const archive::ArchiveSource& file, std::uint64_t start,
                                          std::uint64_t end) {
  // Reads backwards in pieces of up to 4096 bytes and stops at the first piece holding a byte that
  // is not white space, so long padding is never held in memory whole.
  while (end > start) {
    const std::uint64_t n = std::min<std::uint64_t>(4096, end - start);
    const auto tail = BQ_TRY(book_extractor::read_book_file_range(file, end - n, n));
    std::size_t kept = tail.size();
    while (kept > 0 && is_pdf_space(tail[kept - 1])) --kept;
    end -= tail.size() - kept;
    if (kept > 0) break;
  }
  return end;
}

// The metadata stream whose "stream" keyword is at `at` (file offset), if it
// is one. `text` holds the file from `base` on, from at least kLookBack
// before `at` (or the file's start) to 8 bytes past the keyword's start (or
// the file's end).
Result<std::optional<XmpCandidate>> candidate_at(const archive::ArchiveSource& file,
                                                 std::string_view text, std::uint64_t base,
                                                 std::uint64_t at, StreamScan& scan) {
  const std::size_t i = at - base;
  // This rejects the "stream" inside "endstream", which follows a 'd', while ">>stream" and a
  // keyword on its own line pass.
  if (at > 0 && !is_pdf_space(text[i - 1]) && text[i - 1] != '>') return std::nullopt;
  // The dictionary is sought no further back than kLookBack and not before the floor, so one
  // belonging to an earlier keyword is not picked up again. The result is an index into `text`; it
  // cannot fall below zero because `base` is at most kLookBack before the block.
  const std::size_t window = std::max(at > kLookBack ? at - kLookBack : 0, scan.floor) - base;
  const std::size_t dict_start = text.substr(window, i - window).rfind("<<");
  if (dict_start == std::string_view::npos) return std::nullopt;
  const std::string_view dict = text.substr(window + dict_start, i - window - dict_start);
  // White space is dropped so that "/Type /Metadata" and "/Type/Metadata" match alike. /Length is
  // read from `dict` instead, since "/Length 12 0 R" would become "/Length120R" here.
  std::string compact;
  for (char c : dict) {
    if (!is_pdf_space(static_cast<std::uint8_t>(c))) compact += c;
  }
  if (compact.find("/Type/Metadata") == std::string::npos &&
      compact.find("/Subtype/XML") == std::string::npos) {
    return std::nullopt;
  }
  const std::uint64_t size = file.length();
  // The data begins after the six letters of the keyword and one line end: two bytes for CR LF,
  // one for a lone LF or CR. With anything else after it, the word is not taken as a stream
  // keyword.
  std::uint64_t data_start = at + 6;
  if (text.substr(i + 6, 2) == "\r\n") {
    data_start += 2;
  } else if (i + 6 < text.size() && (text[i + 6] == '\n' || text[i + 6] == '\r')) {
    data_start += 1;
  } else {
    return std::nullopt;
  }
  std::optional<std::uint64_t> data_end;
  if (const std::size_t len_at = dict.find("/Length"); len_at != std::string_view::npos) {
    std::size_t p = len_at + 7;
    while (p < dict.size() && is_pdf_space(static_cast<std::uint8_t>(dict[p]))) ++p;
    std::size_t q = p;
    while (q < dict.size() && dict[q] >= '0' && dict[q] <= '9') ++q;
    std::uint64_t length = 0;
    // A number too large for 64 bits sets `ec`, and the end is then found by searching for
    // "endstream".
    const auto [ptr, ec] = std::from_chars(dict.data() + p, dict.data() + q, length);
    std::size_t r = q;
    while (r < dict.size() && is_pdf_space(static_cast<std::uint8_t>(dict[r]))) ++r;
    // A second number after the first marks a reference to another object: in "/Length 12 0 R", 12
    // is an object number and not a length. The reference is not followed; the search for
    // "endstream" stands in for it.
    const bool indirect = r < dict.size() && dict[r] >= '0' && dict[r] <= '9';
    // The length is compared with the bytes left rather than added to data_start first, since a
    // huge value could overflow the sum and seem to fit. data_start is at most `size`, because the
    // line end before it was read from the file.
    if (q > p && ec == std::errc() && ptr == dict.data() + q && !indirect &&
        length <= size - data_start) {
      data_end = data_start + length;
    }
  }
  if (!data_end) {
    data_end = BQ_TRY(scan.endstream_after(file, data_start));
    if (!data_end || size - data_start < 9) return std::nullopt;
  }
  bool deflate = false;
  // The last test accepts the short filter name "/Fl". A stream with some other filter is dropped,
  // as nothing here can decode it; one with no filter is taken as plain bytes.
  if (compact.find("/Filter/FlateDecode") != std::string::npos ||
      compact.find("/Filter[/FlateDecode") != std::string::npos ||
      compact.find("/Filter/Fl") != std::string::npos) {
    deflate = true;
  } else if (compact.find("/Filter") != std::string::npos) {
    return std::nullopt;
  }
  const std::uint64_t end = BQ_TRY(trim_trailing_space(file, data_start, *data_end));
  // Data made up wholly of white space, or of nothing, is no candidate.
  if (end == data_start) return std::nullopt;
  return XmpCandidate{data_start, end - data_start, deflate};
}

// Hands each metadata stream to `take`, in file order, until it returns true.
// A "stream" keyword inside a candidate's data is no stream of the file's:
// the scan goes on after the data.
Status scan_xmp_candidates(const archive::ArchiveSource& file,
                           const std::function<Result<bool>(const XmpCandidate&)>& take) {
  const std::uint64_t size = file.length();
  StreamScan scan;
  for (std::uint64_t block = 0; block < size; block += kScanBlock) {
    const std::uint64_t block_end = std::min(size, block + kScanBlock);
    // The data of an earlier candidate covers the whole of this block, so it need not be read.
    if (scan.floor >= block_end) continue;
    const std::uint64_t base = block > kLookBack ? block - kLookBack : 0;
    const auto bytes = BQ_TRY(
        book_extractor::read_book_file_range(file, base, std::min(size, block_end + 8) - base));
    const std::string_view text = as_view(bytes);
    // A keyword belongs to the block it starts in. The 8 bytes read past the block complete a
    // keyword cut by the boundary, with its line end; one that starts within them is left to the
    // next block. When the floor lies beyond `text`, find gives npos and the loop ends.
    for (std::size_t i = text.find("stream", std::max(block, scan.floor) - base);
         i != std::string_view::npos && base + i < block_end;
         i = text.find("stream", scan.floor - base)) {
      const auto candidate = BQ_TRY(candidate_at(file, text, base, base + i, scan));
      // The floor moves after candidate_at has run, because that call uses the old floor to bound
      // its search for the dictionary. Moving it earlier would hide the dictionary of this very
      // keyword.
      scan.floor = base + i + 6;
      if (!candidate) continue;
      if (BQ_TRY(take(*candidate))) return {};
      scan.floor = std::max(scan.floor, candidate->start + candidate->length);
    }
  }
  return {};
}

// A zlib stream inflated to its end, at most `limit` bytes; `produced`
// counts the bytes it gave, whether it fails or not.
Result<std::vector<std::uint8_t>> inflate_within(std::span<const std::uint8_t> data,
                                                 std::uint64_t limit, std::uint64_t& produced) {
  ZlibStream z;
  if (inflateInit(&z.zs) != Z_OK) return fail("cannot start XMP stream inflation");
  z.live = true;
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[65536];
  z.zs.next_in = const_cast<Bytef*>(data.data());
  z.zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.zs.next_out = buffer;
    z.zs.avail_out = sizeof buffer;
    rc = inflate(&z.zs, Z_NO_FLUSH);
    // Z_BUF_ERROR lands here as well, so empty input, or input that ends just as the output buffer
    // fills, fails instead of looping for ever.
    if (rc != Z_OK && rc != Z_STREAM_END) return fail("corrupt XMP stream");
    const std::size_t given = sizeof buffer - z.zs.avail_out;
    // Counted before the checks below, so that streams that fail still use up the caller's
    // allowance for the whole file.
    produced += given;
    // Checked before the bytes are appended, so `out` never grows past `limit`; at most one buffer
    // more than that is inflated.
    if (out.size() + given > limit) {
      return fail(Error(error_code::kLimitExceeded,
                        fmt::format("XMP stream inflates past {} bytes", limit)));
    }
    out.insert(out.end(), buffer, buffer + given);
    // All input used without filling the output: the end marker is missing.
    if (rc == Z_OK && z.zs.avail_in == 0 && z.zs.avail_out != 0) {
      return fail("incomplete XMP stream");
    }
  }
  return out;
}

// Takes the values from the first stream that holds a packet, even when that packet lacks some or
// all of the properties. In the callback, false moves on to the next candidate and true ends the
// scan. The scan's status is dropped: a read that fails before a packet is found leaves all values
// unset.
XmpValues read_xmp_values(const archive::ArchiveSource& file) {
  XmpValues values;
  std::uint64_t inflated_in_all = 0;
  (void)scan_xmp_candidates(file, [&](const XmpCandidate& c) -> Result<bool> {
    // A packet is never this long; such a stream is not held to look.
    if (c.length > kXmpInflateLimit) return false;
    // Past the bound for the whole file the scan stops, without values.
    if (c.deflate && inflated_in_all >= kXmpScanInflateLimit) return true;
    const auto raw = BQ_TRY(book_extractor::read_book_file_range(file, c.start, c.length));
    std::span<const std::uint8_t> data = raw;
    std::vector<std::uint8_t> inflated;
    // The limit is the smaller of the bound for one stream and what remains of the bound for the
    // file. The total can end slightly above the file's bound, but the check above then stops the
    // scan before this subtraction could wrap.
    if (c.deflate) {
      auto out = inflate_within(
          data, std::min<std::uint64_t>(kXmpInflateLimit, kXmpScanInflateLimit - inflated_in_all),
          inflated_in_all);
      // A corrupt or oversized stream is passed over, as a later one may still hold a usable
      // packet.
      if (!out) return false;
      inflated = std::move(*out);
      data = inflated;
    }
    // `data` views either `raw` or `inflated`, so both must stay alive up to this call; the packet
    // is a string of its own.
    const std::optional<std::string> packet = packet_of(as_view(data));
    if (!packet) return false;
    values.title = xmp_property(*packet, "title");
    values.creator = xmp_property(*packet, "creator");
    values.description = xmp_property(*packet, "description");
    values.publisher = xmp_property(*packet, "publisher");
    return true;
  });
  return values;
}

}  // namespace

// The callback never asks to stop, so the whole file is scanned. If a read fails, the list holds
// the candidates found up to then.
std::vector<XmpCandidate> find_xmp_candidates(std::span<const std::uint8_t> file) {
  std::vector<XmpCandidate> out;
  (void)scan_xmp_candidates(book_extractor::book_bytes_source(file),
                            [&](const XmpCandidate& c) -> Result<bool> {
                              out.push_back(c);
                              return false;
                            });
  return out;
}

Result<std::vector<std::uint8_t>> inflate_xmp_stream(std::span<const std::uint8_t> data) {
  std::uint64_t produced = 0;
  return inflate_within(data, kXmpInflateLimit, produced);
}

XmpValues read_xmp_values(std::span<const std::uint8_t> file) {
  return read_xmp_values(book_extractor::book_bytes_source(file));
}

Error pdf_metadata_error(const std::filesystem::path& path, Error inner) {
  // The message is built from `inner` before the next line moves it into `cause`; the two steps
  // cannot be swapped.
  Error outer(fmt::format("cannot read PDF metadata {}: {}", display_path(path), inner.chain()));
  outer.cause = std::make_shared<const Error>(std::move(inner));
  return outer;
}

// `before_cover` may be empty. Otherwise it is called once, when the text fields are final and
// before any drawing, so a caller can use them without waiting for the cover. It is not called
// when the document information cannot be read.
Result<ExtractedBookMetadata> read_pdf_metadata(
    const std::filesystem::path& path,
    const std::function<void(const ExtractedBookMetadata&)>& before_cover) {
  auto info = read_document_info(path);
  if (!info) return fail(pdf_metadata_error(path, std::move(info).error()));
  ExtractedBookMetadata meta;
  meta.title = std::move(info->title);
  meta.author = std::move(info->author);
  meta.description = std::move(info->subject);

  // If the file cannot be opened for the scan, the values from the document information stand.
  // Each XMP value replaces its counterpart on its own, so a packet with just a title keeps the
  // author read earlier; the publisher comes from XMP alone.
  if (auto file = open_pdf_file(path)) {
    XmpValues xmp = read_xmp_values(*file);
    if (xmp.title) meta.title = std::move(xmp.title);
    if (xmp.creator) meta.author = std::move(xmp.creator);
    if (xmp.publisher) meta.publisher = std::move(xmp.publisher);
    if (xmp.description) meta.description = std::move(xmp.description);
  }
  if (before_cover) before_cover(meta);
  // The MIME type is set together with the bytes, so a result without a cover carries neither.
  if (auto cover = read_cover(path)) {
    meta.cover_bytes = std::move(cover);
    meta.cover_mime = "image/png";
  }
  return meta;
}

}  // namespace bq::formats::pdf
