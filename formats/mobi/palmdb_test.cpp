/*
 * Checks how the PalmDB record table, the MOBI header and the EXTH block are parsed, mostly at the
 * exact byte where a rule flips from accepted to refused. Small builders produce valid bytes, and
 * a test then overwrites one big-endian field to reach one particular failure. Expected messages
 * are compared word for word, so rewording an error in the parser breaks these tests.
 */
#include "formats/mobi/palmdb.h"

#include <gtest/gtest.h>

#include "testing/mobi/mobi_test_writer.h"

namespace bq::formats::mobi {
namespace {

using testing::append_u32;
using testing::Bytes;
using testing::bytes_of;
using testing::exth_block;
using testing::exth_u32;
using testing::put_u32;

// An entry takes eight bytes: the offset, then a zero word, so two offsets give a table of 16
// bytes.
Bytes table_of(const std::vector<std::uint32_t>& offsets) {
  Bytes table;
  for (std::uint32_t o : offsets) {
    append_u32(table, o);
    append_u32(table, 0);
  }
  return table;
}

TEST(PalmDbRecords, TableCases) {
  struct Case {
    std::vector<std::uint32_t> offsets;
    std::uint64_t file_length;
    std::uint64_t max_record;
    std::string_view error;  // empty: success
  };
  // The smallest offset allowed for the first record lies past the 78-byte header and its
  // eight-byte entries: 86 for one record, 94 for two.
  const std::uint64_t min1 = 78 + 8;
  const std::uint64_t min2 = 78 + 16;
  // Each error has a neighbour just inside its rule. Offsets 100 and 150 in a 200-byte file make
  // two records of 50 bytes, so a limit of 49 refuses them and 50 accepts them. Equal offsets are
  // accepted, falling ones are not.
  const Case cases[] = {
      {{static_cast<std::uint32_t>(min1)}, min1, min1, ""},  // one empty record at the end
      {{static_cast<std::uint32_t>(min1 - 1)}, 200, 200, "first PalmDB record offset is invalid"},
      {{201}, 200, 200, "first PalmDB record offset is invalid"},
      {{100, 90}, 200, 200, "PalmDB record offsets are not monotonic"},
      {{100, 100}, 200, 200, ""},
      {{100, 150}, 200, 49, "PalmDB record exceeds the configured limit"},
      {{100, 150}, 200, 50, ""},
  };
  for (const Case& c : cases) {
    auto records = parse_palmdb_records(c.offsets.size(), table_of(c.offsets), c.file_length,
                                        c.offsets.size() == 1 ? min1 : min2, c.max_record);
    if (c.error.empty()) {
      ASSERT_TRUE(records) << records.error().display();
      EXPECT_EQ(records->size(), c.offsets.size());
    } else {
      ASSERT_FALSE(records);
      EXPECT_EQ(records.error().message, c.error);
    }
  }
  // A record ends where the next begins and the last ends with the file, so two offsets of 100
  // give lengths 0 and 100.
  auto records = parse_palmdb_records(2, table_of({100, 100}), 200, min2, 200);
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[0], (PalmRecord{100, 0}));
  EXPECT_EQ((*records)[1], (PalmRecord{100, 100}));
  EXPECT_EQ(parse_palmdb_records(2, table_of({100, 150}), 200, min2, 49).error().code,
            kLimitExceeded);
  EXPECT_EQ(parse_palmdb_records(0, {}, 200, 78, 200).error().message, "PalmDB has no records");
  // Two records need 16 table bytes, and one entry supplies eight.
  EXPECT_EQ(parse_palmdb_records(2, table_of({100}), 200, min2, 200).error().message,
            "PalmDB record table is truncated");
}

TEST(PalmDbRecords, WholeFileChecks) {
  // One byte short of the 78-byte header.
  EXPECT_EQ(read_palmdb_records(Bytes(77, 0), 100).error().with_code_prefix().display(),
            "invalid_mobi: PalmDB header is truncated");
  Bytes header(78, 0);
  // The count is a big-endian pair ending at byte 77, so setting its low byte alone makes it two.
  header[77] = 2;  // two records, no table
  EXPECT_EQ(read_palmdb_records(header, 100).error().message, "PalmDB record table is truncated");
  const Bytes file = testing::palmdb({bytes_of("abc"), bytes_of("de")});
  auto records = read_palmdb_records(file, file.size());
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[1].length, 2u);
}

// Places the magic at 16 and the header length at 20. Below 24 bytes the length field is left
// unwritten, which lets a test cut a record inside it; a size under 20 would write out of bounds.
Bytes header_record(std::uint32_t header_length, std::size_t size) {
  Bytes r(size, 0);
  r[16] = 'M';
  r[17] = 'O';
  r[18] = 'B';
  r[19] = 'I';
  if (size >= 24) put_u32(r, 20, header_length);
  return r;
}

