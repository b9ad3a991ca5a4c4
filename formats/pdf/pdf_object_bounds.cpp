/*
 * Reads a PDF's bytes once, front to back, to find the largest object number it names and the
 * pixel count of its largest image, without building any objects. PdfObjectNumberScan::feed cuts
 * the bytes into tokens, and token_end and take run each token through small state machines whose
 * state lives in the class, so a piece may end anywhere. Object stream headers are read on the
 * side by captures, and stream data goes to a PdfStreamScan. finish must follow the last feed
 * before results are read; check_pdf_object_numbers drives this and refuses a file whose numbers
 * exceed what its size allows.
 */
#include "formats/pdf/pdf_object_bounds.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/utils/error_codes.h"

namespace bq::formats::pdf {
namespace {

// Also stands for an image size that cannot be told. Two values of at most this size can be added
// without overflowing 64 bits.
constexpr std::uint64_t kValueCap = std::uint64_t{1} << 62;
// The longest name compared here, "BitsPerComponent", has exactly 16 characters; comparing a
// longer one needs a larger value.
constexpr std::size_t kTailKept = 16;
// Object stream headers read at once; more overlapping ones refuse the file.
constexpr std::size_t kCapturesAtOnce = 4;
// References kept for one side of an image, images waiting for theirs, and
// integer objects kept to resolve them: past these, a reference is taken
// as unresolved (the largest size).
constexpr std::size_t kSideReferences = 4;
constexpr std::size_t kPendingImages = 4096;
constexpr std::size_t kIntObjects = std::size_t{1} << 20;

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Names that rule out reading an object stream's header as plain or simply deflated data. The
// parameter keys are listed too, as parameters can change the bytes after inflation. Flate's own
// names are absent because token_end handles them.
bool is_filter_name(std::string_view name) {
  static constexpr std::string_view kFilters[] = {"ASCIIHexDecode",
                                                  "AHx",
                                                  "ASCII85Decode",
                                                  "A85",
                                                  "LZWDecode",
                                                  "LZW",
                                                  "RunLengthDecode",
                                                  "RL",
                                                  "CCITTFaxDecode",
                                                  "CCF",
                                                  "JBIG2Decode",
                                                  "DCTDecode",
                                                  "DCT",
                                                  "JPXDecode",
                                                  "Crypt",
                                                  "DecodeParms",
                                                  "DP"};
  for (std::string_view filter : kFilters) {
    if (name == filter) return true;
  }
  return false;
}

// A name's escaped characters ("#xx") as the library reads them.
std::string decode_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    // "Wi#64th" gives 6 * 16 + 4 = 100, the letter d, and so "Width". A '#' without two hex digits
    // after it is kept as it stands.
    if (name[i] == '#' && i + 2 < name.size() && hex(name[i + 1]) >= 0 &&
        hex(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2])));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace

// One object stream's header being read: "{number} {offset}" for each of
// its `count` objects, within its first `first` bytes.
struct PdfObjectNumberScan::Capture {
  std::uint64_t count = 0;
  std::uint64_t first = 0;
  // Set when a CR ended the keyword: an LF right after it belongs to the line break, not the data,
  // and may arrive only with the next piece.
  bool skip_lf = false;
  // True only once inflateInit has succeeded, so the destructor ends only a stream that was begun.
  bool inflating = false;
  z_stream zs{};
  // Header bytes read, integers taken, and the one being read.
  std::uint64_t read = 0;
  // While this is even the integer being read is an object number, while odd an offset: in "5 0 6
  // 31" only 5 and 6 are noted.
  std::uint64_t ints = 0;
  std::uint64_t value = 0;
  std::size_t length = 0;

  ~Capture() {
    if (inflating) inflateEnd(&zs);
  }
};

// Defined here, where Capture is a complete type, because the captures are held by unique_ptr.
PdfObjectNumberScan::PdfObjectNumberScan() = default;
PdfObjectNumberScan::~PdfObjectNumberScan() = default;

// The floor leaves room for small files; beyond it the limit grows in step with the file's size.
std::uint64_t pdf_object_number_limit(std::uint64_t file_size) {
  return kPdfObjectNumberFloor + file_size / kPdfBytesPerObjectNumber;
}

void PdfObjectNumberScan::note(std::uint64_t number) { largest_ = std::max(largest_, number); }

