#include "formats/pdf/pdf_stream_scan.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace bq::formats::pdf {
namespace {

constexpr std::string_view kEndKeyword = "endstream";
constexpr std::size_t kTokenKept = 16;
// The bytes of a JPEG 2000 image read for its size: its header boxes and
// the codestream's first marker segment stand at its start.
constexpr std::size_t kJpxHeaderBytes = 64u << 10;
// The longest row a predictor is read with (a 16-bit CMYK image some
// 260,000 pixels wide): a longer one counts as unknown, as a row is held.
constexpr std::size_t kPredictorRowBytes = 4u << 20;


}  // namespace

PdfStreamFilter pdf_stream_filter(std::string_view name) {
  static constexpr std::pair<std::string_view, PdfStreamFilter> kNames[] = {
      {"FlateDecode", PdfStreamFilter::kFlate},      {"Fl", PdfStreamFilter::kFlate},
      {"ASCIIHexDecode", PdfStreamFilter::kAsciiHex}, {"AHx", PdfStreamFilter::kAsciiHex},
      {"ASCII85Decode", PdfStreamFilter::kAscii85},  {"A85", PdfStreamFilter::kAscii85},
      {"LZWDecode", PdfStreamFilter::kLzw},          {"LZW", PdfStreamFilter::kLzw},
      {"RunLengthDecode", PdfStreamFilter::kRunLength}, {"RL", PdfStreamFilter::kRunLength},
      {"DCTDecode", PdfStreamFilter::kDct},          {"DCT", PdfStreamFilter::kDct},
      {"JPXDecode", PdfStreamFilter::kJpx},          {"CCITTFaxDecode", PdfStreamFilter::kBilevel},
      {"CCF", PdfStreamFilter::kBilevel},            {"JBIG2Decode", PdfStreamFilter::kBilevel},
      {"Crypt", PdfStreamFilter::kUnknown},
  };
  for (const auto& [known, filter] : kNames) {
    if (name == known) return filter;
  }
  return PdfStreamFilter::kNone;
}

// One step of a stream's decoding: it takes bytes and gives what they decode
// to to the next, or reads them for image sizes at the end of the chain.
// Every byte a step takes is counted against the file's budget.
enum class Flow { kMore, kEnd, kFail, kOver };

struct PdfStreamScan::Stage {
  Stage* next = nullptr;
  std::uint64_t* budget = nullptr;
  std::uint64_t* largest = nullptr;

  virtual ~Stage() = default;
  virtual Flow take(std::string_view in) = 0;
  // The end of this step's input: what it holds is decoded.
  virtual Flow end() { return next != nullptr ? next->end() : Flow::kEnd; }

  Flow put(std::string_view in) { return in.empty() ? Flow::kMore : take(in); }
  // Counts `n` bytes taken; false past the budget.
  bool charge(std::uint64_t n) {
    if (n > *budget) {
      *budget = 0;
      return false;
    }
    *budget -= n;
    return true;
  }
  Flow give(std::string_view out) { return next->put(out); }
  // This step's data ended: the next one's ends too.
  Flow ended() {
    const Flow flow = end();
    return flow == Flow::kMore ? Flow::kEnd : flow;
  }
  void found(std::uint64_t pixels) { *largest = std::max(*largest, pixels); }
};

namespace {

using Stage = PdfStreamScan::Stage;

// Gives out bytes in pieces of a small buffer.
class Output {
 public:
  explicit Output(Stage& stage) : stage_(stage) {}
  Flow push(char c) {
    buffer_[size_++] = c;
    return size_ == buffer_.size() ? flush() : Flow::kMore;
  }
  Flow flush() {
    const Flow flow = stage_.give(std::string_view(buffer_.data(), size_));
    size_ = 0;
    return flow;
  }

