/*
 * Pins down exact output and exact error messages for trailer stripping, PalmDoc decoding and
 * HUFF/CDIC decoding, using small hand-made byte sequences. The HUFF/CDIC cases go through build,
 * which turns record vectors into the spans build_huff_decoder takes; several faulty ones spoil a
 * single field or byte of a well-formed record so that one particular check is reached. Limits are
 * tried on both sides of their boundary, for output size as well as for recursion depth.
 */
#include <gtest/gtest.h>

#include "formats/mobi/huff_cdic.h"
#include "formats/mobi/palmdoc.h"
#include "testing/mobi/mobi_test_writer.h"

namespace bq::formats::mobi {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::cdic_record;
using testing::fixed_huff_record;
using testing::Phrase;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(TrailingEntries, Cases) {
  struct Case {
    Bytes record;
    std::uint16_t flags;
    // Holds the remaining text when stripping succeeds and the error message when it fails, so a
    // row that takes the wrong branch compares text with a message and fails.
    std::string_view kept_or_error;
  };
  // Bit 0 of the flags announces a multibyte trailer, and each higher bit used here one trailing
  // entry. In the first row 0x81 is an entry of length 1 and goes first; the 0x00 before it is
  // then the multibyte trailer, also one byte long, which leaves "AB".
  const Case cases[] = {
      {{0x41, 0x42, 0x00, 0x81}, 0x0003, "AB"},
      {{0x41, 0x42}, 0x0000, "AB"},
      {{0x41, 0x80}, 0x0002, "trailing entry length is invalid"},
      {{0x41, 0x85}, 0x0002, "trailing entry length is invalid"},  // 5 > 2 bytes
      {{}, 0x0002, "trailing entry is missing"},
      {{}, 0x0001, "multibyte trailer is missing"},
      {{0x41, 0x03}, 0x0001, "multibyte trailer length is invalid"},
      {{0x41, 0x42, 0x01, 0x82, 0x81}, 0x0006, "AB"},  // two entries of 1 and 2 bytes
  };
  for (const Case& c : cases) {
    auto kept = strip_trailing_entries(c.record, c.flags);
    if (kept) {
      EXPECT_EQ(std::string(as_chars(*kept)), c.kept_or_error);
    } else {
      EXPECT_EQ(kept.error().message, c.kept_or_error);
      EXPECT_EQ(kept.error().code, kInvalidMobi);
    }
  }
}

TEST(PalmDoc, DecodesEveryOpcode) {
  // 0xC2 stands for a space followed by 0xC2 with its top bit cleared, 0x42 or 'B'.
  EXPECT_EQ(text_of(*decompress_palmdoc(Bytes{0x41, 0xC2}, 100)), "A B");
  // 0x02 copies the next two bytes unchanged, which is how 0xE9 and 0x00 get through; 0x7F then
  // stands for itself. The expected string needs its explicit length 3 because of the zero byte
  // inside.
  EXPECT_EQ(text_of(*decompress_palmdoc(Bytes{0x02, 0xE9, 0x00, 0x7F}, 100)),
            std::string("\xE9\x00\x7F", 3));
  // Distance 1, length 10 after one byte repeats it.
  EXPECT_EQ(text_of(*decompress_palmdoc(Bytes{0x41, 0x80, 0x0F}, 100)), std::string(11, 'A'));
  EXPECT_TRUE(decompress_palmdoc(Bytes{}, 0)->empty());
  // The round trip includes repeated words and non-ASCII bytes, so the compressor's output has to
  // survive a mix of opcodes.
  const std::string text =
      "The cat sat on the mat; the cat sat on the mat again.\n\xC3\xA9t\xC3\xA9";
  EXPECT_EQ(text_of(*decompress_palmdoc(testing::palmdoc_compress(text), 1000)), text);
}

TEST(PalmDoc, RefusesBrokenInput) {
  // The pair 0x80 0x0A asks for distance 1 while no output exists yet. In the next two cases the
  // input ends early: 0x85 lacks its second byte, and 0x03 promises three literal bytes but one
  // follows.
  EXPECT_EQ(decompress_palmdoc(Bytes{0x80, 0x0A}, 100).error().message,
            "back reference distance is invalid");
  EXPECT_EQ(decompress_palmdoc(Bytes{0x41, 0x85}, 100).error().message,
            "back reference is truncated");
  EXPECT_EQ(decompress_palmdoc(Bytes{0x03, 0x41}, 100).error().message, "literal run is truncated");
  // A limit equal to the output passes; one byte less fails.
  EXPECT_TRUE(decompress_palmdoc(Bytes{0x41, 0x80, 0x0F}, 11));
  auto over = decompress_palmdoc(Bytes{0x41, 0x80, 0x0F}, 10);
  EXPECT_EQ(over.error(), mobi_error(kLimitExceeded, "MOBI output exceeds the configured limit"));
}

TEST(PalmDoc, WriterReceivesBlocksAndItsFailureIsReported) {
  // 70,000 bytes: one full 64 KiB block and the rest.
  Bytes input;
  input.push_back('x');
  // Each pair repeats the previous byte ten times, so 14,001 input bytes grow to 1 + 7000 * 10 =
  // 70,001 output bytes.
  for (int i = 0; i < 7000; ++i) {
    input.push_back(0x80);
    input.push_back(0x0F);  // ten more x
  }
  std::vector<std::size_t> chunks;
  const MobiWriter writer = [&](ByteSpan chunk) -> bq::Status {
    chunks.push_back(chunk.size());
    return {};
  };
  auto total = decompress_palmdoc_to_writer(input, writer);
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 70001u);
  // The second chunk has 4465 bytes. It is shorter than a block, so it arrives only because the
  // decoder hands over what is left at the end.
  EXPECT_EQ(chunks, (std::vector<std::size_t>{65536, 70001 - 65536}));