// Pieces must come in file order, but may be cut anywhere, even inside a token or between the two
// brackets of "<<".
void PdfObjectNumberScan::feed(std::string_view bytes) {
  // Serves the captures left open by earlier pieces. It must run before the loop, since a capture
  // started in the loop is handed the rest of this piece there and would otherwise read it twice.
  capture(bytes);
  scan_from_ = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char ch = bytes[at];
    const auto c = static_cast<unsigned char>(ch);
    if (pdf_is_space(c) || pdf_is_delimiter(c)) {
      // start_capture needs this character to know whether an LF may follow.
      ending_ = ch;
      token_end();
      // Set by take, called from the token_end above, when the word just ended was the "stream" of
      // a readable object stream. Its data starts one byte on. If the header already ends within
      // this piece, the capture, being the last one added, is dropped at once.
      if (stream_starts_) {
        stream_starts_ = false;
        if (Capture* started = start_capture();
            started != nullptr && !capture_into(*started, bytes.substr(at + 1))) {
          captures_.pop_back();
        }
      }
      if (scan_starts_) {
        // The stream before ends where this one's data starts.
        scan_starts_ = false;
        if (stream_scan_ != nullptr) {
          stream_scan_->feed(bytes.substr(scan_from_, at + 1 - scan_from_));
          stream_scan_->cut();
          end_stream_scan();
        }
        // All stream scans draw on one budget, so many streams together cost no more than the
        // budget allows. The shape is the copy made at the keyword, as the live one has been reset
        // by now.
        stream_scan_ = std::make_unique<PdfStreamScan>(starting_shape_, &stream_budget_, ch);
        scan_from_ = at + 1;
      }
    }
    if (c == '<' || c == '>') {
      // "<<" and ">>" open and close a dictionary; a lone '<' a hex string.
      if (last_angle_ == ch) {
        // Cleared so that a third bracket starts a new pair and does not complete another.
        last_angle_ = 0;
        token_end();
        take(Kind::kOther, 0, {});
        if (c == '<') {
          dict_open();
        } else {
          dict_close();
        }
        continue;
      }
      last_angle_ = ch;
    } else {
      // Any other character, a space included, parts two brackets: "< <" opens no dictionary.
      last_angle_ = 0;
    }
    if (pdf_is_space(c)) continue;
    if (pdf_is_delimiter(c)) {
      if (c == '/') {
        // The slash itself is not passed to take; the characters after it become the name, and
        // token_end reports it even when it is empty.
        name_ = true;
        continue;
      }
      take(c == '[' ? Kind::kOpen : c == ']' ? Kind::kClose : Kind::kOther, 0, {});
      continue;
    }
    if (c == '#') hash_ = true;
    if (length_ == 0) {
      digits_ = true;
      value_ = 0;
      // A leading plus leaves digits_ true, so "+12" is the integer 12; token_end treats a lone
      // "+" as a word.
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
    } else if (tail_.size() >= 4 * kTailKept) {
      // A long token keeps its last characters, trimmed now and then.
      tail_.erase(0, tail_.size() - kTailKept);
    }
    tail_.push_back(ch);
    ++length_;
  }
  // The open stream scan gets the rest of the piece in one go; false means it wants no more.
  if (stream_scan_ != nullptr && !stream_scan_->feed(bytes.substr(scan_from_))) {
    end_stream_scan();
  }
  scan_from_ = 0;
}

// Folds the result in before the scan is destroyed. There must be an open scan.
void PdfObjectNumberScan::end_stream_scan() {
  largest_image_ = std::max(largest_image_, stream_scan_->largest_image_pixels());
  stream_scan_.reset();
}

void PdfObjectNumberScan::finish() {
  // The end of the file ends the last token, just as a delimiter would.
  token_end();
  end_image();
  if (stream_scan_ != nullptr) {
    stream_scan_->finish();
    end_stream_scan();
  }
  // An encrypted file's streams are read here as they stand, not as the
  // library decrypts them: what its content holds cannot be told.
  if (encrypted_) largest_image_ = kValueCap;
  // References are resolved only now, because the integer object may stand after the image that
  // uses it. With "12 0 obj 800 endobj", a width of "12 0 R" becomes 800; a number not found
  // counts as the cap.
  const auto side = [&](const ImageSide& s) {
    std::uint64_t most = s.value;
    for (const std::uint64_t reference : s.references) {
      const auto found = int_objects_.find(reference);
      most = std::max(most, found == int_objects_.end() ? kValueCap : found->second);
    }
    return most;
  };
  for (const PendingImage& image : pending_images_) {
    largest_image_ = std::max(largest_image_, pdf_image_pixels(side(image.width), side(image.height)));
  }
  pending_images_.clear();
  int_objects_.clear();
  // A header cut short by the end of the file ends with its last number.
  for (auto& capture : captures_) {
    // Only an even count means that the unfinished integer is an object number.
    if (capture->length > 0 && capture->ints % 2 == 0) note(capture->value);
  }
  captures_.clear();
}