 private:
  Stage& stage_;
  std::array<char, 4096> buffer_{};
  std::size_t size_ = 0;
};

Flow flush_then(Output& out, Flow flow) {
  const Flow flushed = out.flush();
  return flushed != Flow::kMore ? flushed : flow;
}

// The step's data ended: what it holds goes on before the next step ends.
Flow flush_and_end(Output& out, Stage& stage) {
  const Flow flushed = out.flush();
  return flushed != Flow::kMore ? flushed : stage.ended();
}

class FlateStage final : public Stage {
 public:
  ~FlateStage() override {
    if (started_) inflateEnd(&zs_);
  }
  Flow take(std::string_view in) override {
    // The two-byte header is checked as the library checks it; the rest is
    // raw deflate, whose checksum the library does not read.
    while (header_.size() < 2 && !in.empty()) {
      if (!charge(1)) return Flow::kOver;
      header_.push_back(in.front());
      in.remove_prefix(1);
      if (header_.size() < 2) continue;
      const auto cmf = static_cast<unsigned char>(header_[0]);
      const auto flg = static_cast<unsigned char>(header_[1]);
      if ((cmf & 0x0f) != 8 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        return Flow::kFail;
      }
      if (inflateInit2(&zs_, -15) != Z_OK) return Flow::kFail;
      started_ = true;
    }
    if (!started_ || in.empty()) return Flow::kMore;
    unsigned char* out = out_.get();
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    while (zs_.avail_in > 0) {
      zs_.next_out = out;
      zs_.avail_out = static_cast<uInt>(kOut);
      const uInt before = zs_.avail_in;
      const int status = inflate(&zs_, Z_NO_FLUSH);
      if (!charge(before - zs_.avail_in)) return Flow::kOver;
      const Flow flow =
          give(std::string_view(reinterpret_cast<const char*>(out), kOut - zs_.avail_out));
      if (flow != Flow::kMore) return flow;
      if (status == Z_STREAM_END) return ended();
      if (status != Z_OK && status != Z_BUF_ERROR) return Flow::kFail;
      if (status == Z_BUF_ERROR && before == zs_.avail_in && zs_.avail_out == kOut) break;
    }
    return Flow::kMore;
  }

 private:
  std::string header_;
  // Left uninitialised: a file may hold thousands of streams.
  static constexpr std::size_t kOut = std::size_t{1} << 16;
  std::unique_ptr<unsigned char[]> out_{new unsigned char[kOut]};
  z_stream zs_{};
  bool started_ = false;
};

// A step that decodes byte by byte.
class ByteStage : public Stage {
 public:
  Flow take(std::string_view in) final {
    Output out(*this);
    for (const char ch : in) {
      if (!charge(1)) return flush_then(out, Flow::kOver);
      if (const Flow flow = byte(static_cast<unsigned char>(ch), out); flow != Flow::kMore) {
        return flow;
      }
    }
    return out.flush();
  }

 protected:
  // Decodes one byte into `out`; past the end or a failure, flushes it.
  virtual Flow byte(unsigned char c, Output& out) = 0;
};

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class AsciiHexStage final : public ByteStage {
 public:
  Flow byte(unsigned char c, Output& out) override {
    if (pdf_is_space(c)) return Flow::kMore;
    if (c == '>') return flush_and_end(out, *this);
    const int v = hex_value(c);
    if (v < 0) return flush_then(out, Flow::kFail);
    if (high_ < 0) {
      high_ = v;
      return Flow::kMore;
    }
    const char decoded = static_cast<char>(high_ * 16 + v);
    high_ = -1;
    return out.push(decoded);
  }
  Flow end() override {
    // A last lone digit is its byte's high half.
    if (high_ >= 0) {
      const char byte = static_cast<char>(high_ * 16);
      high_ = -1;
      if (const Flow flow = give(std::string_view(&byte, 1)); flow != Flow::kMore) return flow;
    }
    return Stage::end();
  }

 private:
  int high_ = -1;
};

class Ascii85Stage final : public ByteStage {
 public:
  Flow byte(unsigned char c, Output& out) override {
    if (tilde_) return c == '>' ? flush_and_end(out, *this) : flush_then(out, Flow::kFail);
    if (pdf_is_space(c)) return Flow::kMore;
    if (c == '~') {
      tilde_ = true;
      return Flow::kMore;
    }
    if (c == 'z' && count_ == 0) {
      for (int i = 0; i < 4; ++i) {
        if (const Flow flow = out.push(0); flow != Flow::kMore) return flow;
      }
      return Flow::kMore;
    }
    if (c < '!' || c > 'u') return flush_then(out, Flow::kFail);
    group_ = group_ * 85 + (c - '!');
    if (++count_ < 5) return Flow::kMore;
    if (group_ > 0xFFFFFFFFull) return flush_then(out, Flow::kFail);
    const std::uint64_t group = group_;
    group_ = 0;
    count_ = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
      if (const Flow flow = out.push(static_cast<char>((group >> shift) & 0xFF));
          flow != Flow::kMore) {
        return flow;
      }
    }
    return Flow::kMore;
  }
  Flow end() override {
    // A last group of n characters gives n - 1 bytes.
    if (count_ > 1) {
      const int count = count_;
      std::uint64_t group = group_;
      for (int i = count; i < 5; ++i) group = group * 85 + 84;
      char bytes[4];
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((group >> (24 - 8 * i)) & 0xFF);
      count_ = 0;
      if (const Flow flow = give(std::string_view(bytes, static_cast<std::size_t>(count - 1)));
          flow != Flow::kMore) {
        return flow;
      }
    }
    return Stage::end();
  }

