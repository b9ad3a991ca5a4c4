#include "formats/mobi/kindle_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "formats/mobi/kindle_routines.h"
#include "formats/mobi/mobi_metadata.h"
#include "testing/archive/zip_writer.h"
#include "testing/memory/peak_rss.h"
#include "testing/mobi/mobi_test_writer.h"

namespace bq::formats::mobi {
namespace {

using book_extractor::ExtractedBookText;
using testing::Bytes;
using testing::bytes_of;
using testing::Record0;

using testing::kf8_records;
using testing::Kf8Options;
using testing::text_record;
using testing::text_records;

Result<ExtractedBookText> extract(const std::vector<Bytes>& records) {
  const Bytes file = testing::palmdb(records);
  return extract_kindle_text_from_bytes(file);
}

nlohmann::json locator(const book_extractor::ExtractedTextChunk& chunk) {
  return nlohmann::json::parse(*chunk.locator_json);
}

TEST(KindleText, Kf8PartsAreRebuiltWithLabelsAndPositions) {
  auto text = extract(kf8_records({}));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(text->extractor, "kindle-native");
  EXPECT_EQ(text->format, book_extractor::BookTextFormat::kMobi);
  EXPECT_FALSE(text->text);
  ASSERT_EQ(text->chunks.size(), 2u);
  const auto& first = text->chunks[0];
  EXPECT_EQ(first.text, "Chapter One Hello world.");
  EXPECT_EQ(first.href, kindle_position_id(10, 0));
  EXPECT_EQ(first.chapter_label, "Chapter One");
  EXPECT_EQ(first.section_index, 0u);
  EXPECT_EQ(first.chunk_index, 0u);
  EXPECT_EQ(first.source_snapshot, "Chapter One Hello world.");
  const auto& second = text->chunks[1];
  EXPECT_EQ(second.text, "Second & last.");
  EXPECT_EQ(second.chapter_label, "Chapter Two");
  EXPECT_EQ(second.section_index, 1u);
  const nlohmann::json loc = locator(second);
  EXPECT_EQ(loc["source_kind"], "kf8_skel_frag");
  EXPECT_EQ(loc["mobi_version"], 8);
  EXPECT_EQ(loc["engine"], "foliate");
  EXPECT_EQ(loc["href"], "kindle:pos:fid:000B:off:0000000000");
  EXPECT_EQ(text->notes,
            (std::vector<std::string>{
                "Kindle native extraction used kf8_skel_frag sections from MOBI version 8."}));
  EXPECT_EQ(text->searchable_chars, std::string("ChapterOneHelloworld.Second&last.").size());
}

TEST(KindleText, EmptyFragmentIndexFallsBackToFlows) {
  Kf8Options o;
  o.empty_fragments = true;
  auto text = extract(kf8_records(o));
  ASSERT_TRUE(text) << text.error().display();
  ASSERT_EQ(text->chunks.size(), 2u);
  EXPECT_EQ(text->chunks[0].text, "Chapter One Hello world. Second & last.");
  EXPECT_EQ(text->chunks[0].href, std::nullopt);
  EXPECT_EQ(text->chunks[1].text, "body{}");
  EXPECT_EQ(text->chunks[1].section_index, 1u);
  EXPECT_EQ(locator(text->chunks[1])["source_kind"], "kf8_fdst");
  ASSERT_EQ(text->notes.size(), 2u);
  EXPECT_EQ(text->notes[0],
            "Kindle KF8 SKEL/FRAG records were unavailable; native extraction used FDST flow "
            "sections with section-index navigation only.");
  EXPECT_EQ(text->notes[1], "Kindle native extraction used kf8_fdst sections from MOBI version 8.");
}

TEST(KindleText, FragmentFaults) {
  Kf8Options plus;
  plus.first_insert_label = "+12";
  EXPECT_TRUE(extract(kf8_records(plus)));

  Kf8Options negative;
  negative.first_insert_label = "-5";
  auto bad = extract(kf8_records(negative));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid FRAG insert label -5");
  ASSERT_TRUE(bad.error().cause);

  Kf8Options wrong_file;
  wrong_file.second_file_number = 0;
  EXPECT_EQ(extract(kf8_records(wrong_file)).error().display(),
            "FRAG file number does not match SKEL part");
}

// One skeleton whose fragments all insert the same stretch of the flow, each
// at the label given: the part grows by the stretch with every fragment.
std::vector<Bytes> repeated_fragment_book(std::uint32_t fragments, const std::string& label) {
  const std::string skeleton = "<html><body></body></html>";
  const std::string stretch = "<p>" + std::string(8185, 'x') + "</p>";
  const std::string rawml = skeleton + stretch + "body{}";
  const std::vector<testing::SimpleEntry> frag_entries(
      fragments, {label, {{3, {0}}, {6, {0, static_cast<std::uint32_t>(stretch.size())}}}});
  const std::vector<testing::SimpleEntry> skel_entries = {
      {"SKEL0000000", {{1, {fragments}}, {6, {0, static_cast<std::uint32_t>(skeleton.size())}}}}};
  std::vector<Bytes> rest = text_records(rawml, 2, 4);
  Record0 h;
  h.file_version = 8;
  h.text_length = static_cast<std::uint32_t>(rawml.size());
  h.text_record_count = static_cast<std::uint16_t>(rest.size());
  h.extra_flags = 3;
  h.fdst_index = static_cast<std::uint32_t>(rest.size() + 1);
  h.fdst_count = 2;
  const auto flow_end = static_cast<std::uint32_t>(skeleton.size() + stretch.size());
  rest.push_back(
      testing::fdst_record({{0, flow_end}, {flow_end, static_cast<std::uint32_t>(rawml.size())}}));
  auto append_index = [&](const testing::IndexSpec& spec) {
    const auto at = static_cast<std::uint32_t>(rest.size() + 1);
    for (Bytes& r : testing::index_records(spec)) rest.push_back(r);
    return at;
  };
  h.skeleton_index = append_index(testing::simple_index({{1, 1}, {6, 2}}, skel_entries));
  h.fragment_index = append_index(testing::simple_index({{3, 1}, {6, 2}}, frag_entries));
  std::vector<Bytes> records{testing::mobi_record0(h)};
  records.insert(records.end(), rest.begin(), rest.end());
  return records;
}

TEST(KindleText, FragmentsThatMoveTheirPartAgainAndAgainAreRefused) {
  // 2,000 fragments of 8 KiB make a 16 MB part either way; inserted at its
  // start, each moves all the part before it along (16 GB in all), which
  // held the import for seconds, and for minutes at the size limit.
  auto front = extract(repeated_fragment_book(2000, "12"));
  ASSERT_FALSE(front);
  EXPECT_EQ(front.error().display(), "Kindle section text exceeds the configured limit");
  // Appended at its end, they move nothing and the book is read.
  auto back = extract(repeated_fragment_book(2000, "99999999"));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_FALSE(back->chunks.empty());
}

TEST(KindleText, CombinedFileUsesTheKf8Half) {
  Record0 mobi6;
  mobi6.compression = 1;
  mobi6.text_record_count = 1;
  mobi6.extra_flags = 3;
  std::vector<Bytes> kf8 = kf8_records({});
  mobi6.exth = std::vector<testing::ExthRecord>{testing::exth_u32(121, 3)};
  std::vector<Bytes> records{testing::mobi_record0(mobi6), text_record("<p>old text</p>", 1),
                             bytes_of("BOUNDARY")};
  records.insert(records.end(), kf8.begin(), kf8.end());
  auto text = extract(records);
  ASSERT_TRUE(text) << text.error().display();
  ASSERT_FALSE(text->chunks.empty());
  EXPECT_EQ(text->chunks[0].text, "Chapter One Hello world.");
  EXPECT_EQ(locator(text->chunks[0])["mobi_version"], 8);

  // Without the BOUNDARY record the MOBI header of record 0 stays in use.
  records[2] = bytes_of("NOTABOUND");
  auto old = extract(records);
  ASSERT_TRUE(old) << old.error().display();
  EXPECT_EQ(old->chunks[0].text, "old text");
  EXPECT_EQ(locator(old->chunks[0])["source_kind"], "mobi6_pagebreak");
}

std::vector<Bytes> mobi6_book(std::string_view rawml, std::uint16_t compression = 2) {
  Record0 h;
  h.compression = compression;
  h.extra_flags = 3;
  const std::vector<Bytes> text = text_records(rawml, compression, 3);
  h.text_record_count = static_cast<std::uint16_t>(text.size());
  std::vector<Bytes> records{testing::mobi_record0(h)};
  records.insert(records.end(), text.begin(), text.end());
  return records;
}

TEST(KindleText, Mobi6PageBreaks) {
  const std::string rawml =
      "<p>One</p><mbp:pagebreak/><p>Two</p>< MBP:PageBreak><p>Three</p><pagebreak/>";
  auto text = extract(mobi6_book(rawml));
  ASSERT_TRUE(text) << text.error().display();
  ASSERT_EQ(text->chunks.size(), 3u);
  EXPECT_EQ(text->chunks[0].text, "One");
  EXPECT_EQ(text->chunks[0].href, "filepos:0");
  EXPECT_EQ(text->chunks[1].text, "Two");
  EXPECT_EQ(text->chunks[1].href, "filepos:10");
  EXPECT_EQ(text->chunks[2].text, "Three");
  EXPECT_EQ(locator(text->chunks[2])["mobi_version"], 6);

  auto plain = extract(mobi6_book("<p>No breaks here.</p>"));
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->chunks.size(), 1u);
  EXPECT_EQ(plain->chunks[0].href, "filepos:0");