// Returns null when too many captures are open, which also marks the file for refusal, or when
// zlib cannot start. The returned pointer is owned by captures_.
PdfObjectNumberScan::Capture* PdfObjectNumberScan::start_capture() {
  if (captures_.size() >= kCapturesAtOnce) {
    headers_too_large_ = true;
    return nullptr;
  }
  auto capture = std::make_unique<Capture>();
  // take has already cleared the flags that say these two were given, but leaves the values
  // themselves in place for this copy.
  capture->count = count_;
  capture->first = first_offset_;
  capture->skip_lf = ending_ == '\r';
  if (stream_inflates_) {
    if (inflateInit(&capture->zs) != Z_OK) return nullptr;
    capture->inflating = true;
  }
  captures_.push_back(std::move(capture));
  return captures_.back().get();
}

void PdfObjectNumberScan::capture(std::string_view bytes) {
  for (auto it = captures_.begin(); it != captures_.end();) {
    // False from capture_into means the capture is done, whether its header ended, failed or ran
    // out of budget.
    it = capture_into(**it, bytes) ? it + 1 : captures_.erase(it);
  }
}

// Returns false once no more bytes are wanted. For two objects and the header "5 0 6 31 ", it
// notes 5 and 6 and stops at the fourth integer.
bool PdfObjectNumberScan::header_bytes(Capture& c, std::string_view bytes) {
  for (const char ch : bytes) {
    // The budget is shared by all captures of the file. Running out refuses the file, because
    // object numbers may be left unread.
    if (header_budget_ == 0) {
      headers_too_large_ = true;
      return false;
    }
    --header_budget_;
    const auto u = static_cast<unsigned char>(ch);
    // The header is the stream's first /First bytes.
    const bool past = c.read++ >= c.first;
    // The first byte beyond the header ends the last number even if it is no space, as when an
    // object's "<<" follows directly.
    if (pdf_is_space(u) || past) {
      if (c.length > 0) {
        if (c.ints % 2 == 0) note(c.value);
        c.length = 0;
        if (++c.ints >= 2 * c.count) return false;
      }
      if (past) return false;
      continue;
    }
    if (c.length == 0) c.value = 0;
    if (u >= '0' && u <= '9') {
      c.value = std::min(kValueCap, c.value * 10 + (u - '0'));
    } else if (!(u == '+' && c.length == 0)) {
      // Not a number: the header ends here.
      return false;
    }
    ++c.length;
  }
  return true;
}

bool PdfObjectNumberScan::capture_into(Capture& c, std::string_view bytes) {
  // Returns before skip_lf is cleared, so that an LF arriving with the next piece is still
  // skipped.
  if (bytes.empty()) return true;
  if (c.skip_lf) {
    c.skip_lf = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);
  }
  if (!c.inflating) return header_bytes(c, bytes);
  unsigned char out[4096];
  while (!bytes.empty()) {
    // zlib counts its input in a uInt, so a long piece is handed over in slices of 1 MiB.
    const std::string_view slice = bytes.substr(0, 1u << 20);
    bytes.remove_prefix(slice.size());
    c.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
    c.zs.avail_in = static_cast<uInt>(slice.size());
    while (c.zs.avail_in > 0) {
      c.zs.next_out = out;
      c.zs.avail_out = sizeof(out);
      const uInt before = c.zs.avail_in;
      const int status = inflate(&c.zs, Z_NO_FLUSH);
      // Compressed bytes count against the budget as well, so that a
      // stream that inflates to nothing is not read for ever.
      const std::uint64_t taken = before - c.zs.avail_in;
      if (taken > header_budget_) {
        headers_too_large_ = true;
        return false;
      }
      header_budget_ -= taken;
      const std::string_view inflated(reinterpret_cast<const char*>(out),
                                      sizeof(out) - c.zs.avail_out);
      // The output is read before the status is judged, as the call that ends the stream may still
      // deliver the last header bytes.
      if (!header_bytes(c, inflated) || status != Z_OK) return false;
    }
  }
  return true;
}

