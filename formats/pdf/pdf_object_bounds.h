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
#include <vector>

#include "core/utils/error.h"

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
};

// Fails with code "pdf_object_bound" and "the PDF file names object {n},
// more than a file of {size} bytes can hold (at most {limit})" or "the PDF
// file's object streams list more objects than can be checked", or with
// the system error when the file cannot be read.
Status check_pdf_object_numbers(const std::filesystem::path& path);

}  // namespace bq::formats::pdf
