/*
 * Builds small Deflate64 streams bit by bit and checks what Inflate64 makes of them. BitWriter
 * assembles the compressed bytes, input_of serves them in pieces of at most 7 bytes, and
 * inflate_all drains the decoder 1000 bytes at a time until a read returns 0 or fails. Two tests
 * cover the codes that set Deflate64 apart from plain deflate; the last one feeds malformed
 * streams, which must end in an error about the data.
 */
#include "formats/archive/inflate64.h"

#include <gtest/gtest.h>

#include <cstring>

namespace bq::formats::archive {
namespace {

// Writes a deflate bit stream: fields LSB first, Huffman codes MSB first.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1u);
  }
  // Huffman codes enter the stream from their top bit down, so this loop runs backwards while
  // bits() runs forwards. Extra bits of a length or distance are plain fields and go through
  // bits().
  void code(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) push((value >> i) & 1u);
  }
  // Maps a literal or length symbol to its code in the fixed table of block type 1. The ranges
  // differ in width: 'a' (97) becomes 0x91 in 8 bits, 256 becomes 0 in 7 bits, and 285 becomes
  // 0xC5 in 8 bits.
  void fixed_literal(int sym) {
    if (sym < 144)
      code(0x30 + sym, 8);
    else if (sym < 256)
      code(0x190 + sym - 144, 9);
    else if (sym < 280)
      code(sym - 256, 7);
    else
      code(0xC0 + sym - 280, 8);
  }
  void align() {
    while (nbits_ % 8) push(0);
  }
  std::vector<std::uint8_t> bytes() const { return out_; }

 private:
  void push(std::uint32_t bit) {
    // A zero byte is appended just when the previous one is full, so out_.back() exists and its
    // unwritten high bits stay 0.
    if (nbits_ % 8 == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(bit << (nbits_ % 8));
    ++nbits_;
  }
  std::vector<std::uint8_t> out_;
  std::size_t nbits_ = 0;
};

ByteInput input_of(std::vector<std::uint8_t> data) {
  // Data and position sit behind shared pointers, so copies of the returned callable advance one
  // common position.
  auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(data));
  auto pos = std::make_shared<std::size_t>(0);
  return [shared, pos](std::span<std::uint8_t> out) -> DecodeResult {
    // Short reads on purpose, to cross the input refill paths.
    std::size_t n = std::min<std::size_t>({out.size(), shared->size() - *pos, 7});
    std::memcpy(out.data(), shared->data() + *pos, n);
    *pos += n;
    return n;
  };
}

bq::Result<std::vector<std::uint8_t>> inflate_all(std::vector<std::uint8_t> data) {
  Inflate64 inflater(input_of(std::move(data)));
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> chunk(1000);
  for (;;) {
    auto n = inflater.read(chunk);
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) return out;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(Inflate64Test, LengthCode285CarriesSixteenExtraBits) {
  BitWriter w;
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed Huffman
  w.fixed_literal('a');
  w.fixed_literal(285);
  w.bits(1000, 16);  // length 3 + 1000
  w.code(0, 5);      // distance 1
  w.fixed_literal(256);
  auto out = inflate_all(w.bytes());
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, std::vector<std::uint8_t>(1004, 'a'));
}

TEST(Inflate64Test, DistanceCodes30And31ReachIntoTheLargeWindow) {
  std::vector<std::uint8_t> history(60000);
  for (std::size_t i = 0; i < history.size(); ++i)
    history[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  BitWriter w;
  w.bits(0, 1);
  w.bits(0, 2);  // stored block
  w.align();
  w.bits(60000, 16);
  // A stored block repeats its length as the one's complement: 60000 is 0xEA60, so 0x159F follows.
  w.bits(60000 ^ 0xFFFF, 16);
  std::vector<std::uint8_t> out = w.bytes();
  out.insert(out.end(), history.begin(), history.end());
  BitWriter tail;
  tail.bits(1, 1);
  tail.bits(1, 2);
  tail.fixed_literal(257);  // length 3
  tail.code(30, 5);
  tail.bits(100, 14);       // distance 32769 + 100
  tail.fixed_literal(258);  // length 4
  tail.code(31, 5);
  tail.bits(5, 14);  // distance 49153 + 5
  tail.fixed_literal(256);
  auto t = tail.bytes();
  out.insert(out.end(), t.begin(), t.end());

  std::vector<std::uint8_t> expected = history;
  // Each push grows the vector, so a fixed distance from its end walks forward through the
  // history: the first copy reads index 60000 - 32869 = 27131, the next 27132.
  for (int k = 0; k < 3; ++k) expected.push_back(expected[expected.size() - (32769 + 100)]);
  for (int k = 0; k < 4; ++k) expected.push_back(expected[expected.size() - (49153 + 5)]);
  auto got = inflate_all(out);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, expected);
}

TEST(Inflate64Test, BrokenStreamsFailWithoutCrashing) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
  };
  BitWriter far;
  far.bits(1, 1);
  far.bits(1, 2);
  far.fixed_literal('a');
  far.fixed_literal(257);
  far.code(3, 5);  // distance 4 with only 1 byte of history
  BitWriter stored;
  stored.bits(1, 1);
  stored.bits(0, 2);
  stored.align();
  stored.bits(10, 16);
  stored.bits(11, 16);
  BitWriter cut;
  cut.bits(1, 1);
  cut.bits(1, 2);
  cut.fixed_literal('a');
  const Case cases[] = {
      {"empty", {}},
      {"block type 3", {0x07}},
      {"distance too far", far.bytes()},
      {"stored length check", stored.bytes()},
      {"no end of block", cut.bytes()},
      {"dynamic garbage", {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    auto r = inflate_all(c.data);
    EXPECT_FALSE(r) << c.what;
    if (!r) {
      // kIoError would blame the byte source, which does not fail here.
      EXPECT_NE(r.error().code, kIoError);
    }
  }
}

}  // namespace
}  // namespace bq::formats::archive
