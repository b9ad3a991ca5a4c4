// The declared sizes of the images a PDF stream's decoded bytes hold, read
// before PDFium is given the file: an inline image ("BI ... ID") in a
// compressed page content stream or form is decoded whole at its /W x /H by
// the library, as is a JPEG or JPEG 2000 image at the size its own header
// gives, whatever its dictionary says.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bq::formats::pdf {

// The pixels counted for what cannot be told: the largest there can be.
inline constexpr std::uint64_t kPdfUnknownPixels = std::uint64_t{1} << 62;

// An image's pixels, held at kPdfUnknownPixels.
constexpr std::uint64_t pdf_image_pixels(std::uint64_t width, std::uint64_t height) {
  if (width >= kPdfUnknownPixels || height >= kPdfUnknownPixels) return kPdfUnknownPixels;
  return width != 0 && height > kPdfUnknownPixels / width ? kPdfUnknownPixels : width * height;
}

// The classes of bytes PDF's lexer tells apart, white space and delimiters,
// looked up once a byte.
inline constexpr std::array<unsigned char, 256> kPdfByteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (const unsigned char c : {'\0', '\t', '\n', '\f', '\r', ' '}) classes[c] = 1;
  for (const unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) classes[c] = 2;
  return classes;
}();
constexpr bool pdf_is_space(unsigned char c) { return kPdfByteClasses[c] == 1; }
constexpr bool pdf_is_delimiter(unsigned char c) { return kPdfByteClasses[c] == 2; }

// The decoded bytes (and raw bytes read) of a file's streams scanned at
// most: far beyond the content streams of a real file (some 4 MB for a
// 1,000-page manual). Past it the rest counts as unknown.
inline constexpr std::uint64_t kPdfStreamScanBytes = 64u << 20;

enum class PdfStreamFilter {
  kFlate,
  kAsciiHex,
  kAscii85,
  kLzw,
  kRunLength,
  kDct,
  kJpx,
  // Decoded only as an image's samples, never read as content (CCITT fax,
  // JBIG2): nothing past it is scanned.
  kBilevel,
  // A filter that cannot be decoded here (Crypt).
  kUnknown,
  // A name the library does not know: it decodes nothing.
  kNone,
};

// A filter name as a stream dictionary gives it, full or abbreviated.
PdfStreamFilter pdf_stream_filter(std::string_view name);

// A stream's /DecodeParms, as they apply to its Flate or LZW filter.
struct PdfStreamParams {
  std::uint64_t predictor = 1;
  std::uint64_t colors = 1;
  std::uint64_t bits = 8;
  std::uint64_t columns = 1;
  std::uint64_t early_change = 1;
};

// What the dictionary before a stream's data says of how it is decoded;
// `unknown` when it cannot be told (a filter or parameters given by
// reference, parameters given twice differently, too many filters).
struct PdfStreamShape {
  std::vector<PdfStreamFilter> filters;
  PdfStreamParams params;
  bool unknown = false;
};

// One stream's data scanned as the library decodes it (unfiltered data up to
// its "endstream"): its raw bytes are fed
// from the start of the data on, as much of the file after it as comes, and
// the scan ends itself when the filters end or fail. A failure before the
// raw bytes reach an "endstream" counts as unknown (the library's decoder
// may read on where this one stops); one after counts as the end of the data
// (the library stops at its /Length).
class PdfStreamScan {
 public:
  // `budget` is the file's, shared by its streams' scans; `ending` is the
  // byte that ended the "stream" keyword, the bytes fed those after it: the
  // data starts on the next line, as the library reads it.
  PdfStreamScan(const PdfStreamShape& shape, std::uint64_t* budget, char ending);
  ~PdfStreamScan();
  PdfStreamScan(const PdfStreamScan&) = delete;
  PdfStreamScan& operator=(const PdfStreamScan&) = delete;

  // Returns whether the scan wants more bytes.
  bool feed(std::string_view raw);
  // The end of the file: what is held is taken as the end of the data.
  void finish();
  // Another stream starts: this one's data ended before it, if an
  // "endstream" was passed; else the stream holds the other, which is not
  // told apart from data, and the scan counts as unknown.
  void cut();
  // The most pixels an image found declares so far: kPdfUnknownPixels when
  // the stream could not be decoded or ran past the budget.
  std::uint64_t largest_image_pixels() const { return largest_; }

  struct Stage;

 private:
  void raw_bytes(std::string_view raw);
  void unknown();

  std::vector<std::unique_ptr<Stage>> stages_;
  std::uint64_t* budget_;
  std::uint64_t largest_ = 0;
  bool done_ = false;
  // The bytes that may begin an "endstream", held until it is told, and
  // whether one has been passed.
  std::string held_;
  bool past_end_keyword_ = false;
  bool ends_at_keyword_ = false;
  // The end of the keyword's line is still to be skipped: up to a line
  // feed after a carriage return, or to the end of the line.
  enum class Line { kData, kFeed, kRest };
  Line line_ = Line::kData;
};

}  // namespace bq::formats::pdf
