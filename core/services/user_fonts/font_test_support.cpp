/*
 * Builds font bytes in memory for tests, writing big-endian fields by hand so that a test controls
 * exactly what a parser sees. The put and get helpers carry the byte order for everything else
 * here. A test can make a `name` table with name_table, splice it into a real font with
 * with_name_table, and wrap the result with collection_of. Inputs are trusted to be well formed:
 * offsets read from a font are used without bounds checks.
 */
#include "core/services/user_fonts/font_test_support.h"

#include <woff2/decode.h>
#include <woff2/output.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "core/utils/text.h"

namespace bq::user_fonts::test_support {

namespace fs = std::filesystem;

namespace {

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
uint32_t get16(const Bytes& b, size_t o) { return uint32_t(b[o]) << 8 | b[o + 1]; }
uint32_t get32(const Bytes& b, size_t o) { return get16(b, o) << 16 | get16(b, o + 2); }

}  // namespace

std::optional<Bytes> read_system_font(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::optional<Bytes> variable_serif_font() {
  const fs::path dir = fs::path(BQ_FRONTEND_DIST_DIR) / "assets";
  std::error_code ec;
  std::vector<fs::path> slices;
  // A missing directory sets `ec` at once, so the loop does not run and the result is none.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().extension() == ".woff2") slices.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes every run pick the same slice. The pick goes by
  // path alone, and a slice that cannot be read or decoded gives way to the next.
  std::sort(slices.begin(), slices.end());
  for (const auto& slice : slices) {
    const auto woff2 = read_system_font(slice);
    if (!woff2) continue;
    const size_t size = woff2::ComputeWOFF2FinalSize(woff2->data(), woff2->size());
    std::string out(size, '\0');
    woff2::WOFF2StringOut sink(&out);
    if (!woff2::ConvertWOFF2ToTTF(woff2->data(), woff2->size(), &sink)) continue;
    return Bytes(out.begin(), out.end());
  }
  return std::nullopt;
}

std::string utf16be(const std::string& utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto decoded = decode_utf8_at(utf8, i);
    out.push_back(static_cast<char>(decoded.code_point >> 8));
    out.push_back(static_cast<char>(decoded.code_point & 0xFF));
    // Advancing by at least one byte keeps a decoded length of 0 from looping forever.
    i += std::max<size_t>(decoded.length, 1);
  }
  return out;
}

Bytes name_table(const std::vector<NameEntry>& entries, bool shared_string) {
  Bytes b, strings;
  put16(b, 0);
  put16(b, static_cast<uint32_t>(entries.size()));
  // Strings start after the 6-byte header and the 12-byte records: two entries put them at 30.
  put16(b, static_cast<uint32_t>(6 + 12 * entries.size()));
  for (const auto& e : entries) {
    put16(b, e.platform_id);
    put16(b, e.encoding_id);
    put16(b, e.language_id);
    put16(b, e.name_id);
    put16(b, static_cast<uint32_t>(e.raw.size()));
    // String offsets count from the start of the string area, so the first is 0. Lengths stay each
    // entry's own even when the string is shared, so shared entries should have equal `raw` sizes.
    put16(b, shared_string ? 0 : static_cast<uint32_t>(strings.size()));
    if (!shared_string || strings.empty())
      strings.insert(strings.end(), e.raw.begin(), e.raw.end());
  }
  b.insert(b.end(), strings.begin(), strings.end());
  return b;
}

Bytes with_name_table(const Bytes& font, const Bytes& table) {
  const uint32_t count = get16(font, 4);
  // The map keeps the tables in ascending tag order, which the table directory requires, wherever
  // the new table falls.
  std::map<uint32_t, Bytes> tables;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t rec = 12 + 16 * size_t{i};
    const uint32_t offset = get32(font, rec + 8), length = get32(font, rec + 12);
    tables[get32(font, rec)] = Bytes(font.begin() + offset, font.begin() + offset + length);
  }
  tables[0x6E616D65] = table;  // 'name'
  Bytes out;
  put32(out, get32(font, 0));
  put16(out, static_cast<uint32_t>(tables.size()));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Offsets count from the start of the file, past the 12-byte header and the 16-byte records: ten
  // tables put the first one at 172.
  size_t offset = 12 + 16 * tables.size();
  Bytes data;
  for (const auto& [tag, bytes] : tables) {
    put32(out, tag);
    put32(out, 0);
    put32(out, static_cast<uint32_t>(offset + data.size()));
    put32(out, static_cast<uint32_t>(bytes.size()));
    data.insert(data.end(), bytes.begin(), bytes.end());
    while (data.size() % 4 != 0) data.push_back(0);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes collection_of(const Bytes& font, uint32_t faces) {
  Bytes out;
  put32(out, 0x74746366);  // 'ttcf'
  put32(out, 0x00010000);
  put32(out, faces);
  // The header grows by 4 bytes per face: two faces move the font by 20. Every face entry points
  // at the same directory.
  const uint32_t shift = 12 + 4 * faces;
  for (uint32_t i = 0; i < faces; ++i) put32(out, shift);
  Bytes moved = font;
  const uint32_t count = get16(font, 4);
  for (uint32_t i = 0; i < count; ++i) {
    // Table offsets in a collection count from the start of the whole file, so each record's
    // offset field, 8 bytes in, moves by the same shift.
    const size_t rec = 12 + 16 * size_t{i} + 8;
    Bytes offset;
    put32(offset, get32(font, rec) + shift);
    std::copy(offset.begin(), offset.end(), moved.begin() + static_cast<std::ptrdiff_t>(rec));
  }
  out.insert(out.end(), moved.begin(), moved.end());
  return out;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace bq::user_fonts::test_support