void PdfObjectNumberScan::token_end() {
  const bool name = name_;
  const bool hash = hash_;
  name_ = false;
  hash_ = false;
  // Two delimiters in a row have no token between them, unless a slash opened an empty name.
  if (length_ == 0 && !name) return;
  // Words longer than the tail kept are none of those compared.
  std::string_view whole =
      length_ <= kTailKept ? std::string_view(tail_).substr(0, length_) : std::string_view();
  std::string decoded;
  if (name && hash) {
    // The value of /Type or /Subtype is exempt because it is not a key, so a long one hides
    // nothing about the filters.
    if (length_ > kTailKept && !after_type_key_) {
      // A long name of escaped characters may be any key: the stream after
      // it cannot be told.
      shape_.unknown = true;
    }
    decoded = decode_name(whole);
    whole = decoded;
  }
  const bool digits = !name && digits_ && whole != "+";
  const std::size_t length = length_;
  length_ = 0;
  if (digits) {
    take(Kind::kInt, value_, whole);
    return;
  }
  take(name ? Kind::kName : Kind::kWord, 0, whole);
  // Set after take, which uses up the expectation for the token in hand; set before, the key
  // itself would consume it. The same holds for field_ below.
  if (name && (whole == "Size" || whole == "N")) expect_ = Expect::kSize;
  if (name && whole == "Encrypt") encrypted_ = true;
  if (name) {
    if (whole == "ObjStm") object_stream_ = true;
    if (whole == "N") field_ = Field::kCount;
    if (whole == "First") field_ = Field::kFirst;
    // Flate counts only while no other filter was named; kOther, once set, stays until the next
    // "obj" or "stream".
    if ((whole == "FlateDecode" || whole == "Fl") && filter_ == Filter::kNone) {
      filter_ = Filter::kFlate;
    }
    if (is_filter_name(whole)) filter_ = Filter::kOther;
  }
  if (name && whole == "Index") expect_ = Expect::kIndexOpen;
  // "xref" ends a word or name the library may be sent into the middle of
  // (by a /Prev offset); "startxref" is followed by an offset, not a
  // subsection.
  if (length > 0 && ends_with(tail_, "xref") && !(!name && length == 9 && whole == "startxref")) {
    expect_ = Expect::kXrefHeader;
    pending_ = 0;
  }
}

void PdfObjectNumberScan::take_image_size(Kind kind, std::uint64_t value, std::string_view word) {
  // "/Width {int}" or "/Width {n} {g} R", ended by the token after it.
  if (side_ != Side::kNone) {
    ImageSide& side = sides_[side_ == Side::kWidth ? 0 : 1];
    // Collects up to two integers and waits: "800" may be a size or the start of "800 0 R", and
    // only a later token tells.
    if (kind == Kind::kInt && side_ints_ < 2) {
      if (side_ints_++ == 0) side_first_ = value;
      return;
    }
    if (side_ints_ == 2 && kind == Kind::kWord && word == "R") {
      if (side.references.size() < kSideReferences) {
        side.references.push_back(side_first_);
      } else {
        // Past the references kept, the size counts as the largest possible.
        side.value = kValueCap;
      }
    } else if (side_ints_ >= 1) {
      side.value = std::max(side.value, side_first_);
    }
    side_ = Side::kNone;
  }
  // A plain "{n} {g} obj {int} endobj", which an image's size may refer to.
  if (int_object_state_ == 1 && kind == Kind::kInt) {
    int_object_state_ = 2;
    int_object_value_ = value;
  } else if (int_object_state_ == 2 && kind == Kind::kWord && word == "endobj") {
    if (int_objects_.size() < kIntObjects) int_objects_[object_number_] = int_object_value_;
    int_object_state_ = 0;
  } else {
    int_object_state_ = 0;
  }
  if (kind == Kind::kName) {
    if (after_subtype_ && word == "Image") in_image_ = true;
    after_subtype_ = word == "Subtype";
    if (word == "Width" || word == "W") side_ = Side::kWidth;
    if (word == "Height" || word == "H") side_ = Side::kHeight;
    side_ints_ = 0;
    return;
  }
  after_subtype_ = false;
  if (kind != Kind::kWord) return;
  // Each of these words closes the dictionary before it: "ID" for an inline image, the others for
  // an object.
  if (word == "obj" || word == "endobj" || word == "stream" || word == "ID" || word == "BI") {
    end_image();
  }
  // Comes after end_image, which clears this flag.
  if (word == "BI") in_image_ = true;
  // take updates prev_kind_ only after this call, so entry 0 is still the generation and entry 1
  // the object number.
  if (word == "obj" && prev_kind_[0] == Kind::kInt && prev_kind_[1] == Kind::kInt) {
    object_number_ = prev_value_[1];
    int_object_state_ = 1;
  }
}