TEST(MobiHeader, LengthAndRangeRules) {
  // Thirteen bytes fail at an integer read before the magic is looked at, while thirty zero bytes
  // get as far as the magic.
  EXPECT_EQ(parse_mobi_header(Bytes(13, 0)).error().message, "integer field is truncated");
  EXPECT_EQ(parse_mobi_header(Bytes(30, 0)).error().message, "MOBI header magic is missing");
  EXPECT_EQ(parse_mobi_header(header_record(0, 22)).error().message, "integer field is truncated");
  EXPECT_EQ(parse_mobi_header(header_record(115, 400)).error().message,
            "MOBI header length is invalid");
  // The header length counts from the magic at byte 16, so 116 needs 16 + 116 = 132 bytes; 131
  // fails and 132 passes.
  EXPECT_EQ(parse_mobi_header(header_record(116, 131)).error().message,
            "MOBI header range is invalid");
  auto minimal = parse_mobi_header(header_record(116, 132));
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->fdst_index);
  EXPECT_EQ(minimal->trailing_flags, 0);
  EXPECT_FALSE(minimal->skeleton_index || minimal->fragment_index || minimal->ncx_index ||
               minimal->guide_index);

  // The flags word fills bytes 240 to 243, so it needs a header length of 228 (16 + 228 = 244).
  // With 227 it counts as absent and reads as 0, although the record itself is long enough.
  Bytes r = header_record(227, 300);
  put_u32(r, 240, 0x00010003);
  EXPECT_EQ(parse_mobi_header(r)->trailing_flags, 0);
  put_u32(r, 20, 228);
  // The trailing flags are the low 16 bits of the word, 3 here, while extra_flags keeps the whole
  // of it.
  EXPECT_EQ(parse_mobi_header(r)->trailing_flags, 3);
  EXPECT_EQ(parse_mobi_header(r)->extra_flags, 0x00010003u);

  Bytes full = header_record(264, 280);
  put_u32(full, 192, 7);
  put_u32(full, 196, 2);
  // An index of 0xFFFFFFFF means that there is none, so the optional stays empty.
  put_u32(full, 248, 0xFFFFFFFF);
  put_u32(full, 252, 9);
  auto h = parse_mobi_header(full);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->fdst_index, 7u);
  EXPECT_EQ(h->fdst_count, 2u);
  EXPECT_FALSE(h->fragment_index);
  EXPECT_EQ(h->skeleton_index, 9u);
}

TEST(Kf8Boundary, ExthWalk) {
  // With two type-121 records the later one wins.
  auto two = find_kf8_boundary(exth_block({exth_u32(121, 4), exth_u32(121, 9)}));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, 9u);
  // Type-121 records of 8 or 11 bytes carry no value and are skipped.
  auto short_ones =
      find_kf8_boundary(exth_block({exth_u32(121, 5), {121, {}}, {121, Bytes{1, 2, 3}}}));
  ASSERT_TRUE(short_ones);
  EXPECT_EQ(*short_ones, 5u);
  // A block without the record is a success holding no value, not an error.
  EXPECT_EQ(find_kf8_boundary(exth_block({}))->has_value(), false);
  // Records past the bound are not read, as the reader does not read them.
  std::vector<testing::ExthRecord> filler(kMaxExthRecords - 1, exth_u32(100, 0));
  filler.push_back(exth_u32(121, 7));
  EXPECT_EQ(find_kf8_boundary(exth_block(filler)).value(), std::optional<std::uint32_t>(7));
  // One more record in front pushes the boundary just past the bound, so it goes unseen and no
  // error is raised.
  filler.insert(filler.begin(), exth_u32(100, 0));
  EXPECT_EQ(find_kf8_boundary(exth_block(filler)).value(), std::nullopt);

  Bytes lying = exth_block({exth_u32(121, 1)});
  put_u32(lying, 8, 3);  // three records promised, one present
  EXPECT_EQ(find_kf8_boundary(lying).error().message, "integer field is truncated");
  Bytes padded = lying;
  padded.resize(padded.size() + 8, 0);  // a record head of zeros past the block
  // The declared length must grow with the padding, so that the walk reads the zeros as a record
  // of length 0, less than its own eight-byte head.
  put_u32(padded, 4, static_cast<std::uint32_t>(padded.size()));
  EXPECT_EQ(find_kf8_boundary(padded).error().message, "EXTH record is too short");
  Bytes past = exth_block({exth_u32(121, 1)});
  // Byte 16 holds the first record's length; 40 runs past the end of the block.
  put_u32(past, 16, 40);
  EXPECT_EQ(find_kf8_boundary(past).error().message, "EXTH record range is invalid");

  EXPECT_EQ(find_kf8_boundary(bytes_of("EXT")).error().message, "EXTH header magic is missing");
  EXPECT_EQ(find_kf8_boundary(bytes_of("EXTHab")).error().message, "integer field is truncated");
  Bytes small = exth_block({});
  // The fixed part of the block is 12 bytes: 11 is less than that, and 13 is more than the buffer
  // holds.
  put_u32(small, 4, 11);
  EXPECT_EQ(find_kf8_boundary(small).error().message, "EXTH header is too short");
  put_u32(small, 4, 13);
  EXPECT_EQ(find_kf8_boundary(small).error().message, "EXTH range is invalid");
}

}  // namespace
}  // namespace bq::formats::mobi
