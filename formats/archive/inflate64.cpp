/*
 * Decodes a Deflate64 stream on demand, into whatever output size each call of read offers. read
 * drives a state machine: start_block parses a block header and selects stored or Huffman
 * decoding, and the block's end leads to the next header or to done. Bits come from a 64-bit
 * buffer that refill tops up from the input callback, and every output byte also enters a 64 KiB
 * window from which matches are copied. An unfinished match, the state and the first error live in
 * members, so decoding resumes where the last call stopped.
 */
#include "formats/archive/inflate64.h"

#include <algorithm>
#include <cstring>

namespace bq::formats::archive {

namespace {

constexpr std::size_t kWindowSize = 65536;
// Works as a cheap modulo because the window size is a power of two.
constexpr std::size_t kWindowMask = kWindowSize - 1;
constexpr std::size_t kInputBuffer = 8192;
constexpr int kFastBits = 10;
constexpr int kMaxBits = 15;

// Base lengths for symbols 257 to 285; the extra bits read from the stream are added. The last
// entry is where Deflate64 leaves Deflate: base 3 with 16 extra bits reaches 65538, where Deflate
// has a fixed 258.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// All 32 distance codes are in use. The last one reaches 49153 + 16383 = 65536, exactly the window
// size.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                     4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                     10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Order in which a dynamic block sends the lengths of the code-length code; lengths left off at
// the end stay zero.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace

// Canonical Huffman decoding: a table for codes of up to kFastBits bits and a
// bit-by-bit walk of the code counts for longer ones.
struct Inflate64::Huffman {
  std::array<std::uint16_t, 1 << kFastBits> fast_sym{};
  std::array<std::uint8_t, 1 << kFastBits> fast_len{};
  std::array<std::uint16_t, kMaxBits + 1> count{};
  // Symbols sorted by code length and, within a length, by value, which is the order in which
  // canonical codes are assigned.
  std::array<std::uint16_t, 320> symbol{};