 private:
  std::uint64_t group_ = 0;
  int count_ = 0;
  bool tilde_ = false;
};

class RunLengthStage final : public ByteStage {
 public:
  Flow byte(unsigned char c, Output& out) override {
    if (copy_ > 0) {
      --copy_;
      return out.push(static_cast<char>(c));
    }
    if (repeat_ > 0) {
      for (; repeat_ > 0; --repeat_) {
        if (const Flow flow = out.push(static_cast<char>(c)); flow != Flow::kMore) return flow;
      }
      return Flow::kMore;
    }
    if (c == 128) return flush_and_end(out, *this);
    if (c < 128) {
      copy_ = c + 1;
    } else {
      repeat_ = 257 - c;
    }
    return Flow::kMore;
  }

 private:
  int copy_ = 0;
  int repeat_ = 0;
};

class LzwStage final : public ByteStage {
 public:
  explicit LzwStage(bool early) : early_(early ? 1 : 0) { clear(); }
  Flow byte(unsigned char c, Output& out) override {
    bits_ = (bits_ << 8) | c;
    held_ += 8;
    while (held_ >= width_) {
      const unsigned code = (bits_ >> (held_ - width_)) & ((1u << width_) - 1);
      held_ -= width_;
      if (code == 256) {
        clear();
        continue;
      }
      if (code == 257) return flush_and_end(out, *this);
      // A code is a known string, or the previous one and its first byte.
      if (code > next_ || (code == next_ && previous_ < 0)) return flush_then(out, Flow::kFail);
      // A copy: the table's buffer grows below.
      prior_.clear();
      if (previous_ >= 0) prior_.assign(strings_, starts_[previous_], lengths_[previous_]);
      const std::string& prior = prior_;
      if (code == next_) {
        string_.assign(prior);
        string_.push_back(prior.front());
      } else {
        string_.assign(strings_, starts_[code], lengths_[code]);
      }
      for (const char decoded : string_) {
        if (const Flow flow = out.push(decoded); flow != Flow::kMore) return flow;
      }
      if (previous_ >= 0 && next_ < 4096) {
        starts_[next_] = strings_.size();
        lengths_[next_] = prior.size() + 1;
        strings_.append(prior);
        strings_.push_back(string_.front());
        ++next_;
      }
      previous_ = static_cast<int>(code);
      const unsigned reach = next_ + early_;
      width_ = reach >= 2048 ? 12 : reach >= 1024 ? 11 : reach >= 512 ? 10 : 9;
    }
    return Flow::kMore;
  }

 private:
  void clear() {
    strings_.clear();
    for (unsigned i = 0; i < 256; ++i) {
      starts_[i] = i;
      lengths_[i] = 1;
      strings_.push_back(static_cast<char>(i));
    }
    next_ = 258;
    width_ = 9;
    previous_ = -1;
  }

  unsigned early_;
  std::uint64_t bits_ = 0;
  unsigned held_ = 0;
  unsigned width_ = 9;
  unsigned next_ = 258;
  int previous_ = -1;
  // The table's strings, each a slice of one buffer.
  std::array<std::size_t, 4096> starts_{};
  std::array<std::size_t, 4096> lengths_{};
  std::string strings_;
  std::string string_;
  std::string prior_;
};

