// How many objects a PDF file may number, told from its raw bytes before
// PDFium is given it: the library sizes its cross-reference table by the
// largest object number the file names (an object header, a cross-reference
// subsection, a /Size or /Index entry, an object stream's /N and the
// numbers its header lists), at some 40 bytes a number, so that a few
// kilobytes naming object 26,000,013 would cost a gigabyte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utils/error.h"
#include "formats/pdf/pdf_stream_scan.h"

namespace bq::formats::pdf {

// Any file may number this many objects; a larger one, one more for every
// 8 bytes it holds (a real file spends hundreds of bytes on an object).
inline constexpr std::uint64_t kPdfObjectNumberFloor = 1u << 20;
inline constexpr std::uint64_t kPdfBytesPerObjectNumber = 8;

std::uint64_t pdf_object_number_limit(std::uint64_t file_size);

// The bytes of object stream headers (inflated) read from one file at most:
// a header lists a number and an offset for each object the stream holds,
// some 12 bytes an object, so this is far beyond what a real file holds.
inline constexpr std::uint64_t kPdfObjectStreamHeaderBytes = 32u << 20;

// The largest object number (or table size less one) the bytes name, read
// as PDFium's lexer would wherever they stand (strings, comments and stream
// data included, as the library's repair of a broken table reads them).
// The header of an object stream (/Type /ObjStm, unfiltered or
// /FlateDecode without parameters) is read too: the object numbers of its
// /N pairs, within its /First bytes. A stream of another filter, or one
// that does not inflate (an encrypted file's), is left unread.
// Works on a file in pieces: feed the bytes in order, then read `largest`.
class PdfObjectNumberScan {
 public:
  PdfObjectNumberScan();
  ~PdfObjectNumberScan();
  PdfObjectNumberScan(const PdfObjectNumberScan&) = delete;
  PdfObjectNumberScan& operator=(const PdfObjectNumberScan&) = delete;

  void feed(std::string_view bytes);
  void finish();
  std::uint64_t largest() const { return largest_; }
  // Whether the object stream headers held more than
  // kPdfObjectStreamHeaderBytes, which were then left unread.
  bool headers_too_large() const { return headers_too_large_; }
  // The most pixels an image of the file declares, /Width x /Height (or
  // /W x /H) of an image dictionary or an inline image, read after
  // finish(). A size given by reference is looked up among the file's plain
  // "{n} {g} obj {int} endobj" objects; one that is not found there counts
  // as the largest there can be. Every filtered stream is decoded as the
  // library would (pdf_stream_scan.h) for the inline images of its content
  // and the sizes a JPEG or JPEG 2000 header gives; one that cannot be, or
  // past the file's budget, counts as the largest, as does every image of
  // an encrypted file, whose streams are not decrypted here.
  std::uint64_t largest_image_pixels() const { return largest_image_; }

 private:
  enum class Kind { kNone, kInt, kWord, kName, kOpen, kClose, kOther };
  enum class Expect { kNothing, kSize, kIndexOpen, kIndexPair, kXrefHeader, kXrefEntries };
  struct Capture;
  enum class Filter { kNone, kFlate, kOther };
  enum class Field { kNone, kCount, kFirst };
  // The header of the stream starting now, unless too many are being read.
  Capture* start_capture();
  // Gives every header being read the bytes; drops those done.
  void capture(std::string_view bytes);
  // Gives one header the stream's bytes, or its inflated bytes; returns
  // whether it wants more.
  bool capture_into(Capture& c, std::string_view bytes);
  bool header_bytes(Capture& c, std::string_view bytes);
  void token_end();
  void take(Kind kind, std::uint64_t value, std::string_view word);
  void note(std::uint64_t number);
  // The image dictionary's size so far, when one is being read.
  void take_image_size(Kind kind, std::uint64_t value, std::string_view word);
  void end_image();
  // How the stream after the dictionary being read is decoded.
  void take_stream_shape(Kind kind, std::uint64_t value, std::string_view word);
  void dict_open();
  void dict_close();
  void end_stream_scan();

  // The token being read: its length, its last characters (enough for the
  // words compared), whether it is all digits (a leading '+' allowed) and
  // their value, held at 2^62.
  std::string tail_;
  std::size_t length_ = 0;
  bool name_ = false;
  bool digits_ = false;
  std::uint64_t value_ = 0;
  Kind prev_kind_[2] = {Kind::kNone, Kind::kNone};
  std::uint64_t prev_value_[2] = {0, 0};
  Expect expect_ = Expect::kNothing;
  // Integers taken toward the current pair or entry, and entries left in a
  // cross-reference subsection.
  int pending_ = 0;
  std::uint64_t first_ = 0;
  std::uint64_t entries_left_ = 0;
  std::uint64_t largest_ = 0;