  // False when the lengths over-subscribe the code space.
  bool build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    fast_len.fill(0);
    for (int s = 0; s < n; ++s) count[lengths[s]]++;
    // Length 0 marks an unused symbol, which must not take up code space.
    count[0] = 0;
    // Counts the codes still free at each length. Lengths 1, 1, 1 give 2 - 3 = -1 and are refused;
    // a set that leaves codes free is accepted, and decode_symbol rejects those codes if they
    // occur.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
    for (int s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    std::uint32_t code = 0;
    std::size_t index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      for (int k = 0; k < count[len]; ++k, ++code, ++index) {
        // Longer codes get no table entry, but the loop still has to advance code and index past
        // them.
        if (len > kFastBits) continue;
        // Codes are sent from their highest bit, while the buffer yields its lowest bit first, so
        // the table is indexed by the reversed code. Code 110 of length 3 becomes 011 and fills
        // entries 3, 11, 19 and so on, whatever the bits after it are.
        std::uint32_t rev = 0;
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
        for (std::uint32_t j = rev; j < (1u << kFastBits); j += 1u << len) {
          fast_sym[j] = symbol[index];
          fast_len[j] = static_cast<std::uint8_t>(len);
        }
      }
      code <<= 1;
    }
    return true;
  }
};

Inflate64::Inflate64(ByteInput input)
    : input_(std::move(input)),
      in_buf_(kInputBuffer),
      lit_(std::make_unique<Huffman>()),
      dist_(std::make_unique<Huffman>()),
      window_(kWindowSize) {}

Inflate64::~Inflate64() = default;

bool Inflate64::fail_with(const char* message) {
  // Keeps the first error, the one that read goes on reporting.
  if (!error_) error_ = bq::Error(std::string(kCorruptEntry), message);
  return false;
}

bool Inflate64::refill() {
  // At 56 bits or fewer a whole byte still fits into the 64-bit buffer.
  while (bit_cnt_ <= 56) {
    if (in_pos_ == in_len_) {
      // Once the input has returned 0 it is not called again.
      if (in_eof_) break;
      auto n = input_(in_buf_);
      if (!n) {
        // An input failure keeps its own code, such as "io_error", instead of becoming
        // "corrupt_entry".
        error_ = std::move(n).error();
        return false;
      }
      in_pos_ = 0;
      in_len_ = *n;
      if (*n == 0) {
        in_eof_ = true;
        break;
      }
    }
    bit_buf_ |= static_cast<std::uint64_t>(in_buf_[in_pos_++]) << bit_cnt_;
    bit_cnt_ += 8;
  }
  return true;
}

bool Inflate64::need(int n) {
  if (bit_cnt_ >= n) return true;
  if (!refill()) return false;
  // The end of the input is an error only when more bits are wanted than remain.
  if (bit_cnt_ < n) return fail_with("deflate64 stream is truncated");
  return true;
}

bool Inflate64::take_bits(int n, std::uint32_t* v) {
  // Many length and distance codes have no extra bits; they get 0 without any input being read.
  if (n == 0) {
    *v = 0;
    return true;
  }
  if (!need(n)) return false;
  *v = static_cast<std::uint32_t>(bit_buf_ & ((1ull << n) - 1));
  bit_buf_ >>= n;
  bit_cnt_ -= n;
  return true;
}

bool Inflate64::decode_symbol(const Huffman& h, int* sym) {
  // Near the end fewer than 15 bits may remain, which is fine as long as the code itself is
  // complete. Missing bits read as zero, so each match below is checked against bit_cnt_.
  if (bit_cnt_ < kMaxBits && !refill()) return false;
  const std::uint32_t idx = static_cast<std::uint32_t>(bit_buf_) & ((1u << kFastBits) - 1);
  int len = h.fast_len[idx];
  if (len != 0) {
    if (len > bit_cnt_) return fail_with("deflate64 stream is truncated");
    *sym = h.fast_sym[idx];
  } else {
    // Walks one length at a time; first is the lowest code of that length and index its place in
    // symbol. With codes 0, 10, 110 and 111, the bits 1, 1, 0 reach length 3 with code 6, first 6
    // and index 2, so symbol[2] is the result.
    int code = 0, first = 0, index = 0;
    for (len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((bit_buf_ >> (len - 1)) & 1u);
      const int count = h.count[len];
      if (code - count < first) {
        if (len > bit_cnt_) return fail_with("deflate64 stream is truncated");
        *sym = h.symbol[index + (code - first)];
        break;
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    // No length matched: the bits form a code that the table leaves unassigned.
    if (len > kMaxBits) return fail_with("invalid deflate64 code");
  }
  bit_buf_ >>= len;
  bit_cnt_ -= len;
  return true;
}

bool Inflate64::read_dynamic_tables() {
  std::uint32_t hlit, hdist, hclen;
  if (!take_bits(5, &hlit) || !take_bits(5, &hdist) || !take_bits(4, &hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  // Five bits can express up to 288, but only symbols up to 285 have a meaning. The distance count
  // cannot exceed 32, all of which are valid.
  if (hlit > 286) return fail_with("too many length or distance symbols");
  std::array<std::uint8_t, 19> cl_lengths{};
  for (std::uint32_t i = 0; i < hclen; ++i) {
    std::uint32_t v;
    if (!take_bits(3, &v)) return false;
    cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  Huffman cl;
  if (!cl.build(cl_lengths.data(), 19)) return fail_with("invalid code lengths set");
  std::array<std::uint8_t, 286 + 32> lengths{};
  std::uint32_t i = 0;
  // Both tables are sent as one sequence, so a repeat may run from the literal lengths into the
  // distance lengths.
  while (i < hlit + hdist) {
    int sym;
    if (!decode_symbol(cl, &sym)) return false;
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint32_t repeat, value = 0;
    // Symbol 16 repeats the previous length 3 to 6 times and therefore needs one before it; 17 and
    // 18 write 3 to 10 and 11 to 138 zeros.
    if (sym == 16) {
      if (i == 0) return fail_with("invalid bit length repeat");
      value = lengths[i - 1];
      if (!take_bits(2, &repeat)) return false;
      repeat += 3;
    } else if (sym == 17) {
      if (!take_bits(3, &repeat)) return false;
      repeat += 3;
    } else {
      if (!take_bits(7, &repeat)) return false;
      repeat += 11;
    }
    // Checked before writing, since the repeat could otherwise run past the array.
    if (i + repeat > hlit + hdist) return fail_with("invalid bit length repeat");
    while (repeat--) lengths[i++] = static_cast<std::uint8_t>(value);
  }
  // Without symbol 256 the block could never end.
  if (lengths[256] == 0) return fail_with("missing end-of-block code");
  if (!lit_->build(lengths.data(), static_cast<int>(hlit)) ||
      !dist_->build(lengths.data() + hlit, static_cast<int>(hdist))) {
    return fail_with("invalid literal/length or distance code lengths");
  }
  return true;
}

bool Inflate64::start_block() {
  std::uint32_t header;
  if (!take_bits(3, &header)) return false;
  // The lowest bit marks the last block and the two above it give the type: 5 is a final block of
  // type 2.
  final_block_ = (header & 1u) != 0;
  switch (header >> 1) {
    case 0: {
      // Input enters the buffer in whole bytes, so the remainder is the unread part of the current
      // byte. After a header taken from 64 bits, 61 are left and 5 are dropped.
      const int drop = bit_cnt_ % 8;
      bit_buf_ >>= drop;
      bit_cnt_ -= drop;
      std::uint32_t len, nlen;
      if (!take_bits(16, &len) || !take_bits(16, &nlen)) return false;
      // The second field is the complement of the first: length 5 comes with 0xFFFA. A length of 0
      // is valid and yields no bytes.
      if ((len ^ 0xFFFFu) != nlen) return fail_with("invalid stored block lengths");
      stored_left_ = len;
      state_ = State::stored;
      return true;
    }
    case 1: {
      // The fixed code includes symbols 286 and 287 only to fill the code space; read refuses them
      // if they turn up.
      std::array<std::uint8_t, 288 + 32> lengths{};
      std::fill(lengths.begin(), lengths.begin() + 144, 8);
      std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
      std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
      std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
      std::fill(lengths.begin() + 288, lengths.end(), 5);
      lit_->build(lengths.data(), 288);
      dist_->build(lengths.data() + 288, 32);
      state_ = State::huffman;
      return true;
    }
    case 2:
      if (!read_dynamic_tables()) return false;
      state_ = State::huffman;
      return true;
    default:
      return fail_with("invalid block type");
  }
}

DecodeResult Inflate64::read(std::span<std::uint8_t> out) {
  // Errors are permanent. Bytes written in the call that failed are not counted to the caller.
  if (error_) return tl::unexpected(*error_);
  std::size_t produced = 0;
  std::uint8_t* window = window_.data();
  auto emit = [&](std::uint8_t b) {
    window[total_out_ & kWindowMask] = b;
    ++total_out_;
    out[produced++] = b;
  };
  while (produced < out.size()) {
    // Finishes a pending match before anything else is decoded, as a match can be longer than the
    // output left in one call.
    if (copy_len_ > 0) {
      std::size_t n = std::min<std::size_t>(copy_len_, out.size() - produced);
      // Must go byte by byte, because a match may overlap its own output: distance 1 with length 4
      // repeats the last byte four times. At distance 65536 the source is the very slot that emit
      // then overwrites, so it is read first.
      for (std::size_t k = 0; k < n; ++k) emit(window[(total_out_ - copy_dist_) & kWindowMask]);
      copy_len_ -= static_cast<std::uint32_t>(n);
      continue;
    }
    if (state_ == State::done) break;
    if (state_ == State::header) {
      if (!start_block()) return tl::unexpected(*error_);
      continue;
    }
    if (state_ == State::stored) {
      if (stored_left_ == 0) {
        state_ = final_block_ ? State::done : State::header;
        continue;
      }
      std::uint32_t byte;
      if (!take_bits(8, &byte)) return tl::unexpected(*error_);
      emit(static_cast<std::uint8_t>(byte));
      --stored_left_;
      continue;
    }
    int sym;
    if (!decode_symbol(*lit_, &sym)) return tl::unexpected(*error_);
    if (sym < 256) {
      emit(static_cast<std::uint8_t>(sym));
      continue;
    }
    if (sym == 256) {
      state_ = final_block_ ? State::done : State::header;
      continue;
    }
    const int li = sym - 257;
    if (li >= 29) {
      fail_with("invalid literal/length code");
      return tl::unexpected(*error_);
    }
    std::uint32_t extra;
    if (!take_bits(kLengthExtra[li], &extra)) return tl::unexpected(*error_);
    const std::uint32_t length = kLengthBase[li] + extra;
    int dsym;
    if (!decode_symbol(*dist_, &dsym)) return tl::unexpected(*error_);
    if (!take_bits(kDistExtra[dsym], &extra)) return tl::unexpected(*error_);
    const std::uint32_t distance = kDistBase[dsym] + extra;
    // A match may not reach back before the first byte of output, where the window holds no data
    // yet.
    if (distance > total_out_ || distance > kWindowSize) {
      fail_with("invalid distance too far back");
      return tl::unexpected(*error_);
    }
    // Only recorded here; the next pass of the loop, or the next call when the output is full,
    // does the copying.
    copy_len_ = length;
    copy_dist_ = distance;
  }
  return produced;
}

}  // namespace bq::formats::archive
