// A small writer of PalmDB/MOBI/KF8 files for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::formats::mobi::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
void put_u16(Bytes& out, std::uint64_t at, std::uint16_t value);
void put_u32(Bytes& out, std::uint64_t at, std::uint32_t value);
void append_u16(Bytes& out, std::uint16_t value);
void append_u32(Bytes& out, std::uint32_t value);
// Forward varlen: seven bits per byte, the last byte marked with bit 7.
Bytes forward_varlen(std::uint32_t value);

// A PalmDB file holding the records in order.
Bytes palmdb(const std::vector<Bytes>& records);

struct ExthRecord {
  std::uint32_t type = 0;
  Bytes data;
};
Bytes exth_block(const std::vector<ExthRecord>& records);
ExthRecord exth_text(std::uint32_t type, std::string_view text);
ExthRecord exth_u32(std::uint32_t type, std::uint32_t value);

struct Record0 {
  std::uint16_t compression = 2;
  std::uint32_t text_length = 0;
  std::uint16_t text_record_count = 0;
  std::uint16_t encryption = 0;
  std::uint32_t header_length = 264;
  std::uint32_t encoding = 65001;
  std::uint32_t file_version = 6;
  std::uint32_t first_resource = 0xFFFFFFFF;
  std::uint32_t huff_offset = 0;
  std::uint32_t huff_count = 0;
  std::optional<std::uint32_t> fdst_index;
  std::uint32_t fdst_count = 0;
  std::uint32_t extra_flags = 0;
  std::optional<std::uint32_t> ncx_index;
  std::optional<std::uint32_t> fragment_index;
  std::optional<std::uint32_t> skeleton_index;
  std::optional<std::uint32_t> guide_index;
  std::string full_name;
  std::optional<std::vector<ExthRecord>> exth;  // sets the EXTH flag
};
Bytes mobi_record0(const Record0& r);

// Greedy PalmDOC: back references, space pairs and literal runs.
Bytes palmdoc_compress(std::string_view text);

// A HUFF record whose codes all have `bits` bits: code c names phrase
// 2^bits - 1 - c.
Bytes fixed_huff_record(unsigned bits);
struct Phrase {
  bool literal = true;
  Bytes bytes;
};
Bytes cdic_record(const std::vector<Phrase>& phrases, std::uint32_t total, std::uint32_t code_bits);

struct TagDef {
  std::uint8_t tag = 0;
  std::uint8_t values_per_entry = 0;
  std::uint8_t mask = 0;
  std::uint8_t end_flag = 0;
};
struct RawEntry {
  std::string label;
  Bytes controls;  // the control bytes
  Bytes values;    // the value area
};
struct IndexSpec {
  std::vector<TagDef> defs;
  std::uint32_t control_count = 1;
  std::vector<std::vector<RawEntry>> data_records;
  std::optional<std::uint32_t> total;  // default: the entries written
  std::uint32_t encoding = 65001;
  std::vector<Bytes> cncx_records;
};
// The meta record, the data records and the CNCX records.
std::vector<Bytes> index_records(const IndexSpec& spec);

// Entries of one-value-group tags: each tag carried with its values.
struct SimpleEntry {
  std::string label;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> tags;
};
// Tags with their values per entry, one control byte, one bit per tag.
IndexSpec simple_index(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& tags,
                       const std::vector<SimpleEntry>& entries);

// CNCX strings laid end to end; returns the record and each string's offset.
std::pair<Bytes, std::vector<std::uint32_t>> cncx_record(const std::vector<std::string>& strings);

Bytes fdst_record(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sections);

// A text record: PalmDOC (compression 2) or stored text, a one-byte
// multibyte trailer and one trailing entry of one byte (extra flags 3).
Bytes text_record(std::string_view text, std::uint16_t compression);
// The text cut into `pieces` records of equal size, each with its trailers.
std::vector<Bytes> text_records(std::string_view text, std::uint16_t compression,
                                std::size_t pieces);

// A KF8 book: one skeleton part per chapter with its fragment, an XHTML
// flow and a CSS flow named by the FDST, SKEL, FRAG and NCX indexes.
struct Kf8Chapter {
  std::string label;     // its NCX label
  std::string fragment;  // the body's markup
};
struct Kf8Options {
  std::vector<Kf8Chapter> chapters = {{"Chapter One", "<h1>Chapter One</h1><p>Hello world.</p>"},
                                      {"<i>Chapter Two</i>", "<p>Second &amp; last.</p>"}};
  std::string skeleton = "<html><body></body></html>";  // holds "<body>"
  std::string css = "body{}";
  // The first fragment's insert label; by default its place after <body>.
  std::optional<std::string> first_insert_label;
  bool empty_fragments = false;
  // The file number the second fragment names; by default its own part.
  std::optional<std::uint32_t> second_file_number;
  // The fragments' sequence numbers count from here; the NCX names them.
  std::uint32_t first_sequence = 10;
  // 0: the text in two records of equal size; otherwise records of this
  // many bytes of text, as readers that seek by record size expect.
  std::size_t text_record_size = 0;
  Record0 header;  // text, index and flag fields are set from the book
};
// The book's records, its header first; index numbers are relative to it.
std::vector<Bytes> kf8_records(const Kf8Options& options);

}  // namespace bq::formats::mobi::testing
