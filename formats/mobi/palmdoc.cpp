/*
 * Cuts the trailing entries off a text record and expands PalmDOC-compressed bytes. A record is
 * stripped first, since its trailing bytes would otherwise be decoded as text. Both decompress
 * functions run the same decoder and differ in where MobiOutput sends the bytes and in the limit.
 * The decoder keeps its own short history, so back references work without reading the output
 * again.
 */
#include "formats/mobi/palmdoc.h"

#include <algorithm>
#include <array>
#include <bit>

namespace bq::formats::mobi {
namespace {

// The last 2,047 output bytes: the farthest a back reference can reach.
class PalmDocHistory {
 public:
  void push(std::uint8_t byte) {
    ring_[next_] = byte;
    next_ = (next_ + 1) % ring_.size();
  }
  std::uint8_t back(std::size_t distance) const {
    // Distance 1 is the newest byte. Adding the ring size first keeps the unsigned subtraction
    // from wrapping: with next_ at 3, distance 5 reads slot 2046.
    return ring_[(next_ + ring_.size() - distance) % ring_.size()];
  }

 private:
  std::array<std::uint8_t, 2048> ring_{};
  std::size_t next_ = 0;
};

bq::Status run_palmdoc(ByteSpan in, MobiOutput& out) {
  PalmDocHistory history;
  auto emit = [&](std::uint8_t byte) -> bq::Status {
    auto written = out.push(byte);
    if (!written) return written;
    // Recorded after the output accepts the byte, so history and output stay in step.
    history.push(byte);
    return {};
  };
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::uint8_t c = in[pos++];
    if (c >= 1 && c <= 8) {
      if (in.size() - pos < c) return mobi_fail(kInvalidMobi, "literal run is truncated");
      for (std::size_t i = 0; i < c; ++i) {
        auto r = emit(in[pos++]);
        if (!r) return r;
      }
    } else if (c <= 0x7F) {
      // Bytes 0 and 9 to 0x7F stand for themselves.
      auto r = emit(c);
      if (!r) return r;
    } else if (c <= 0xBF) {
      if (pos >= in.size()) return mobi_fail(kInvalidMobi, "back reference is truncated");
      // Eleven bits of distance and three of length: 0x80 0x0B gives distance 1 and length 3 + 3 =
      // 6.
      const std::uint16_t w = static_cast<std::uint16_t>((c << 8) | in[pos++]);
      const std::size_t distance = (w >> 3) & 0x7FF;
      const std::size_t length = (w & 7) + 3;
      if (distance == 0 || distance > out.total()) {
        return mobi_fail(kInvalidMobi, "back reference distance is invalid");
      }
      // Copies byte by byte because the length may exceed the distance: after "a", distance 1 and
      // length 6 add six more.
      for (std::size_t i = 0; i < length; ++i) {
        auto r = emit(history.back(distance));
        if (!r) return r;
      }
    } else {
      // One byte stands for a space and a character: 0xE1 gives a space and "a" (0x61).
      auto r = emit(0x20);
      if (!r) return r;
      r = emit(c & 0x7F);
      if (!r) return r;
    }
  }
  return out.finish();
}

// The size of the entry that ends the kept part, read from its last bytes.
std::uint64_t trailing_entry_size(ByteSpan kept) {
  // Seven bits per byte, restarting at a byte with the high bit set: 00 41 82 05 gives 2 * 128 + 5
  // = 261. The part must not be empty, which the caller checks.
  const std::size_t n = std::min<std::size_t>(4, kept.size());
  const ByteSpan tail = kept.last(n);
  std::uint64_t value = tail[0] & 0x7F;
  for (std::size_t i = 1; i < n; ++i) {
    if (tail[i] & 0x80) {
      value = tail[i] & 0x7F;
    } else {
      value = (value << 7) | (tail[i] & 0x7F);
    }
  }
  return value;
}

}  // namespace

bq::Result<ByteSpan> strip_trailing_entries(ByteSpan record, std::uint16_t trailing_flags) {
  std::uint64_t kept = record.size();
  // Each set bit above bit 0 means one entry, removed from the end backwards; flags 7 mean two
  // entries and a multibyte trailer.
  const int entries = std::popcount(static_cast<unsigned>(trailing_flags >> 1));
  for (int i = 0; i < entries; ++i) {
    if (kept == 0) return mobi_fail(kInvalidMobi, "trailing entry is missing");
    const std::uint64_t size = trailing_entry_size(record.first(kept));
    if (size == 0 || size > kept) {
      return mobi_fail(kInvalidMobi, "trailing entry length is invalid");
    }
    kept -= size;
  }
  if (trailing_flags & 1) {
    // The trailer lies before the entries, so it is read once they are gone. If they used up the
    // whole record, byte 0 is read instead, and the size of at least 1 then fails against 0 kept
    // bytes.
    const std::uint64_t at = kept == 0 ? 0 : kept - 1;
    if (at >= record.size()) return mobi_fail(kInvalidMobi, "multibyte trailer is missing");
    const std::uint64_t size = (record[at] & 3) + 1;
    if (size > kept) return mobi_fail(kInvalidMobi, "multibyte trailer length is invalid");
    kept -= size;
  }
  return record.first(kept);
}

bq::Result<std::vector<std::uint8_t>> decompress_palmdoc(ByteSpan input, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  // A first guess held down by the limit; the text may grow beyond it.
  bytes.reserve(std::min<std::uint64_t>(input.size(), limit));
  MobiOutput out(bytes, limit);
  auto done = run_palmdoc(input, out);
  if (!done) return tl::unexpected(done.error());
  return bytes;
}

bq::Result<std::uint64_t> decompress_palmdoc_to_writer(ByteSpan input, const MobiWriter& writer) {
  MobiOutput out(writer, kMobiOutputLimit);
  auto done = run_palmdoc(input, out);
  if (!done) return tl::unexpected(done.error());
  return out.total();
}

}  // namespace bq::formats::mobi