  // The dictionary read since the last "obj": whether it is an object
  // stream's, its filter, and its /N and /First.
  bool object_stream_ = false;
  Filter filter_ = Filter::kNone;
  Field field_ = Field::kNone;
  std::uint64_t count_ = 0;
  std::uint64_t first_offset_ = 0;
  bool has_count_ = false;
  bool has_first_ = false;
  // Set when a "stream" keyword after an object stream's dictionary is
  // taken, with whether it inflates; the char that ended it.
  bool stream_starts_ = false;
  bool stream_inflates_ = false;
  char ending_ = 0;

  // The object stream headers being read. A real file reads one at a time,
  // each done before its stream's data ends; each byte read, stream or
  // inflated, is counted against one budget for the file.
  std::vector<std::unique_ptr<Capture>> captures_;
  std::uint64_t header_budget_ = kPdfObjectStreamHeaderBytes;
  bool headers_too_large_ = false;

  // The image being read: an object's dictionary since "obj" once it names
  // /Subtype /Image, or an inline image's from "BI" to "ID". A side is
  // direct, or a reference to an object; the largest of each is kept.
  struct ImageSide {
    std::uint64_t value = 0;
    std::vector<std::uint64_t> references;
  };
  enum class Side { kNone, kWidth, kHeight };
  bool in_image_ = false;
  bool after_subtype_ = false;
  ImageSide sides_[2];
  Side side_ = Side::kNone;
  int side_ints_ = 0;
  std::uint64_t side_first_ = 0;
  // Images whose sizes wait for the objects they refer to, which may come
  // later in the file.
  struct PendingImage {
    ImageSide width, height;
  };
  std::vector<PendingImage> pending_images_;
  // The plain objects that hold one integer, by number; an object just
  // opened ("obj"), and its integer once read.
  std::unordered_map<std::uint64_t, std::uint64_t> int_objects_;
  std::uint64_t object_number_ = 0;
  int int_object_state_ = 0;
  std::uint64_t int_object_value_ = 0;
  std::uint64_t largest_image_ = 0;

  // The token being read holds a '#' (a name's escaped character).
  bool hash_ = false;
  // The previous byte, when a '<' or '>' that may pair with the next.
  char last_angle_ = 0;
  // The stream dictionary read since "obj": its depth of dictionaries, its
  // /Filter value being read, its /DecodeParms (the depth of its key,
  // whether its value is to come, is an array, is being read) and the
  // parameter whose value comes next.
  enum class FilterValue { kNone, kKey, kArray };
  enum class Param { kNone, kPredictor, kColors, kBits, kColumns, kEarlyChange };
  int depth_ = 0;
  FilterValue filter_value_ = FilterValue::kNone;
  bool filter_given_ = false;
  int parms_depth_ = 0;
  bool parms_given_ = false;
  bool parms_expect_ = false;
  bool parms_array_ = false;
  bool in_parms_ = false;
  Param param_ = Param::kNone;
  unsigned params_set_ = 0;
  // The name before was /Type or /Subtype, whose values may be long names
  // of escaped characters (an embedded file's media type).
  bool after_type_key_ = false;
  PdfStreamShape shape_;
  // Set when a "stream" keyword after a filtered stream's dictionary is
  // taken, with that dictionary's shape.
  bool scan_starts_ = false;
  PdfStreamShape starting_shape_;
  // The stream being decoded, fed the bytes of the piece being read from
  // `scan_from_` on, up to where the next stream starts; the budget of
  // bytes decoded for the file.
  std::unique_ptr<PdfStreamScan> stream_scan_;
  std::size_t scan_from_ = 0;
  std::uint64_t stream_budget_ = kPdfStreamScanBytes;
  bool encrypted_ = false;
};

// Past this many pixels an image is more than the program's process draws
// (some 256 MB as drawn): far above a page scanned at 600 dpi.
inline constexpr std::uint64_t kPdfImagePixelBound = std::uint64_t{1} << 26;

// What the scan of a file found that its reading has to heed.
struct PdfFileScan {
  std::uint64_t largest_image_pixels = 0;
};

// The file scanned as above. Fails with code "pdf_object_bound" and "the
// PDF file names object {n}, more than a file of {size} bytes can hold (at
// most {limit})" or "the PDF file's object streams list more objects than
// can be checked", or with the system error when the file cannot be read.
Result<PdfFileScan> check_pdf_object_numbers(const std::filesystem::path& path);

}  // namespace bq::formats::pdf
