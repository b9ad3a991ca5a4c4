/*
 * Builds small PalmDB books in memory and checks what the readers of indexes, flow tables and
 * navigation labels return for them. open_book turns a header and a list of records into a parsed
 * context, read_spec sends one index through it, and labels_for lays out an NCX index and an
 * optional guide before asking for labels. The MOBI header takes record 0, so the first extra
 * record is number 1, and the index numbers in the tests count from there. Failure cases compare
 * the whole displayed message, so rewording an error in a reader breaks them.
 */
#include "formats/mobi/kf8_index.h"

#include <gtest/gtest.h>

#include "formats/book_extractor/book_file.h"
#include "testing/mobi/mobi_test_writer.h"

namespace bq::formats::mobi {
namespace {

using testing::Bytes;
using testing::forward_varlen;
using testing::IndexSpec;
using testing::RawEntry;
using testing::Record0;
using testing::SimpleEntry;

// A file whose record 0 is a MOBI header and whose records 1.. are `rest`.
struct Book {
  // The context's source is made from these bytes, so both live in one object, and returning it
  // behind a unique_ptr keeps the buffer's address the same.
  Bytes file;
  KindleHeaderContext ctx;
};

std::unique_ptr<Book> open_book(const Record0& header, const std::vector<Bytes>& rest) {
  std::vector<Bytes> records{testing::mobi_record0(header)};
  records.insert(records.end(), rest.begin(), rest.end());
  auto book = std::make_unique<Book>();
  book->file = testing::palmdb(records);
  auto table = read_palmdb_records(book->file, book->file.size());
  EXPECT_TRUE(table);
  // The header is record 0, so an index number relative to the header is also the absolute record
  // number.
  auto ctx = read_kindle_header(book_extractor::book_bytes_source(book->file), *table, 0);
  EXPECT_TRUE(ctx) << ctx.error().display();
  book->ctx = *ctx;
  return book;
}

Result<KindleIndex> read_spec(const IndexSpec& spec) {
  auto book = open_book({}, testing::index_records(spec));
  return read_kf8_index(book->ctx, 1);
}

TEST(Kf8Index, ReadsEntriesTagsAndCncx) {
  IndexSpec spec = testing::simple_index(
      {{1, 1}, {6, 2}},
      {{"SKEL0000000", {{1, {2}}, {6, {0, 300}}}}, {"SKEL0000001", {{6, {300, 5}}}}});
  auto [cncx0, offsets] = testing::cncx_record({"Chapter 1", "Zwei"});
  auto [cncx1, _] = testing::cncx_record({"Next record"});
  spec.cncx_records = {cncx0, cncx1};
  auto index = read_spec(spec);
  ASSERT_TRUE(index) << index.error().display();
  ASSERT_EQ(index->entries.size(), 2u);
  EXPECT_EQ(index->entries[0].label, "SKEL0000000");
  ASSERT_EQ(index->entries[0].tags.size(), 2u);
  EXPECT_EQ(*index->entries[0].tag(6), (std::vector<std::uint32_t>{0, 300}));
  EXPECT_EQ(index->entries[1].tag(1), nullptr);
  // A key is the string's offset in its CNCX record plus 65536 for each record before it, so the
  // first string of the second record has key 65536.
  EXPECT_EQ(index->cncx, (std::map<std::uint32_t, std::string>{
                             {0, "Chapter 1"}, {offsets[1], "Zwei"}, {65536, "Next record"}}));
  // Tag 5 is present without values and tag 9 is absent. Both give no label, as does a value that
  // is not a key of the map.
  KindleIndexEntry named{"n", {{3, {offsets[1]}}, {5, {}}}};
  EXPECT_EQ(cncx_label_for_tag(index->cncx, named, 3), "Zwei");
  EXPECT_EQ(cncx_label_for_tag(index->cncx, named, 5), std::nullopt);
  EXPECT_EQ(cncx_label_for_tag(index->cncx, named, 9), std::nullopt);
  EXPECT_EQ(cncx_label_for_tag({}, named, 3), std::nullopt);
}

TEST(Kf8Index, ControlByteLayouts) {
  // Tag 1: one-bit mask, 1 value; tag 2: mask 0x06 (two bits); tag 3: mask
  // 0x30 with value 0x20 giving two groups.
  IndexSpec spec;
  // The fields are tag number, values per group, mask and end flag; the last definition only
  // closes the control byte.
  spec.defs = {{1, 1, 0x01, 0}, {2, 1, 0x06, 0}, {3, 1, 0x30, 0}, {0, 0, 0, 1}};
  // Variable values of tag 2 follow in definition order: after tag 1's.
  Bytes ordered;
  auto put = [&](std::uint32_t v) {
    const Bytes b = forward_varlen(v);
    ordered.insert(ordered.end(), b.begin(), b.end());
  };
  put(2);  // tag 2's byte length, read while walking the control byte
  put(7);  // tag 1
  // 40 and 41 are below 128 and encode in one byte each, so the length of 2 written first covers
  // exactly these two.
  put(40);
  put(41);  // tag 2's two bytes of values
  put(10);
  put(11);  // tag 3
  // The control byte is 0x27. Masked with 0x06 it fills both bits, which makes tag 2 take a byte
  // length from the data. Masked with 0x30 it leaves 0x20, and shifted down four bits that is 2,
  // the number of groups of tag 3.
  spec.data_records = {{RawEntry{"e", {0x01 | 0x06 | 0x20}, ordered}}};
  auto index = read_spec(spec);
  ASSERT_TRUE(index) << index.error().display();
  const KindleIndexEntry& e = index->entries[0];
  EXPECT_EQ(*e.tag(1), (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(*e.tag(2), (std::vector<std::uint32_t>{40, 41}));
  EXPECT_EQ(*e.tag(3), (std::vector<std::uint32_t>{10, 11}));
}

TEST(Kf8Index, StructuralErrors) {
  IndexSpec two_ends = testing::simple_index({{1, 1}}, {{"a", {{1, {1}}}}});
  two_ends.defs.push_back({0, 0, 0, 1});  // two end flags, one control byte
  EXPECT_EQ(read_spec(two_ends).error().display(), "TAGX control byte count mismatch");

  std::vector<SimpleEntry> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({"e", {{1, {1}}}});
  IndexSpec short_count = testing::simple_index({{1, 1}}, nine);
  // Nine entries are written but ten are declared, so the reader has to compare the count with
  // what it really read.
  short_count.total = 10;
  EXPECT_EQ(read_spec(short_count).error().display(), "INDX entries count 9 != expected 10");

  IndexSpec long_label = testing::simple_index({{1, 1}}, {{"abc", {{1, {1}}}}});
  long_label.data_records[0][0].label = "abc";
  auto records = testing::index_records(long_label);
  // records[0] is the meta record and records[1] the data record, where byte 28 is the label
  // length of the first entry.
  records[1][28] = 200;  // label length beyond the entry
  auto book = open_book({}, records);
  EXPECT_EQ(read_kf8_index(book->ctx, 1).error().display(), "INDX label too long");

  IndexSpec missing_data = testing::simple_index({{1, 1}}, {{"a", {{1, {1}}}}});
  auto only_meta = testing::index_records(missing_data);
  // With the meta record alone the book ends at record 1, so the entries looked for in record 2
  // are missing. Index 5 fails earlier, on the meta record itself.
  only_meta.resize(1);
  book = open_book({}, only_meta);
  EXPECT_EQ(read_kf8_index(book->ctx, 1).error().display(), "record index 2 out of bounds");
  EXPECT_EQ(read_kf8_index(book->ctx, 5).error().display(), "record index 5 out of bounds");

  book = open_book({}, {testing::bytes_of("INDX but far too short")});
  EXPECT_EQ(read_kf8_index(book->ctx, 1).error().display(), "invalid INDX record");

  IndexSpec overflow_bytes;
  overflow_bytes.defs = {{2, 1, 0x03, 0}, {0, 0, 0, 1}};
  // 0x03 fills the two-bit mask, so the 9 is a byte length, and no bytes follow it.
  overflow_bytes.data_records = {{RawEntry{"e", {0x03}, forward_varlen(9)}}};
  EXPECT_EQ(read_spec(overflow_bytes).error().display(),
            "INDX variable values out of entry bounds");
}

TEST(Kf8Index, CncxStopsAtZeroTail) {
  IndexSpec spec = testing::simple_index({{1, 1}}, {{"a", {{1, {1}}}}});
  Bytes cncx = forward_varlen(2);
  cncx.push_back('h');
  cncx.push_back('i');
  // Read as a varlen, these four bytes give 5, because only the last one has the high bit set.
  cncx.insert(cncx.end(), {0, 0, 0, 0x85});  // zeros then a byte: not a zero tail
  Bytes tail = forward_varlen(1);
  tail.push_back('x');
  // None of the six zeros has the high bit that ends a varlen, so they hold no further string;
  // reading stops after "x" without an error.
  tail.insert(tail.end(), 6, 0);
  spec.cncx_records = {cncx, tail};
  auto index = read_spec(spec);
  ASSERT_TRUE(index);
  // In record 0 the varlen over the zeros names a string past the end.
  EXPECT_EQ(index->cncx, (std::map<std::uint32_t, std::string>{{0, "hi"}, {65536, "x"}}));
}

TEST(FdstSections, AbsentErrorOrRanges) {
  Record0 header;
  header.file_version = 8;
  header.fdst_index = 1;
  header.fdst_count = 2;
  auto book = open_book(header, {testing::fdst_record({{0, 10}, {10, 25}})});
  // A section may end exactly at the text length: 25 passes here, and 24 fails below.
  auto sections = read_fdst_sections(book->ctx, 25);
  ASSERT_TRUE(sections);
  ASSERT_TRUE(*sections);
  EXPECT_EQ(**sections, (std::vector<ByteRange>{{0, 10}, {10, 25}}));
  EXPECT_EQ(read_fdst_sections(book->ctx, 24).error().display(),
            "FDST section out of rawml bounds");

  Bytes not_twelve = testing::fdst_record({{0, 10}, {10, 25}});
  testing::put_u32(not_twelve, 4, 16);
  book = open_book(header, {not_twelve});
  // The dereference unwraps the Result, so this checks for a successful read that found no table,
  // not for an error.
  EXPECT_FALSE(*read_fdst_sections(book->ctx, 25));

  Bytes cut = testing::fdst_record({{0, 10}, {10, 25}});
  // Two sections need 28 bytes, 12 before the first and 8 for each; 20 bytes hold only one.
  cut.resize(20);
  book = open_book(header, {cut});
  EXPECT_EQ(read_fdst_sections(book->ctx, 25).error().display(), "FDST record too short");

  Record0 old = header;
  // The table itself is intact here; the file version alone makes the reader ignore it.
  old.file_version = 6;
  book = open_book(old, {testing::fdst_record({{0, 10}, {10, 25}})});
  EXPECT_FALSE(*read_fdst_sections(book->ctx, 25));

  Record0 far = header;
  far.fdst_index = 9;
  book = open_book(far, {});
  EXPECT_EQ(read_fdst_sections(book->ctx, 25).error().display(), "record index 9 out of bounds");
}

// FRAG entries for files 0 and 1 with sequence numbers 10 and 11.
std::vector<KindleIndexEntry> two_file_fragments() {
  // Tag 3 holds the file number and tag 4 the sequence number, so an NCX target of 11 leads to
  // file 1.
  return {{"0", {{3, {0}}, {4, {10}}}}, {"100", {{3, {1}}, {4, {11}}}}};
}

std::map<std::uint64_t, std::string> labels_for(const std::vector<std::string>& ncx_labels,
                                                const std::vector<std::uint32_t>& targets,
                                                std::optional<std::string> guide_label) {
  auto [cncx, offsets] = testing::cncx_record(ncx_labels);
  std::vector<SimpleEntry> entries;
  for (std::size_t i = 0; i < ncx_labels.size(); ++i) {
    // Tag 3 is the label's CNCX offset and tag 6 the target, matched against the fragments'
    // sequence numbers.
    entries.push_back({std::to_string(i), {{3, {offsets[i]}}, {6, {targets[i]}}}});
  }
  IndexSpec ncx = testing::simple_index({{3, 1}, {6, 1}}, entries);
  ncx.cncx_records = {cncx};
  std::vector<Bytes> rest = testing::index_records(ncx);
  Record0 header;
  header.ncx_index = 1;
  if (guide_label) {
    auto [guide_cncx, guide_offsets] = testing::cncx_record({*guide_label});
    IndexSpec guide =
        testing::simple_index({{1, 1}, {6, 1}}, {{"toc", {{1, {guide_offsets[0]}}, {6, {0}}}}});
    guide.cncx_records = {guide_cncx};
    // Must be computed before the guide's records are appended. The added 1 stands for the header
    // record: after three NCX records the guide starts at record 4.
    header.guide_index = static_cast<std::uint32_t>(rest.size() + 1);
    for (Bytes& r : testing::index_records(guide)) rest.push_back(r);
  }
  auto book = open_book(header, rest);
  auto labels = build_kf8_navigation_labels(book->ctx, two_file_fragments());
  EXPECT_TRUE(labels) << labels.error().display();
  // An error also ends in an empty map, which some cases expect as the right answer; the EXPECT
  // above tells the two apart.
  return labels ? *labels : std::map<std::uint64_t, std::string>{};
}

TEST(NavigationLabels, NcxAndGuide) {
  EXPECT_EQ(labels_for({"<b>Chapter 1</b>", "Chapter 2"}, {10, 11}, std::nullopt),
            (std::map<std::uint64_t, std::string>{{0, "Chapter 1"}, {1, "Chapter 2"}}));
  // Two entries on one file are no conflict as long as their labels agree.
  EXPECT_EQ(labels_for({"Chapter 1", "Chapter 1"}, {10, 10}, std::nullopt),
            (std::map<std::uint64_t, std::string>{{0, "Chapter 1"}}));
  // File 0 is ambiguous: no NCX label and no guide label either.
  EXPECT_EQ(labels_for({"Chapter 1", "Part One"}, {10, 10}, "Contents"),
            (std::map<std::uint64_t, std::string>{}));
  // Guide tag 6 value 0: fragment position 0 is file 0; no sequence number 0.
  EXPECT_EQ(labels_for({"Chapter 2"}, {11}, "Contents"),
            (std::map<std::uint64_t, std::string>{{0, "Contents"}, {1, "Chapter 2"}}));
  // No fragment has sequence number 99, so the label is dropped without an error.
  EXPECT_EQ(labels_for({"Only"}, {99}, std::nullopt), (std::map<std::uint64_t, std::string>{}));
}

TEST(NavigationLabels, UnreadableNcxFails) {
  Record0 header;
  // The book has only its header record. An NCX that is named but cannot be read fails the whole
  // call, unlike a target that matches no fragment.
  header.ncx_index = 7;
  auto book = open_book(header, {});
  EXPECT_EQ(build_kf8_navigation_labels(book->ctx, two_file_fragments()).error().display(),
            "record index 7 out of bounds");
}

}  // namespace
}  // namespace bq::formats::mobi