  // The empty first page is dropped; the second keeps its index.
  const auto sections = split_mobi6_pagebreaks(bytes_of("<mbp:pagebreak/>text"), 65001);
  ASSERT_EQ(sections.size(), 1u);
  auto gapped = extract(mobi6_book("<p> </p><mbp:pagebreak/>text"));
  ASSERT_TRUE(gapped);
  ASSERT_EQ(gapped->chunks.size(), 1u);
  EXPECT_EQ(gapped->chunks[0].section_index, 1u);
  EXPECT_EQ(split_mobi6_pagebreaks({}, 65001).size(), 1u);
}

TEST(KindleText, HuffCdicBook) {
  std::vector<testing::Phrase> phrases = {{true, bytes_of("<p>Hello ")},
                                          {true, bytes_of("world")},
                                          {false, Bytes{255, 254}},
                                          {true, bytes_of(".</p>")}};
  Record0 h;
  h.compression = 17480;
  h.text_record_count = 2;
  h.huff_offset = 3;
  h.huff_count = 2;
  std::vector<Bytes> records{testing::mobi_record0(h), Bytes{253, 252}, Bytes{255, 253},
                             testing::fixed_huff_record(8), testing::cdic_record(phrases, 4, 8)};
  auto text = extract(records);
  ASSERT_TRUE(text) << text.error().display();
  ASSERT_EQ(text->chunks.size(), 1u);
  EXPECT_EQ(text->chunks[0].text, "Hello world. Hello Hello world");

  h.huff_count = 3;
  records[0] = testing::mobi_record0(h);
  EXPECT_EQ(extract(records).error().display(), "HUFF record range is out of bounds");
}

TEST(KindleText, RefusedFiles) {
  EXPECT_EQ(extract_kindle_text_from_bytes(Bytes(77, 0)).error().display(),
            "invalid_mobi: PalmDB header is truncated");
  Bytes table_cut(78, 0);
  table_cut[77] = 3;
  EXPECT_EQ(extract_kindle_text_from_bytes(table_cut).error().display(),
            "invalid_mobi: PalmDB record table is truncated");

  auto with_header = [](const Record0& h) {
    return extract({testing::mobi_record0(h), text_record("x", 1)});
  };
  Record0 h;
  h.compression = 1;
  h.text_record_count = 1;
  h.extra_flags = 3;
  EXPECT_TRUE(with_header(h));
  Record0 encrypted = h;
  encrypted.encryption = 2;
  EXPECT_EQ(with_header(encrypted).error().display(), "encrypted Kindle file is not supported");
  Record0 lying = h;
  lying.text_record_count = 2;
  EXPECT_EQ(with_header(lying).error().display(), "text record range is out of bounds");
  Record0 lz = h;
  lz.compression = 3;
  EXPECT_EQ(with_header(lz).error().display(), "unsupported Kindle compression type 3");
  EXPECT_EQ(extract({testing::mobi_record0(h), testing::palmdoc_compress("x")}).error().display(),
            "invalid_mobi: trailing entry length is invalid");
  Record0 palmdoc = h;
  palmdoc.compression = 2;
  EXPECT_EQ(
      extract({testing::mobi_record0(palmdoc), Bytes{0x80, 0x0A, 0x00, 0x81}}).error().display(),
      "invalid_mobi: back reference distance is invalid");
}

TEST(KindleText, RawmlLimitIsInclusive) {
  auto book = [](std::uint64_t size) {
    Record0 h;
    h.compression = 1;
    h.text_record_count = 2;
    const std::string half(size / 2, ' ');
    const std::string rest(size - size / 2, ' ');
    return std::vector<Bytes>{testing::mobi_record0(h), bytes_of(half), bytes_of(rest)};
  };
  auto exact = extract(book(kRawmlLimit));
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_TRUE(exact->chunks.empty());
  EXPECT_EQ(extract(book(kRawmlLimit + 1)).error().display(),
            "rawml output exceeds the configured limit");
}

TEST(KindleText, ReadsFromAPath) {
  archive::testing::TempDir dir;
  const auto path = dir.write("book.azw3", testing::palmdb(kf8_records({})));
  auto text = extract_kindle_text(path);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(text->chunks.size(), 2u);
  auto missing = extract_kindle_text(dir.path() / "none.mobi");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "cannot read Kindle file " + (dir.path() / "none.mobi").string());
  EXPECT_EQ(missing.error().cause->sys_errno, ENOENT);
}

TEST(KindleText, ALargeBookIsReadRecordByRecord) {
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  archive::testing::TempDir dir;
  // The book's last record, a resource, runs to the end of a 768 MiB file
  // (a hole, so the file takes no room).
  std::vector<Bytes> records = kf8_records({});
  records.push_back(bytes_of("padding"));
  const auto path = dir.write("large.azw3", testing::palmdb(records));
  constexpr std::uint64_t kFileBytes = 768ull << 20;
  ASSERT_EQ(::truncate(path.c_str(), kFileBytes), 0);

  const std::uint64_t before = test_memory::resident_bytes("VmRSS");
  ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
  auto text = extract_kindle_text(path);
  auto metadata = read_mobi_metadata(path);
  const std::uint64_t peak = test_memory::resident_bytes();
  ASSERT_TRUE(text) << text.error().display();
  ASSERT_TRUE(metadata) << metadata.error().display();
  EXPECT_EQ(text->chunks.size(), 2u);
  EXPECT_LT(peak - before, 64ull << 20) << "peak resident memory grew by " << (peak - before);
}

}  // namespace
}  // namespace bq::formats::mobi