// The PNG predictors (by row, each row's first byte its own) and the TIFF
// one for 8-bit samples.
class PredictorStage final : public Stage {
 public:
  PredictorStage(const PdfStreamParams& p, std::size_t pixel_bytes, std::size_t row_bytes)
      : png_(p.predictor >= 10), pixel_(pixel_bytes), row_(row_bytes), prior_(row_bytes, 0) {}
  Flow take(std::string_view in) override {
    if (!charge(in.size())) return Flow::kOver;
    for (const char ch : in) {
      current_.push_back(ch);
      if (current_.size() == row_ + (png_ ? 1 : 0)) {
        if (const Flow flow = row(); flow != Flow::kMore) return flow;
      }
    }
    return Flow::kMore;
  }
  Flow end() override {
    if (!current_.empty()) {
      if (const Flow flow = row(); flow != Flow::kMore) return flow;
    }
    return Stage::end();
  }

 private:
  Flow row() {
    std::string_view bytes = current_;
    int type = 1;
    if (png_) {
      type = static_cast<unsigned char>(bytes.front());
      bytes.remove_prefix(1);
    }
    out_.assign(bytes.begin(), bytes.end());
    for (std::size_t i = 0; i < out_.size(); ++i) {
      const int a = i >= pixel_ ? static_cast<unsigned char>(out_[i - pixel_]) : 0;
      const int b = static_cast<unsigned char>(prior_[i]);
      const int c = i >= pixel_ ? static_cast<unsigned char>(prior_[i - pixel_]) : 0;
      int add = 0;
      switch (type) {
        case 1: add = a; break;
        case 2: add = b; break;
        case 3: add = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      out_[i] = static_cast<char>(static_cast<unsigned char>(out_[i]) + add);
    }
    std::copy(out_.begin(), out_.end(), prior_.begin());
    current_.clear();
    return give(out_);
  }

  bool png_;
  std::size_t pixel_;
  std::size_t row_;
  std::string prior_;
  std::string current_;
  std::string out_;
};

// The inline images of content: "BI", its dictionary's keys and values,
// "ID". The most pixels of one are counted as soon as both sides are read.
// The library reads a page's content streams one after the other, each
// token within one: an image's dictionary may begin in one and go on in the
// next. A stream that ends inside one (no "ID" after its "BI", and no ')'
// closing a string the "BI" would have stood in) counts as unknown.
class InlineImageStage final : public Stage {
 public:
  // Unfiltered data costs no more than the file's own reading: it is not
  // counted against the budget.
  explicit InlineImageStage(bool counted) : counted_(counted) {}
  Flow take(std::string_view in) override {
    if (counted_ && !charge(in.size())) return Flow::kOver;
    std::size_t at = 0;
    while (at < in.size()) {
      if (!in_image_ && length_ == 0 && !name_) at = skip(in, at);
      if (at >= in.size()) break;
      const char ch = in[at++];
      const auto c = static_cast<unsigned char>(ch);
      last_ = ch;
      if (pdf_is_space(c) || pdf_is_delimiter(c)) {
        token_end();
        if (in_image_) parenthesis(ch);
        if (c == '/') name_ = true;
        continue;
      }
      if (in_image_) parenthesis(ch);
      if (length_ < kTokenKept) token_[length_] = ch;
      ++length_;
    }
    return Flow::kMore;
  }
  Flow end() override {
    token_end();
    if (in_image_ && !closed_string_) found(kPdfUnknownPixels);
    return Flow::kEnd;
  }

 private:
  static bool boundary(char c) {
    return pdf_is_space(static_cast<unsigned char>(c)) || pdf_is_delimiter(static_cast<unsigned char>(c));
  }

  // Outside an image only a "BI" after a boundary matters: the bytes before
  // the next one are passed over at once. Where a name starts just before
  // it, or the piece ends in a "B" that may start one, the bytes are read
  // one by one from there.
  std::size_t skip(std::string_view in, std::size_t at) {
    std::size_t found = at;
    while ((found = in.find("BI", found)) != std::string_view::npos) {
      if (boundary(found > 0 ? in[found - 1] : last_)) break;
      ++found;
    }
    std::size_t to = found;
    if (to == std::string_view::npos) {
      to = in.size();
      if (in.back() == 'B' && boundary(in.size() > 1 ? in[in.size() - 2] : last_)) --to;
    }
    if (to > at && in[to - 1] == '/') --to;
    if (to > at) last_ = in[to - 1];
    return to;
  }

