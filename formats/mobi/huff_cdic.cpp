/*
 * Builds a decoder from one HUFF record and the CDIC records after it, then uses it to turn bit
 * streams into phrases. Phrases may themselves be coded with the same Huffman code, so building
 * first collects the raw phrases and then expands each one recursively into the dictionary. The
 * same bit walk, walk_codes, serves both expansion and text decoding; only the action taken for
 * each phrase index differs. The code tables must therefore be filled before expansion starts, and
 * after it decoding only copies finished phrases.
 */
#include "formats/mobi/huff_cdic.h"

#include <functional>
#include <limits>

namespace bq::formats::mobi {
namespace {

// Points into a CDIC record, so the records must stay alive until every phrase is expanded. A
// phrase that isn't literal holds Huffman codes.
struct RawPhrase {
  bool literal = false;
  ByteSpan bytes;
};

// The 32 bits from bit `pos` on (most significant bit first); bits past the
// end read as zero.
std::uint32_t bit_window(ByteSpan in, std::uint64_t pos) {
  const std::uint64_t first = pos / 8;
  std::uint64_t wide = 0;
  // A 32-bit window that starts inside a byte touches five bytes, 40 bits in all. At pos 3 the
  // shift by 5 drops the low bits, and the cast to 32 bits drops the 3 bits before pos.
  for (std::uint64_t i = 0; i < 5; ++i) {
    const std::uint64_t at = first + i;
    wide = (wide << 8) | (at < in.size() ? in[at] : 0);
  }
  return static_cast<std::uint32_t>(wide >> (8 - pos % 8));
}

// Decodes `in`, handing every phrase index to `emit`.
bq::Status walk_codes(const HuffDecoder& d, std::size_t phrase_count, ByteSpan in,
                      const std::function<bq::Status(std::size_t)>& emit) {
  if (in.size() > std::numeric_limits<std::uint64_t>::max() / 8) {
    return mobi_fail(kLimitExceeded, "HUFF input bit length overflows");
  }
  const std::uint64_t total_bits = std::uint64_t{in.size()} * 8;
  std::uint64_t pos = 0;
  while (pos < total_bits) {
    const std::uint32_t x = bit_window(in, pos);
    // The top 8 bits select an entry that either settles the length or gives the shortest length
    // to try.
    const HuffCode& entry = d.codes[x >> 24];
    if (entry.length < 1 || entry.length > 32) {
      return mobi_fail(kInvalidMobi, "HUFF code length is invalid");
    }
    unsigned n = entry.length;
    std::uint32_t max_code = entry.max_code;
    // Without the terminal bit the length grows until the first n bits of the window reach the
    // smallest code of that length; the maximum must then come from the same length.
    if (!entry.terminal) {
      while (n <= 32 && (x >> (32 - n)) < d.min_code[n]) ++n;
      if (n > 32) return mobi_fail(kInvalidMobi, "HUFF code cannot be resolved");
      max_code = d.max_code[n];
    }
    if (pos > std::numeric_limits<std::uint64_t>::max() - n) {
      return mobi_fail(kLimitExceeded, "HUFF bit position overflows");
    }
    const std::uint64_t next = pos + n;
    // Tested before the code is looked up, so leftover bits at the end never turn into a phrase or
    // an index error.
    if (next > total_bits) break;  // a partial code at the end is padding
    const std::uint32_t code = n == 32 ? x : x >> (32 - n);
    if (max_code < code) return mobi_fail(kInvalidMobi, "HUFF dictionary code is invalid");
    // Codes count down from the largest of their length: with a maximum of 255, code 255 is phrase
    // 0 and code 253 is phrase 2. The check above keeps the subtraction from wrapping.
    const std::uint64_t index = max_code - code;
    if (index >= phrase_count) return mobi_fail(kInvalidMobi, "HUFF code is out of bounds");
    auto r = emit(static_cast<std::size_t>(index));
    if (!r) return r;
    pos = next;
  }
  return {};
}

enum class State : std::uint8_t { kNotStarted, kInProgress, kDone };

// Expands phrases depth first and keeps each result. decoder.dictionary and state must already
// have one element per raw phrase, since expand assigns by index.
struct Expander {
  HuffDecoder& decoder;
  const std::vector<RawPhrase>& raw;
  std::vector<State> state;
  std::uint64_t total = 0;

