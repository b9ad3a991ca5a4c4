#include "formats/pdf/pdf_object_bounds.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace bq::formats::pdf {
namespace {

constexpr std::uint64_t kValueCap = std::uint64_t{1} << 62;
constexpr std::size_t kTailKept = 16;

bool is_space(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_delimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::uint64_t pdf_object_number_limit(std::uint64_t file_size) {
  return kPdfObjectNumberFloor + file_size / kPdfBytesPerObjectNumber;
}

void PdfObjectNumberScan::note(std::uint64_t number) { largest_ = std::max(largest_, number); }

void PdfObjectNumberScan::feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_space(c)) {
      token_end();
      continue;
    }
    if (is_delimiter(c)) {
      token_end();
      if (c == '/') {
        name_ = true;
        continue;
      }
      take(c == '[' ? Kind::kOpen : c == ']' ? Kind::kClose : Kind::kOther, 0, {});
      continue;
    }
    if (length_ == 0) {
      digits_ = true;
      value_ = 0;
      if (c == '+' && !name_) {
        tail_.assign(1, ch);
        length_ = 1;
        continue;
      }
    }
    if (c >= '0' && c <= '9') {
      value_ = std::min(kValueCap, value_ * 10 + (c - '0'));
    } else {
      digits_ = false;
    }
    if (length_ == 0) {
      tail_.clear();
    } else if (tail_.size() >= kTailKept) {
      tail_.erase(0, 1);
    }
    tail_.push_back(ch);
    ++length_;
  }
}

void PdfObjectNumberScan::finish() { token_end(); }

void PdfObjectNumberScan::token_end() {
  const bool name = name_;
  name_ = false;
  if (length_ == 0 && !name) return;
  // Words longer than the tail kept are none of those compared.
  const std::string_view whole =
      length_ <= kTailKept ? std::string_view(tail_).substr(0, length_) : std::string_view();
  const bool digits = !name && digits_ && whole != "+";
  const std::size_t length = length_;
  length_ = 0;
  if (digits) {
    take(Kind::kInt, value_, whole);
    return;
  }
  take(name ? Kind::kName : Kind::kWord, 0, whole);
  if (name && (whole == "Size" || whole == "N")) expect_ = Expect::kSize;
  if (name && whole == "Index") expect_ = Expect::kIndexOpen;
  // "xref" ends a word or name the library may be sent into the middle of
  // (by a /Prev offset); "startxref" is followed by an offset, not a
  // subsection.
  if (length > 0 && ends_with(tail_, "xref") && !(!name && length == 9 && whole == "startxref")) {
    expect_ = Expect::kXrefHeader;
    pending_ = 0;
  }
}

void PdfObjectNumberScan::take(Kind kind, std::uint64_t value, std::string_view word) {
  switch (expect_) {
    case Expect::kNothing:
      break;
    case Expect::kSize:
      if (kind == Kind::kInt && value > 0) note(value - 1);
      expect_ = Expect::kNothing;
      break;
    case Expect::kIndexOpen:
      expect_ = kind == Kind::kOpen ? Expect::kIndexPair : Expect::kNothing;
      pending_ = 0;
      break;
    case Expect::kIndexPair:
    case Expect::kXrefHeader:
      // "{first} {count}" names objects first to first + count - 1.
      if (kind != Kind::kInt) {
        expect_ = Expect::kNothing;
      } else if (pending_ == 0) {
        first_ = value;
        pending_ = 1;
      } else {
        if (value > 0) note(std::min(kValueCap, first_ + value - 1));
        pending_ = 0;
        if (expect_ == Expect::kXrefHeader && value > 0) {
          entries_left_ = value;
          expect_ = Expect::kXrefEntries;
        }
      }
      break;
    case Expect::kXrefEntries:
      // An entry is an offset, a generation and "n" or "f".
      if (pending_ < 2 && kind == Kind::kInt) {
        ++pending_;
      } else if (pending_ == 2 && kind == Kind::kWord && (word == "n" || word == "f")) {
        pending_ = 0;
        if (--entries_left_ == 0) expect_ = Expect::kXrefHeader;
      } else {
        expect_ = Expect::kNothing;
      }
      break;
  }
  // "{number} {generation} obj" opens an object wherever it stands.
  if (kind == Kind::kWord && word == "obj" && prev_kind_[0] == Kind::kInt &&
      prev_kind_[1] == Kind::kInt) {
    note(prev_value_[1]);
  }
  prev_kind_[1] = prev_kind_[0];
  prev_value_[1] = prev_value_[0];
  prev_kind_[0] = kind;
  prev_value_[0] = value;
}

Status check_pdf_object_numbers(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  PdfObjectNumberScan scan;
  std::vector<char> buffer(1u << 20);
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    scan.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  scan.finish();
  const std::uint64_t limit = pdf_object_number_limit(size);
  if (scan.largest() > limit) {
    return fail(Error("pdf_object_bound",
                      fmt::format("the PDF file names object {}, more than a file of {} bytes "
                                  "can hold (at most {})",
                                  scan.largest(), size, limit)));
  }
  return {};
}

}  // namespace bq::formats::pdf