  // The strings since the "BI", backslashes escaping: a ')' more than '('
  // closes one the "BI" stood in.
  void parenthesis(char c) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '(') {
      ++depth_;
    } else if (c == ')' && --depth_ < 0) {
      closed_string_ = true;
    }
  }

  void token_end() {
    const bool name = name_;
    name_ = false;
    if (length_ == 0 && !name) return;
    const std::string_view token(token_, std::min(length_, kTokenKept));
    const bool whole = length_ <= kTokenKept;
    length_ = 0;
    if (!name && whole && token == "BI") {
      depth_ = 0;
      escaped_ = false;
      closed_string_ = false;
      in_image_ = true;
      width_ = height_ = 0;
      side_ = nullptr;
      return;
    }
    if (!in_image_) return;
    if (!name && whole && token == "ID") {
      in_image_ = false;
      return;
    }
    if (side_ != nullptr && !name) {
      // A number's whole part: an integer, or a real the library truncates;
      // one longer than is kept is past any size.
      std::uint64_t value = whole ? 0 : kPdfUnknownPixels;
      bool number = !whole;
      if (whole) {
        std::size_t at = token.front() == '+' ? 1 : 0;
        number = at < token.size() && token[at] != '.';
        for (; number && at < token.size() && token[at] != '.'; ++at) {
          if (token[at] < '0' || token[at] > '9') number = false;
          value = std::min(kPdfUnknownPixels, value * 10 + (token[at] - '0'));
        }
      }
      if (number) {
        *side_ = std::max(*side_, value);
        found(pdf_image_pixels(width_, height_));
      }
    }
    side_ = nullptr;
    if (name && whole) {
      if (token == "W" || token == "Width") side_ = &width_;
      if (token == "H" || token == "Height") side_ = &height_;
    }
  }

  char token_[kTokenKept] = {};
  std::size_t length_ = 0;
  bool name_ = false;
  // The byte before, and whether it ends a token: the content's start does.
  char last_ = ' ';
  bool counted_;
  int depth_ = 0;
  bool escaped_ = false;
  bool closed_string_ = false;
  bool in_image_ = false;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
  std::uint64_t* side_ = nullptr;
};

// A JPEG's frame header (the first SOF marker segment), whose size the
// decoder allocates by; a progressive image's coefficients are held whole.
class JpegStage final : public Stage {
 public:
  Flow take(std::string_view in) override {
    for (const char ch : in) {
      if (!charge(1)) return Flow::kOver;
      const auto c = static_cast<unsigned char>(ch);
      switch (state_) {
        case State::kSeekStart:
          // The decoder looks for the image's start past any bytes before it.
          if (prior_ff_ && c == 0xD8) state_ = State::kMarker;
          prior_ff_ = c == 0xFF;
          break;
        case State::kMarker:
          if (c != 0xFF) return Flow::kEnd;
          state_ = State::kCode;
          break;
        case State::kCode:
          if (c == 0xFF) break;
          code_ = c;
          if (c == 0xD8 || c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            state_ = State::kMarker;
          } else if (c == 0xD9 || c == 0xDA) {
            return Flow::kEnd;
          } else {
            state_ = State::kLength;
            have_ = 0;
          }
          break;
        case State::kLength:
          length_ = (length_ << 8) | c;
          if (++have_ < 2) break;
          length_ &= 0xFFFF;
          if (length_ < 2) return Flow::kEnd;
          left_ = length_ - 2;
          have_ = 0;
          state_ = left_ == 0 ? State::kMarker : State::kSegment;
          break;
        case State::kSegment:
          if (is_frame() && have_ < 5) frame_[have_] = c;
          ++have_;
          if (--left_ > 0) break;
          if (is_frame()) {
            if (have_ < 5) return Flow::kEnd;
            const std::uint64_t height = frame_[1] * 256u + frame_[2];
            const std::uint64_t width = frame_[3] * 256u + frame_[4];
            found(pdf_image_pixels(width, height));
            return Flow::kEnd;
          }
          state_ = State::kMarker;
          break;
      }
    }
    return Flow::kMore;
  }
  Flow end() override { return Flow::kEnd; }