  const MobiWriter failing = [](ByteSpan) -> bq::Status { return bq::fail("disk full"); };
  // The writer's own message, "disk full", does not reach the caller; a general I/O error takes
  // its place.
  EXPECT_EQ(decompress_palmdoc_to_writer(input, failing).error(),
            mobi_error(kIoError, "MOBI output writer failed"));
}

// A dictionary of 8-bit codes: byte 255 - i names phrase i.
std::vector<Bytes> huff_book(const std::vector<Phrase>& phrases) {
  return {fixed_huff_record(8),
          cdic_record(phrases, static_cast<std::uint32_t>(phrases.size()), 8)};
}

// The spans borrow from the records only during the call. The decoder holds its own copies of the
// phrases, so callers may pass temporary records and keep the result.
bq::Result<HuffDecoder> build(const std::vector<Bytes>& records) {
  std::vector<ByteSpan> spans(records.begin(), records.end());
  return build_huff_decoder(spans);
}

TEST(HuffCdic, DecodesLiteralAndCodedPhrases) {
  auto decoder = build(huff_book({{true, bytes_of("Hello ")},
                                  {true, bytes_of("world")},
                                  {false, Bytes{255, 254}},  // phrase 0 then phrase 1
                                  {true, bytes_of(".")}}));
  ASSERT_TRUE(decoder) << decoder.error().display();
  EXPECT_EQ(text_of(decoder->dictionary[2]), "Hello world");
  // Byte 253 names phrase 255 - 253 = 2, already expanded to 11 bytes, and 252 names phrase 3, the
  // full stop. That makes 12 bytes, so the limit of 11 below is one too few.
  EXPECT_EQ(text_of(*decompress_huff(*decoder, Bytes{253, 252}, 100)), "Hello world.");
  EXPECT_EQ(decompress_huff(*decoder, Bytes{253, 252}, 11).error().message,
            "MOBI output exceeds the configured limit");
  // Byte 200 gives index 55, far beyond the four phrases.
  EXPECT_EQ(decompress_huff(*decoder, Bytes{200}, 100).error().message,
            "HUFF code is out of bounds");
  std::string written;
  const MobiWriter writer = [&](ByteSpan chunk) -> bq::Status {
    written += as_chars(chunk);
    return {};
  };
  EXPECT_EQ(*decompress_huff_to_writer(*decoder, Bytes{253, 252}, writer), 12u);
  EXPECT_EQ(written, "Hello world.");
}

TEST(HuffCdic, PartialLastCodeIsPadding) {
  // 3-bit codes: one byte holds two codes and two bits of padding.
  std::vector<Phrase> phrases;
  for (char c = 'a'; c < 'a' + 8; ++c)
    phrases.push_back({true, Bytes{static_cast<std::uint8_t>(c)}});
  auto decoder = build({fixed_huff_record(3), cdic_record(phrases, 8, 3)});
  ASSERT_TRUE(decoder);
  // Codes 7 (phrase 0, 'a') and 6 (phrase 1, 'b'), then 2 bits.
  EXPECT_EQ(text_of(*decompress_huff(*decoder, Bytes{0b11111011}, 100)), "ab");
}