// Sizes are gathered for every dictionary, as /Width may stand before /Subtype, and are thrown
// away here if it was no image. Those with references wait for finish.
void PdfObjectNumberScan::end_image() {
  if (in_image_) {
    if (sides_[0].references.empty() && sides_[1].references.empty()) {
      largest_image_ = std::max(largest_image_, pdf_image_pixels(sides_[0].value, sides_[1].value));
    } else if (pending_images_.size() < kPendingImages) {
      pending_images_.push_back({sides_[0], sides_[1]});
    } else {
      largest_image_ = kValueCap;
    }
  }
  in_image_ = false;
  after_subtype_ = false;
  side_ = Side::kNone;
  sides_[0] = {};
  sides_[1] = {};
}

void PdfObjectNumberScan::dict_open() {
  ++depth_;
  if (parms_expect_) {
    parms_expect_ = false;
    in_parms_ = true;
  }
}

void PdfObjectNumberScan::dict_close() {
  // A stray ">>" must not take the depth below zero.
  if (depth_ > 0) --depth_;
  // For a key at depth 1 the parameters open depth 2, and the ">>" back to 1 ends them. Inside an
  // array they go on until its closing bracket, as another dictionary may follow.
  if (in_parms_ && !parms_array_ && depth_ <= parms_depth_) in_parms_ = false;
}

void PdfObjectNumberScan::take_stream_shape(Kind kind, std::uint64_t value,
                                            std::string_view word) {
  // Holds for the next token only; token_end reads it before calling take again.
  after_type_key_ = kind == Kind::kName && (word == "Type" || word == "Subtype");
  if (kind == Kind::kWord && (word == "obj" || word == "stream" || word == "endobj")) {
    // Each stream's data is decoded from the byte after the keyword.
    if (word == "stream") {
      scan_starts_ = true;
      // Copied before the reset below, which prepares for the next object; feed builds the stream
      // scan from this copy.
      starting_shape_ = shape_;
    }
    shape_ = {};
    depth_ = 0;
    filter_value_ = FilterValue::kNone;
    filter_given_ = parms_given_ = parms_expect_ = parms_array_ = in_parms_ = false;
    param_ = Param::kNone;
    params_set_ = 0;
    return;
  }
  // The /Filter value: a name, or an array of names. Anything else (a
  // reference) cannot be told.
  if (filter_value_ != FilterValue::kNone) {
    const bool array = filter_value_ == FilterValue::kArray;
    if (kind == Kind::kName) {
      if (shape_.filters.size() >= 8) shape_.unknown = true;
      shape_.filters.push_back(pdf_stream_filter(word));
      if (!array) filter_value_ = FilterValue::kNone;
      return;
    }
    if (kind == Kind::kOpen && !array) {
      filter_value_ = FilterValue::kArray;
      return;
    }
    if (kind == Kind::kClose && array) {
      filter_value_ = FilterValue::kNone;
      return;
    }
    if (kind == Kind::kWord && word == "null" && !array) {
      filter_value_ = FilterValue::kNone;
      return;
    }
    shape_.unknown = true;
    filter_value_ = FilterValue::kNone;
  }
  // The depth test keeps out keys of nested dictionaries, which do not describe this stream.
  if (kind == Kind::kName && depth_ <= 1 && word == "Filter") {
    // A key given twice may be read either way.
    if (filter_given_) shape_.unknown = true;
    filter_given_ = true;
    filter_value_ = FilterValue::kKey;
    return;
  }
  // The /DecodeParms value: a dictionary, an array of them (and nulls), or
  // null; a reference cannot be told.
  if (parms_expect_) {
    // The brackets of "<<" arrive as kOther before dict_open runs, so the expectation has to
    // survive them; dict_open then turns it into in_parms_.
    if (kind == Kind::kOther) return;
    parms_expect_ = false;
    if (kind == Kind::kOpen) {
      parms_array_ = true;
      in_parms_ = true;
      return;
    }
    if (kind == Kind::kWord && word == "null") return;
    shape_.unknown = true;
  }
  if (kind == Kind::kName && depth_ <= 1 && (word == "DecodeParms" || word == "DP")) {
    if (parms_given_) shape_.unknown = true;
    parms_given_ = true;
    parms_expect_ = true;
    parms_depth_ = depth_;
    return;
  }
  if (!in_parms_) return;
  if (parms_array_ && kind == Kind::kClose && depth_ <= parms_depth_) {
    in_parms_ = false;
    return;
  }
  // Between the dictionaries of an array there are no parameters to read.
  if (depth_ <= parms_depth_) return;
  if (kind == Kind::kInt && param_ != Param::kNone) {
    // Each parameter once: the dictionaries of an array are one filter's
    // each, and only one filter of a stream is read with them.
    const unsigned bit = 1u << static_cast<unsigned>(param_);
    std::uint64_t* field = param_ == Param::kPredictor ? &shape_.params.predictor
                           : param_ == Param::kColors  ? &shape_.params.colors
                           : param_ == Param::kBits    ? &shape_.params.bits
                           : param_ == Param::kColumns ? &shape_.params.columns
                                                       : &shape_.params.early_change;
    // The same value twice is harmless; two different ones leave open which filter they belong to.
    if ((params_set_ & bit) != 0 && *field != value) shape_.unknown = true;
    params_set_ |= bit;
    *field = value;
    param_ = Param::kNone;
    return;
  }
  param_ = Param::kNone;
  // In "/Columns 9 0 R" the 9 was already taken as the value. The R shows that it was a reference,
  // so the shape is given up.
  if (kind == Kind::kWord && word == "R") shape_.unknown = true;
  if (kind == Kind::kName) {
    if (word == "Predictor") param_ = Param::kPredictor;
    if (word == "Colors") param_ = Param::kColors;
    if (word == "BitsPerComponent") param_ = Param::kBits;
    if (word == "Columns") param_ = Param::kColumns;
    if (word == "EarlyChange") param_ = Param::kEarlyChange;
  }
}