 private:
  enum class State { kSeekStart, kMarker, kCode, kLength, kSegment };
  bool is_frame() const {
    return code_ >= 0xC0 && code_ <= 0xCF && code_ != 0xC4 && code_ != 0xC8 && code_ != 0xCC;
  }

  State state_ = State::kSeekStart;
  bool prior_ff_ = false;
  unsigned code_ = 0;
  unsigned length_ = 0;
  unsigned left_ = 0;
  unsigned have_ = 0;
  unsigned char frame_[5] = {};
};

std::uint64_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// A JPEG 2000 image's size: its codestream's SIZ segment, and the image
// header box of a JP2 file; one not found among the first bytes is unknown.
class JpxStage final : public Stage {
 public:
  Flow take(std::string_view in) override {
    const std::string_view kept =
        in.substr(0, kJpxHeaderBytes - std::min(kJpxHeaderBytes, head_.size()));
    if (!charge(kept.size())) return Flow::kOver;
    head_.append(kept);
    const std::size_t siz = head_.find("\xFF\x4F\xFF\x51");
    if (siz != std::string::npos && head_.size() >= siz + 28) return read();
    if (head_.size() >= kJpxHeaderBytes) return read();
    return Flow::kMore;
  }
  Flow end() override { return read(); }

 private:
  Flow read() {
    std::uint64_t most = 0;
    bool known = false;
    if (const std::size_t at = head_.find("ihdr");
        at != std::string::npos && head_.size() >= at + 12) {
      most = pdf_image_pixels(big_endian(head_, at + 8), big_endian(head_, at + 4));
    }
    if (const std::size_t at = head_.find("\xFF\x4F\xFF\x51");
        at != std::string::npos && head_.size() >= at + 28) {
      const std::uint64_t x = big_endian(head_, at + 8), y = big_endian(head_, at + 12);
      const std::uint64_t x0 = big_endian(head_, at + 16), y0 = big_endian(head_, at + 20);
      most = std::max(most, pdf_image_pixels(x - std::min(x, x0), y - std::min(y, y0)));
      known = true;
    }
    found(known ? most : kPdfUnknownPixels);
    head_.clear();
    return Flow::kEnd;
  }

  std::string head_;
};

}  // namespace

PdfStreamScan::PdfStreamScan(const PdfStreamShape& shape, std::uint64_t* budget, char ending)
    : budget_(budget),
      line_(ending == '\n'   ? Line::kData
            : ending == '\r' ? Line::kFeed
                             : Line::kRest) {
  if (shape.unknown) {
    unknown();
    return;
  }
  // The steps up to the first that ends the content: an image codec's
  // header is read, and the rest is read for inline images.
  std::vector<std::unique_ptr<Stage>> stages;
  const PdfStreamParams& p = shape.params;
  const auto predictable = std::count_if(shape.filters.begin(), shape.filters.end(), [](auto f) {
    return f == PdfStreamFilter::kFlate || f == PdfStreamFilter::kLzw;
  });
  bool content = true;
  for (const PdfStreamFilter filter : shape.filters) {
    switch (filter) {
      case PdfStreamFilter::kFlate:
        stages.push_back(std::make_unique<FlateStage>());
        break;
      case PdfStreamFilter::kLzw:
        stages.push_back(std::make_unique<LzwStage>(p.early_change != 0));
        break;
      case PdfStreamFilter::kAsciiHex:
        stages.push_back(std::make_unique<AsciiHexStage>());
        break;
      case PdfStreamFilter::kAscii85:
        stages.push_back(std::make_unique<Ascii85Stage>());
        break;
      case PdfStreamFilter::kRunLength:
        stages.push_back(std::make_unique<RunLengthStage>());
        break;
      case PdfStreamFilter::kDct:
        stages.push_back(std::make_unique<JpegStage>());
        content = false;
        break;
      case PdfStreamFilter::kJpx:
        stages.push_back(std::make_unique<JpxStage>());
        content = false;
        break;
      case PdfStreamFilter::kBilevel:
      case PdfStreamFilter::kNone:
        // Nothing the library reads as content comes out of these.
        return;
      case PdfStreamFilter::kUnknown:
        unknown();
        return;
    }
    if (!content) break;
    if ((filter == PdfStreamFilter::kFlate || filter == PdfStreamFilter::kLzw) &&
        p.predictor > 1) {
      // Parameters are read for one such filter, of samples of whole bytes.
      if (predictable > 1 || p.colors == 0 || p.colors > 32 || p.columns == 0 ||
          p.columns > (1u << 24) || (p.bits != 1 && p.bits != 2 && p.bits != 4 && p.bits != 8 &&
                                     p.bits != 16) ||
          (p.predictor == 2 && p.bits != 8) || (p.predictor > 2 && p.predictor < 10)) {
        unknown();
        return;
      }
      const std::size_t pixel = std::max<std::uint64_t>(1, (p.colors * p.bits + 7) / 8);
      const std::size_t row = (p.colors * p.bits * p.columns + 7) / 8;
      if (row > kPredictorRowBytes) {
        unknown();
        return;
      }
      stages.push_back(std::make_unique<PredictorStage>(p, pixel, row));
    }
  }
  // Unfiltered data is read as it stands, up to its "endstream".
  ends_at_keyword_ = stages.empty();
  if (content) stages.push_back(std::make_unique<InlineImageStage>(!ends_at_keyword_));
  for (std::size_t i = 0; i < stages.size(); ++i) {
    stages[i]->budget = budget_;
    stages[i]->largest = &largest_;
    stages[i]->next = i + 1 < stages.size() ? stages[i + 1].get() : nullptr;
  }
  stages_ = std::move(stages);
}