TEST(HuffCdic, NonTerminalCodesUseTheRangeTable) {
  // Every top byte says "at least 1 bit"; no 1-bit code exists, so the walk
  // moves on to the 2-bit range.
  Bytes huff = fixed_huff_record(2);
  // The value 1 means length 1 with the terminal bit clear, so decoding can't take the code length
  // from this table and has to search the ranges.
  for (int i = 0; i < 256; ++i) testing::put_u32(huff, 24 + 4 * i, (0u << 8) | 1);
  // A 1-bit code is 0 or 1, both below 2, so the search always goes past length 1.
  testing::put_u32(huff, 24 + 1024, 2);  // min code of length 1 above every 1-bit code
  std::vector<Phrase> phrases = {
      {true, bytes_of("w")}, {true, bytes_of("x")}, {true, bytes_of("y")}, {true, bytes_of("z")}};
  auto decoder = build({huff, cdic_record(phrases, 4, 2)});
  ASSERT_TRUE(decoder) << decoder.error().display();
  // The byte splits into the codes 3, 2, 1 and 0. Subtracted from the largest 2-bit code, 3, they
  // give phrases 0 to 3 in order.
  EXPECT_EQ(text_of(*decompress_huff(*decoder, Bytes{0b11100100}, 100)), "wxyz");
}

TEST(HuffCdic, DictionaryFaults) {
  EXPECT_EQ(build({fixed_huff_record(8)}).error().message, "HUFF/CDIC record count is invalid");
  EXPECT_EQ(build({bytes_of("HUFX"), bytes_of("CDIC")}).error().message,
            "HUFF record magic is missing");
  Bytes huff = fixed_huff_record(8);
  // This offset leaves 255 bytes for the range table, one less than the 256 it needs.
  testing::put_u32(huff, 12, static_cast<std::uint32_t>(huff.size() - 255));
  EXPECT_EQ(build({huff, cdic_record({{true, {}}}, 1, 8)}).error().message,
            "HUFF table range is invalid");
  Bytes zero_length = fixed_huff_record(8);
  // 0x80 sets the terminal bit but leaves the five length bits zero.
  testing::put_u32(zero_length, 24, 0x80);
  EXPECT_EQ(build({zero_length, cdic_record({{true, {}}}, 1, 8)}).error().message,
            "HUFF code length is invalid");
  EXPECT_EQ(build({fixed_huff_record(8), bytes_of("CDIX")}).error().message,
            "CDIC record magic is missing");
  EXPECT_EQ(build({fixed_huff_record(8), cdic_record({}, 0, 8)}).error().message,
            "HUFF dictionary is empty");
  // 2,000,000 is above kHuffMaxPhrases, so the declared count alone is enough to refuse the
  // record.
  EXPECT_EQ(build({fixed_huff_record(8), cdic_record({}, 2000000, 8)}).error().code,
            kLimitExceeded);
  EXPECT_EQ(build({fixed_huff_record(8), cdic_record({{true, {}}}, 1, 32)}).error().message,
            "CDIC code length is invalid");
  // The entry still declares three bytes, but only two remain after the cut.
  Bytes cut = cdic_record({{true, bytes_of("abc")}}, 1, 8);
  cut.pop_back();
  EXPECT_EQ(build({fixed_huff_record(8), cut}).error().message, "CDIC entry range is invalid");
  // Three declared phrases need 6 bytes of offsets, more than a record with one empty phrase
  // holds.
  EXPECT_EQ(build({fixed_huff_record(8), cdic_record({{true, {}}}, 3, 8)}).error().message,
            "CDIC offset table is truncated");
  // Byte 254 names phrase 1, which is the very phrase being expanded.
  EXPECT_EQ(build(huff_book({{true, {}}, {false, Bytes{254}}})).error().message,
            "HUFF dictionary contains a cycle");
}

TEST(HuffCdic, RecursionDepthIsBoundedAt64) {
  // Phrase i is coded as phrase i + 1; the last phrase is literal.
  auto chain = [](int coded) {
    std::vector<Phrase> phrases;
    for (int i = 0; i < coded; ++i) {
      phrases.push_back({false, Bytes{static_cast<std::uint8_t>(255 - (i + 1))}});
    }
    phrases.push_back({true, bytes_of("end")});
    return huff_book(phrases);
  };
  // Phrase 0 is expanded first, at depth 0, before any other phrase is ready, so the whole chain
  // is walked in one recursion. One more link puts the literal at depth 65, which is refused.
  auto deep = build(chain(64));  // the literal is reached at depth 64
  ASSERT_TRUE(deep) << deep.error().display();
  EXPECT_EQ(text_of(deep->dictionary[0]), "end");
  EXPECT_EQ(build(chain(65)).error(),
            mobi_error(kLimitExceeded, "HUFF dictionary recursion is too deep"));
}

}  // namespace
}  // namespace bq::formats::mobi