  bq::Status expand(std::size_t i, int depth) {
    if (depth > kHuffMaxDepth) {
      return mobi_fail(kLimitExceeded, "HUFF dictionary recursion is too deep");
    }
    if (i >= raw.size()) return mobi_fail(kInvalidMobi, "HUFF code is out of bounds");
    // A phrase in progress is one whose expansion is still on the call stack, so meeting it again
    // means it contains itself. The depth test runs first: a cycle of more than 64 phrases is
    // reported as too deep instead.
    if (state[i] == State::kInProgress) {
      return mobi_fail(kInvalidMobi, "HUFF dictionary contains a cycle");
    }
    if (state[i] == State::kDone) return {};
    state[i] = State::kInProgress;
    std::vector<std::uint8_t> bytes;
    if (raw[i].literal) {
      if (raw[i].bytes.size() > kHuffMaxPhraseBytes) {
        return mobi_fail(kLimitExceeded, "HUFF dictionary entry exceeds the configured limit");
      }
      bytes.assign(raw[i].bytes.begin(), raw[i].bytes.end());
    } else {
      MobiOutput out(bytes, kHuffMaxPhraseBytes);
      // Each inner phrase is complete before its bytes are appended, and a failure at any depth
      // ends the walk and comes back unchanged.
      auto walked = walk_codes(decoder, raw.size(), raw[i].bytes, [&](std::size_t j) -> bq::Status {
        auto inner = expand(j, depth + 1);
        if (!inner) return inner;
        return out.write(ByteSpan(decoder.dictionary[j]));
      });
      if (!walked) return walked;
    }
    // Finished phrases return early above, so each one counts once here however often others use
    // it.
    total += bytes.size();
    if (total > kHuffMaxDictionaryBytes) {
      return mobi_fail(kLimitExceeded, "HUFF dictionary output is too large");
    }
    decoder.dictionary[i] = std::move(bytes);
    state[i] = State::kDone;
    return {};
  }
};

// Appends the phrases of one CDIC record. count carries the number taken from earlier records,
// because the total in the header covers the whole dictionary.
bq::Status read_cdic(ByteSpan r, std::uint64_t& count, std::vector<RawPhrase>& phrases) {
  if (!has_magic(r, 0, "CDIC")) return mobi_fail(kInvalidMobi, "CDIC record magic is missing");
  if (r.size() < 12) return mobi_fail(kInvalidMobi, "integer field is truncated");
  const std::uint64_t header_length = *read_u32(r, 4);
  const std::uint64_t total = *read_u32(r, 8);
  if (total > kHuffMaxPhrases) {
    return mobi_fail(kLimitExceeded, "HUFF dictionary entry count exceeds the configured limit");
  }
  if (r.size() < 16) return mobi_fail(kInvalidMobi, "integer field is truncated");
  const std::uint32_t bits = *read_u32(r, 12);
  if (bits > 31) return mobi_fail(kInvalidMobi, "CDIC code length is invalid");
  if (header_length > r.size()) return mobi_fail(kInvalidMobi, "CDIC header range is invalid");
  const ByteSpan rest = r.subspan(header_length);
  // A record holds at most 2^bits phrases. With bits 8 and a total of 300, the first record
  // supplies 256, the second 44 and a further one none.
  const std::uint64_t n =
      count >= total ? 0 : std::min<std::uint64_t>(std::uint64_t{1} << bits, total - count);
  if (rest.size() < 2 * n) return mobi_fail(kInvalidMobi, "CDIC offset table is truncated");
  for (std::uint64_t k = 0; k < n; ++k) {
    // Offsets count from the end of the header, where the offset table itself begins, not from the
    // start of the record.
    const std::uint64_t offset = *read_u16(rest, 2 * k);
    const auto head = read_u16(rest, offset);
    if (!head) return mobi_fail(kInvalidMobi, "integer field is truncated");
    // The top bit marks a literal and the other 15 give the length, so 0x8003 is a literal of
    // three bytes.
    const std::uint64_t length = *head & 0x7FFF;
    if (offset + 2 + length > rest.size()) {
      return mobi_fail(kInvalidMobi, "CDIC entry range is invalid");
    }
    phrases.push_back({(*head & 0x8000) != 0, rest.subspan(offset + 2, length)});
  }
  count += n;
  return {};
}

bq::Status run_huff(const HuffDecoder& d, ByteSpan input, MobiOutput& out) {
  auto walked = walk_codes(d, d.dictionary.size(), input,
                           [&](std::size_t i) { return out.write(ByteSpan(d.dictionary[i])); });
  // finish runs only after a complete walk; a decoding error is returned without it.
  if (!walked) return walked;
  return out.finish();
}

}  // namespace

bq::Result<HuffDecoder> build_huff_decoder(const std::vector<ByteSpan>& records) {
  if (records.size() < 2) return mobi_fail(kInvalidMobi, "HUFF/CDIC record count is invalid");
  const ByteSpan huff = records[0];
  if (!has_magic(huff, 0, "HUFF")) return mobi_fail(kInvalidMobi, "HUFF record magic is missing");
  if (huff.size() < 16) return mobi_fail(kInvalidMobi, "integer field is truncated");
  const std::uint64_t code_offset = *read_u32(huff, 8);
  const std::uint64_t range_offset = *read_u32(huff, 12);
  // The tables take 256 * 4 = 1024 and 32 * 8 = 256 bytes. Both offsets are 32-bit values held in
  // 64 bits, so the sums can't wrap.
  if (code_offset + 1024 > huff.size() || range_offset + 256 > huff.size()) {
    return mobi_fail(kInvalidMobi, "HUFF table range is invalid");
  }
  HuffDecoder decoder;
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t v = *read_u32(huff, code_offset + 4 * i);
    HuffCode& c = decoder.codes[i];
    // 0xFF88, for example, unpacks to length 8, terminal, with maximum code 255.
    c.length = static_cast<std::uint8_t>(v & 0x1F);
    c.terminal = (v & 0x80) != 0;
    c.max_code = v >> 8;
    if (c.length == 0) return mobi_fail(kInvalidMobi, "HUFF code length is invalid");
  }
  // Slot 0 stays unused so that a code length can serve directly as the index.
  for (std::size_t n = 1; n <= 32; ++n) {
    decoder.min_code[n] = *read_u32(huff, range_offset + 8 * (n - 1));
    decoder.max_code[n] = *read_u32(huff, range_offset + 8 * (n - 1) + 4);
  }
  std::vector<RawPhrase> raw;
  std::uint64_t count = 0;
  for (std::size_t k = 1; k < records.size(); ++k) {
    auto read = read_cdic(records[k], count, raw);
    if (!read) return tl::unexpected(read.error());
  }
  if (raw.empty()) return mobi_fail(kInvalidMobi, "HUFF dictionary is empty");
  if (raw.size() > kHuffMaxPhrases) {
    return mobi_fail(kLimitExceeded, "HUFF dictionary entry count exceeds the configured limit");
  }
  decoder.dictionary.resize(raw.size());
  Expander expander{decoder, raw, std::vector<State>(raw.size(), State::kNotStarted)};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Each phrase starts at depth 0; those already expanded as part of an earlier one return at
    // once.
    auto expanded = expander.expand(i, 0);
    if (!expanded) return tl::unexpected(expanded.error());
  }
  return decoder;
}

bq::Result<std::vector<std::uint8_t>> decompress_huff(const HuffDecoder& decoder, ByteSpan input,
                                                      std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  MobiOutput out(bytes, limit);
  auto done = run_huff(decoder, input, out);
  // On failure the bytes decoded so far are dropped with the local vector, so callers never see
  // partial output.
  if (!done) return tl::unexpected(done.error());
  return bytes;
}

bq::Result<std::uint64_t> decompress_huff_to_writer(const HuffDecoder& decoder, ByteSpan input,
                                                    const MobiWriter& writer) {
  MobiOutput out(writer, kMobiOutputLimit);
  auto done = run_huff(decoder, input, out);
  if (!done) return tl::unexpected(done.error());
  return out.total();
}

}  // namespace bq::formats::mobi