PdfStreamScan::~PdfStreamScan() = default;

void PdfStreamScan::unknown() {
  largest_ = kPdfUnknownPixels;
  done_ = true;
  stages_.clear();
}

bool PdfStreamScan::feed(std::string_view raw) {
  if (done_ || stages_.empty()) return false;
  while (line_ != Line::kData && !raw.empty()) {
    const char c = raw.front();
    if (line_ == Line::kFeed) {
      line_ = Line::kData;
      if (c == '\n') raw.remove_prefix(1);
      break;
    }
    raw.remove_prefix(1);
    if (c == '\n') line_ = Line::kData;
    if (c == '\r') line_ = Line::kFeed;
  }
  if (raw.empty()) return true;
  // The bytes that may begin "endstream" are held back until it is told
  // whether they do, so that a failure on them is told apart the same way
  // however the file is read.
  std::string joined;
  if (!held_.empty()) {
    joined = held_ + std::string(raw);
    raw = joined;
    held_.clear();
  }
  while (!raw.empty() && !done_) {
    const std::size_t at = past_end_keyword_ ? std::string_view::npos : raw.find(kEndKeyword);
    if (at != std::string_view::npos) {
      raw_bytes(raw.substr(0, at));
      past_end_keyword_ = true;
      if (ends_at_keyword_) {
        finish();
        return false;
      }
      raw.remove_prefix(at);
      continue;
    }
    std::size_t keep = 0;
    if (!past_end_keyword_) {
      for (std::size_t n = std::min(raw.size(), kEndKeyword.size() - 1); n > 0; --n) {
        if (raw.substr(raw.size() - n) == kEndKeyword.substr(0, n)) {
          keep = n;
          break;
        }
      }
    }
    raw_bytes(raw.substr(0, raw.size() - keep));
    if (!done_) held_.assign(raw.substr(raw.size() - keep));
    break;
  }
  return !done_;
}

void PdfStreamScan::raw_bytes(std::string_view raw) {
  if (done_ || raw.empty()) return;
  const Flow flow = stages_.front()->put(raw);
  if (flow == Flow::kMore) return;
  if (flow == Flow::kOver || (flow == Flow::kFail && !past_end_keyword_)) {
    unknown();
    return;
  }
  done_ = true;
  stages_.clear();
}

void PdfStreamScan::cut() {
  if (done_ || stages_.empty()) return;
  if (!past_end_keyword_) {
    unknown();
    return;
  }
  finish();
}

void PdfStreamScan::finish() {
  if (done_ || stages_.empty()) return;
  if (!held_.empty()) {
    const std::string held = std::move(held_);
    held_.clear();
    raw_bytes(held);
  }
  if (done_ || stages_.empty()) return;
  const Flow flow = stages_.front()->end();
  if (flow == Flow::kOver || (flow == Flow::kFail && !past_end_keyword_)) {
    unknown();
    return;
  }
  done_ = true;
  stages_.clear();
}

}  // namespace bq::formats::pdf
