// How many objects a PDF file may number, told from its raw bytes before
// PDFium is given it: the library sizes its cross-reference table by the
// largest object number the file names (an object header, a cross-reference
// subsection, a /Size or /Index entry, an object stream's /N), at some 40
// bytes a number, so that a few kilobytes naming object 26,000,013 would
// cost a gigabyte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::formats::pdf {

// Any file may number this many objects; a larger one, one more for every
// 8 bytes it holds (a real file spends hundreds of bytes on an object).
inline constexpr std::uint64_t kPdfObjectNumberFloor = 1u << 20;
inline constexpr std::uint64_t kPdfBytesPerObjectNumber = 8;

std::uint64_t pdf_object_number_limit(std::uint64_t file_size);

// The largest object number (or table size less one) the bytes name, read
// as PDFium's lexer would wherever they stand (strings, comments and stream
// data included, as the library's repair of a broken table reads them).
// Works on a file in pieces: feed the bytes in order, then read `largest`.
class PdfObjectNumberScan {
 public:
  void feed(std::string_view bytes);
  void finish();
  std::uint64_t largest() const { return largest_; }

 private:
  enum class Kind { kNone, kInt, kWord, kName, kOpen, kClose, kOther };
  enum class Expect { kNothing, kSize, kIndexOpen, kIndexPair, kXrefHeader, kXrefEntries };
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
};

// Fails with code "pdf_object_bound" and "the PDF file names object {n},
// more than a file of {size} bytes can hold (at most {limit})", or with the
// system error when the file cannot be read.
Status check_pdf_object_numbers(const std::filesystem::path& path);

}  // namespace bq::formats::pdf