// Every finished token passes through here once, and the order matters: the helpers see the two
// tokens before this one in prev_kind_, which is shifted only at the end.
void PdfObjectNumberScan::take(Kind kind, std::uint64_t value, std::string_view word) {
  take_stream_shape(kind, value, word);
  take_image_size(kind, value, word);
  // An expected field lasts for one token: only an integer directly after /N or /First is taken.
  if (field_ != Field::kNone) {
    if (kind == Kind::kInt && field_ == Field::kCount) {
      count_ = value;
      has_count_ = true;
    } else if (kind == Kind::kInt) {
      first_offset_ = value;
      has_first_ = true;
    }
    field_ = Field::kNone;
  }
  if (kind == Kind::kWord && (word == "obj" || word == "stream")) {
    // Decided before the flags below are cleared. "obj" clears them too, so that nothing carries
    // over from one object into the next.
    stream_starts_ = word == "stream" && object_stream_ && filter_ != Filter::kOther &&
                     has_count_ && has_first_ && count_ > 0;
    stream_inflates_ = filter_ == Filter::kFlate;
    object_stream_ = false;
    filter_ = Filter::kNone;
    has_count_ = has_first_ = false;
  }
  switch (expect_) {
    case Expect::kNothing:
      break;
    case Expect::kSize:
      // /Size is one more than the highest number: 10 means objects 0 to 9, so 9 is noted, and 0
      // names none.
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
        // "[0 5 100 3]" notes 4 and then 102. A count of zero names nothing and would make first_
        // - 1 wrap for 0.
        if (value > 0) note(std::min(kValueCap, first_ + value - 1));
        pending_ = 0;
        // A subsection without entries is followed directly by the next header, so the state
        // stays.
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
  // Keeps the last two tokens, enough to recognise "12 0 obj" when the word arrives.
  prev_kind_[1] = prev_kind_[0];
  prev_value_[1] = prev_value_[0];
  prev_kind_[0] = kind;
  prev_value_[0] = value;
}

Result<PdfFileScan> check_pdf_object_numbers(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  // Closes the descriptor on every return below.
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
    // The size is the count of bytes read, so the limit fits exactly what was scanned.
    size += static_cast<std::uint64_t>(n);
    scan.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  scan.finish();
  // Tested before the limit, because the largest number is not reliable when headers were left
  // unread.
  if (scan.headers_too_large()) {
    return fail(Error(error_code::kPdfObjectBound,
                      "the PDF file's object streams list more objects than can be checked"));
  }
  const std::uint64_t limit = pdf_object_number_limit(size);
  if (scan.largest() > limit) {
    return fail(Error(error_code::kPdfObjectBound,
                      fmt::format("the PDF file names object {}, more than a file of {} bytes "
                                  "can hold (at most {})",
                                  scan.largest(), size, limit)));
  }
  return PdfFileScan{scan.largest_image_pixels()};
}

}  // namespace bq::formats::pdf
