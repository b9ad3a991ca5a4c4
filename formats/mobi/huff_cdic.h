// HUFF/CDIC decompression: a Huffman code over a dictionary of phrases.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/mobi/bytes.h"
#include "formats/mobi/mobi_error.h"
#include "formats/mobi/mobi_output.h"

namespace bq::formats::mobi {

inline constexpr std::uint64_t kHuffMaxPhrases = 1048576;
inline constexpr std::uint64_t kHuffMaxPhraseBytes = 16777216;
inline constexpr std::uint64_t kHuffMaxDictionaryBytes = 67108864;
inline constexpr int kHuffMaxDepth = 64;

struct HuffCode {
  bool terminal = false;
  std::uint8_t length = 0;     // 1 to 31
  std::uint32_t max_code = 0;  // 24 bits
};

struct HuffDecoder {
  std::array<HuffCode, 256> codes{};
  // Index n (1 to 32) holds the minimum and maximum code of length n.
  std::array<std::uint32_t, 33> min_code{};
  std::array<std::uint32_t, 33> max_code{};
  // Every phrase expanded to plain bytes, in CDIC order.
  std::vector<std::vector<std::uint8_t>> dictionary;
};

// The HUFF record first, then the CDIC records in record order.
bq::Result<HuffDecoder> build_huff_decoder(const std::vector<ByteSpan>& records);

bq::Result<std::vector<std::uint8_t>> decompress_huff(const HuffDecoder& decoder, ByteSpan input,
                                                      std::uint64_t limit);
// Limit 64 MiB; returns the bytes written.
bq::Result<std::uint64_t> decompress_huff_to_writer(const HuffDecoder& decoder, ByteSpan input,
                                                    const MobiWriter& writer);

}  // namespace bq::formats::mobi
