/*
 * Builds small MOBI files in a temporary directory, opens them through the index and checks both
 * the index fields and the bytes materialized from them. The helpers make the file container, font
 * records and key-masked data; the fixture puts the records in order and runs one materialize
 * request at a time. Successful cases cover single and joint books, header variants and restored
 * fonts. The failing ones compare error codes, mostly with the phase, so a change in the order of
 * checks can break them.
 */
#include "core/services/publication/mobi_index.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "core/services/publication/resource_materialize.h"
#include "testing/archive/zip_writer.h"
#include "testing/mobi/mobi_test_writer.h"

namespace bq::publication {
namespace {

namespace mt = formats::mobi::testing;
namespace zt = formats::archive::testing;
using mt::Bytes;

std::string testing_read(const std::filesystem::path& path) {
  const Bytes b = zt::read_file(path);
  return std::string(b.begin(), b.end());
}

// Writes type and creator at byte 60, where the index looks for them. Only eight bytes are copied,
// without the string's terminator.
Bytes book_file(const std::vector<Bytes>& records) {
  Bytes file = mt::palmdb(records);
  std::memcpy(file.data() + 60, "BOOKMOBI", 8);
  return file;
}

// Builds the 24-byte font header, a magic and five numbers, then the key and the data. With a
// 16-byte key the data offset is 40. The first number is the length of data as passed in, so for a
// packed font it is the packed length.
Bytes font_record(std::uint32_t flags, const Bytes& key, const Bytes& data) {
  Bytes r = mt::bytes_of("FONT");
  mt::append_u32(r, static_cast<std::uint32_t>(data.size()));
  mt::append_u32(r, flags);
  mt::append_u32(r, static_cast<std::uint32_t>(24 + key.size()));
  mt::append_u32(r, static_cast<std::uint32_t>(key.size()));
  mt::append_u32(r, 24);
  r.insert(r.end(), key.begin(), key.end());
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// A fixed seed gives the same bytes on each run, and noisy(16) equals the start of noisy(3000).
// The upper bits are used because the low bits of such a generator repeat quickly, and the data
// should hardly compress.
Bytes noisy(std::size_t n) {
  Bytes out(n);
  std::uint32_t x = 12345;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

Bytes zlib_of(const Bytes& data) {
  // compressBound gives the worst case; compress then stores the real length in size, and the
  // buffer is cut to it.
  uLongf size = compressBound(data.size());
  Bytes out(size);
  compress(out.data(), &size, data.data(), data.size());
  out.resize(size);
  return out;
}

// Masks only the first extent bytes with the repeated key and leaves the rest as it is. Applying
// it twice gives the data back, so it also makes input for a reader that removes the mask.
Bytes xored(Bytes data, const Bytes& key, std::size_t extent) {
  for (std::size_t i = 0; i < data.size() && i < extent; ++i) data[i] ^= key[i % key.size()];
  return data;
}

class MobiIndexTest : public ::testing::Test {
 protected:
  // Record 0, `texts` stored text records, then the resources.
  std::filesystem::path write_book(const std::string& name, const std::vector<std::string>& texts,
                                   const std::vector<Bytes>& resources, mt::Record0 header = {}) {
    // These three fields are overwritten whatever header the caller passes, so that they fit the
    // records: stored text, and resources right after it.
    header.compression = 1;
    header.text_record_count = static_cast<std::uint16_t>(texts.size());
    // Record 0 is the header, so 33 texts occupy records 1 to 33 and the resources start at 34.
    header.first_resource = static_cast<std::uint32_t>(1 + texts.size());
    std::vector<Bytes> records{mt::mobi_record0(header)};
    for (const std::string& t : texts) records.push_back(mt::bytes_of(t));
    records.insert(records.end(), resources.begin(), resources.end());
    return dir_.write(name, book_file(records));
  }

  Result<MaterializedResource> materialize(const MobiPublicationIndex& index,
                                           PublicationResourceTarget target,
                                           const std::atomic<bool>* flag = nullptr) {
    PublicationResourceRequest request;
    request.staging_path = dir_.path() / "staging.bin";
    request.final_path = dir_.path() / "final.bin";
    // Removes the result of an earlier request, so that a later look for the file tells about this
    // call alone.
    std::filesystem::remove(request.final_path);
    request.target = target;
    request.publication.mobi = &index;
    request.owner_flag = flag;
    return materialize_publication_resource(request);
  }

  zt::TempDir dir_;
};

TEST_F(MobiIndexTest, TextRangesAndMagicsComeFromTheIndex) {
  std::vector<std::string> texts;
  // 33 records are one more than kMobiBatchSize, so a request for the whole text is longer than
  // one batch.
  for (int i = 0; i < 33; ++i) texts.push_back("text " + std::to_string(i) + ";");
  const std::vector<Bytes> resources = {
      font_record(0, {}, mt::bytes_of("plain font")),
      Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2},
      Bytes{0xEF, 0xBB, 0xBF, 'G', 'I', 'F'},
      mt::bytes_of("abc"),
  };
  const auto path = write_book("book.azw3", texts, resources);
  auto index = build_mobi_publication_index(path);
  ASSERT_TRUE(index) << index.error().display();
  // One header, 33 texts and four resources.
  EXPECT_EQ(index->records.size(), 38u);
  EXPECT_EQ(index->rendition_start, 0u);
  EXPECT_EQ(index->resource_start, 34u);
  EXPECT_EQ(index->text_record_count, 33u);
  auto magics = read_mobi_resource_magics(*index);
  ASSERT_TRUE(magics) << magics.error().display();
  // No byte of the JPEG start is valid UTF-8, so each becomes a replacement character. Of the
  // third resource only four bytes are read, and the leading mark is removed, which leaves "G".
  // The last one is shorter than four bytes and is returned whole.
  EXPECT_EQ(*magics, (std::vector<std::string>{
                         "FONT", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "G", "abc"}));

  auto all = materialize(*index, MobiTextRange{0, 33});
  ASSERT_TRUE(all);
  std::string joined;
  for (const auto& t : texts) joined += t;
  EXPECT_EQ(testing_read(all->final_path), joined);
  // The second number is a count, so this asks for nothing, which is a success with an empty file.
  auto none = materialize(*index, MobiTextRange{5, 0});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size, 0u);
  // Records 30 to 34 are asked for but the text ends at 32; the request fails as a whole instead
  // of returning the three that exist.
  auto past = materialize(*index, MobiTextRange{30, 5});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), formats::archive::resource_failure("invalid_mobi", "text"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "final.bin"));
  // The flag is already set before the call, so the request has to notice it without finishing
  // even one record.
  std::atomic<bool> cancel{true};
  auto cancelled = materialize(*index, MobiTextRange{0, 1}, &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), formats::archive::resource_failure("cancelled", "text"));
  // Font numbers count from the first resource, so 0 is record 34 of the file.
  auto plain_font = materialize(*index, MobiFont{0});
  ASSERT_TRUE(plain_font);
  EXPECT_EQ(testing_read(plain_font->final_path), "plain font");

  // The last byte changes but the size does not, so the size alone could not show the change. The
  // index built earlier must now be refused by both readers.
  Bytes same_size = zt::read_file(path);
  same_size.back() ^= 1;
  zt::write_file(path, same_size);
  auto changed = materialize(*index, MobiTextRange{0, 1});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), formats::archive::resource_failure("source_changed", "source"));
  auto stale = read_mobi_resource_magics(*index);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "source_changed");
  EXPECT_EQ(stale.error().phase, "source");
}

TEST_F(MobiIndexTest, PalmDocTextAndCombinedRendition) {
  mt::Record0 mobi6;
  mobi6.compression = 2;
  mobi6.file_version = 6;
  mobi6.text_record_count = 1;
  // Record 5 is the resource in the joint file. This value has to win over the "none" in the KF8
  // header below.
  mobi6.first_resource = 5;
  // EXTH record 121 names the KF8 header, here record 2.
  mobi6.exth = std::vector<mt::ExthRecord>{mt::exth_u32(121, 2)};
  mt::Record0 kf8;
  kf8.compression = 2;
  kf8.file_version = 8;
  kf8.text_record_count = 2;
  kf8.first_resource = 0xFFFFFFFF;
  // The order is the older header, its text, the KF8 header, its two texts and the resource, six
  // records in all.
  const std::vector<Bytes> records = {
      mt::mobi_record0(mobi6),           mt::palmdoc_compress("old"),     mt::mobi_record0(kf8),
      mt::palmdoc_compress("new one, "), mt::palmdoc_compress("new two"), mt::bytes_of("res")};
  auto index = build_mobi_publication_index(dir_.write("c.mobi", book_file(records)));
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ(index->rendition_start, 2u);
  EXPECT_EQ(index->resource_start, 5u);
  EXPECT_EQ(index->text_record_count, 2u);
  auto text = materialize(*index, MobiTextRange{0, 2});
  ASSERT_TRUE(text) << text.error().code << "/" << text.error().phase;
  // The range counts from the chosen rendition, so text 0 is record 3, and "old" does not appear.
  EXPECT_EQ(testing_read(text->final_path), "new one, new two");

  // Record 2 is no MOBI header: the whole file is the rendition.
  std::vector<Bytes> broken = records;
  broken[2] = mt::bytes_of("not a header");
  auto fallback = build_mobi_publication_index(dir_.write("d.mobi", book_file(broken)));
  ASSERT_TRUE(fallback) << fallback.error().display();
  // The boundary still names record 2, but its parse error is dropped and the header of record 0
  // is kept.
  EXPECT_EQ(fallback->rendition_start, 0u);
}

// Headers as other converters write them: each opens, with the rendition,
// resources and text its records give.
TEST_F(MobiIndexTest, WellFormedHeaderVariantsOpen) {
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};
  struct Case {
    // The name is only used in failure messages, since all cases run in one test.
    std::string name;
    std::vector<Bytes> records;
    std::uint64_t rendition_start;
    std::uint64_t resource_start;
    std::string text;  // the rendition's text records, joined
  };
  std::vector<Case> cases;

  // Without resources the expected resource start equals the number of records, which is why
  // kf8.size() serves as both.
  const std::vector<Bytes> kf8 = mt::kf8_records({});
  const std::string kf8_text =
      "<html><body></body></html><h1>Chapter One</h1><p>Hello world.</p>"
      "<html><body></body></html><p>Second &amp; last.</p>body{}";
  // KF8 only: version 8, no EXTH boundary, no image or font records.
  cases.push_back({"kf8 only", kf8, 0, kf8.size(), kf8_text});
  mt::Kf8Options with_exth;
  // The boundary value 0xFFFFFFFF counts as none, so the rendition stays at record 0.
  with_exth.header.exth =
      std::vector<mt::ExthRecord>{mt::exth_text(100, "A"), mt::exth_u32(121, 0xFFFFFFFF)};
  cases.push_back({"kf8 only, boundary none", mt::kf8_records(with_exth), 0, kf8.size(), kf8_text});
  mt::Kf8Options with_image;
  // Names the record that is appended next: the image goes in at index kf8.size().
  with_image.header.first_resource = static_cast<std::uint32_t>(kf8.size());
  std::vector<Bytes> imaged = mt::kf8_records(with_image);
  imaged.push_back(jpeg);
  cases.push_back({"kf8 only with an image", imaged, 0, kf8.size(), kf8_text});

  // The EXTH block moves with the header length: it starts at byte 244 for 0xE4 and at 288 for
  // 0x110. A reader that assumed one fixed length would miss it in the other cases.
  for (std::uint32_t length : {0xE4u, 0xE8u, 0xF8u, 0x108u, 0x110u}) {
    mt::Record0 h;
    h.compression = 1;
    h.header_length = length;
    h.text_record_count = 1;
    h.first_resource = 2;
    h.exth = std::vector<mt::ExthRecord>{mt::exth_text(503, "Title")};
    cases.push_back({"header length " + std::to_string(length),
                     {mt::mobi_record0(h), mt::bytes_of("<p>six</p>"), jpeg},
                     0,
                     2,
                     "<p>six</p>"});
  }
  // first_resource keeps its default, and the expected start of 2 is the record count, so this
  // book has no resources. The expected text keeps the single byte E9, since materializing does
  // not convert the encoding.
  mt::Record0 plain;
  plain.compression = 2;
  plain.encoding = 1252;
  plain.text_record_count = 1;
  plain.extra_flags = 3;
  cases.push_back({"mobi 6 without images, cp1252",
                   {mt::mobi_record0(plain), mt::text_record("<p>caf\xE9</p>", 2)},
                   0,
                   2,
                   "<p>caf\xE9</p>"});
  // An EXTH count one past its records, the block padded with zeros.
  mt::Record0 counted = plain;
  counted.exth = std::vector<mt::ExthRecord>{mt::exth_text(100, "A")};
  Bytes miscounted = mt::mobi_record0(counted);
  // The count stands 8 bytes into the EXTH block, after the magic and the block length. It now
  // claims two records where one was written.
  mt::put_u32(miscounted, 16 + counted.header_length + 8, 2);
  cases.push_back({"exth count past its records",
                   {miscounted, mt::text_record("<p>caf\xE9</p>", 2)},
                   0,
                   2,
                   "<p>caf\xE9</p>"});

  // Joint files: the boundary names the KF8 header after the BOUNDARY record;
  // one that names the BOUNDARY record itself leaves the MOBI 6 part in use.
  auto joint = [&](std::uint32_t boundary, std::uint32_t exth_bytes) {
    mt::Record0 h = plain;
    // Header, text and BOUNDARY take records 0 to 2 and the KF8 part follows from 3, so the image
    // comes at 3 + kf8.size().
    h.first_resource = static_cast<std::uint32_t>(3 + kf8.size());
    // The boundary fills the first four bytes and the rest stay zero, so the 8-byte form checks
    // that a longer value is still understood.
    Bytes value(exth_bytes, 0);
    mt::put_u32(value, 0, boundary);
    h.exth = std::vector<mt::ExthRecord>{{121, value}};
    std::vector<Bytes> records{mt::mobi_record0(h), mt::text_record("<p>caf\xE9</p>", 2),
                               mt::bytes_of("BOUNDARY")};
    records.insert(records.end(), kf8.begin(), kf8.end());
    records.push_back(jpeg);
    return records;
  };
  cases.push_back({"joint", joint(3, 4), 3, 3 + kf8.size(), kf8_text});
  cases.push_back({"joint, long boundary record", joint(3, 8), 3, 3 + kf8.size(), kf8_text});
  // Record 2 holds the word BOUNDARY and does not parse as a header, so the index falls back to
  // rendition 0 and the cp1252 text.
  cases.push_back(
      {"joint, boundary at BOUNDARY", joint(2, 4), 0, 3 + kf8.size(), "<p>caf\xE9</p>"});

  for (const Case& c : cases) {
    // The same file name is written again for each case, so each index has to be used up before
    // the next turn.
    auto index = build_mobi_publication_index(dir_.write("variant.mobi", book_file(c.records)));
    if (!index) {
      // Reports the failure and goes on, so one variant that does not open does not hide the
      // results of the others.
      ADD_FAILURE() << c.name << ": " << index.error().display();
      continue;
    }
    EXPECT_EQ(index->rendition_start, c.rendition_start) << c.name;
    EXPECT_EQ(index->resource_start, c.resource_start) << c.name;
    auto magics = read_mobi_resource_magics(*index);
    ASSERT_TRUE(magics) << c.name;
    // One magic is expected for each record from the resource start to the end, which is zero for
    // books without resources.
    EXPECT_EQ(magics->size(), c.records.size() - c.resource_start) << c.name;
    auto text = materialize(*index, MobiTextRange{0, index->text_record_count});
    ASSERT_TRUE(text) << c.name << ": " << text.error().code << "/" << text.error().phase;
    EXPECT_EQ(testing_read(text->final_path), c.text) << c.name;
  }
}

TEST_F(MobiIndexTest, FontRecordsAreRestored) {
  const Bytes font = noisy(3000);
  const Bytes packed = zlib_of(font);
  // The mask ends after 1024 or 1040 bytes, so the packed data must be longer to show that the
  // bytes behind it are left alone.
  ASSERT_GT(packed.size(), 1040u);
  const Bytes key16 = noisy(16), key20 = noisy(20);
  // The first four resources hold the same font: packed and masked with each key length, masked
  // only, and packed only. In the flags, 1 marks packed data and 2 masked data. The other four are
  // broken in different ways.
  const std::vector<Bytes> resources = {
      font_record(3, key16, xored(packed, key16, 1024)),
      font_record(3, key20, xored(packed, key20, 1040)),
      font_record(2, key16, xored(font, key16, 1024)),
      font_record(1, {}, packed),
      font_record(2, {}, font),
      mt::bytes_of("FONT0123456789"),
      mt::bytes_of("FON"),
      font_record(1, {}, Bytes{1, 2, 3, 4}),
  };
  auto index = build_mobi_publication_index(write_book("f.azw3", {"t"}, resources));
  ASSERT_TRUE(index) << index.error().display();
  for (std::uint64_t j : {0, 1, 2, 3}) {
    auto done = materialize(*index, MobiFont{j});
    ASSERT_TRUE(done) << j << " " << done.error().code;
    EXPECT_EQ(zt::read_file(done->final_path), font) << j;
  }
  // Resource 7 has a well-formed header, but its four bytes are no zlib stream, so its code
  // differs from the structural errors. There are eight resources, 0 to 7, so 8 is the first
  // number past the end.
  const std::pair<std::uint64_t, std::pair<const char*, const char*>> failures[] = {
      {4, {"invalid_mobi", "font"}},  // XOR flag with an empty key
      {5, {"invalid_mobi", "font"}},  // fields truncated
      {6, {"invalid_mobi", "font"}},  // not a FONT record
      {7, {"corrupt_resource", "font"}}, {8, {"invalid_mobi", "font"}},  // beyond the records
  };
  for (const auto& [j, failure] : failures) {
    auto r = materialize(*index, MobiFont{j});
    ASSERT_FALSE(r) << j;
    EXPECT_EQ(r.error(), formats::archive::resource_failure(failure.first, failure.second)) << j;
  }
}

TEST_F(MobiIndexTest, HostileFilesFailWithTheirCodeAndPhase) {
  // Joins code and phase into one string for comparison. A file that opens against expectation
  // gives an empty string, which matches no expected value.
  auto failure = [&](const std::filesystem::path& path) {
    auto r = build_mobi_publication_index(path);
    EXPECT_FALSE(r) << path;
    return r ? std::string() : r.error().code + "/" + r.error().phase;
  };
  auto coded = [](const char* code, const char* phase) { return std::string(code) + "/" + phase; };
  // 77 bytes are one short of the PalmDB header.
  EXPECT_EQ(failure(dir_.write("short", Bytes(77, 0))), coded("invalid_mobi", "index"));
  // A directory passes the fingerprint step and is refused as no regular file, while a missing
  // path already fails in that step, with the phase "open".
  EXPECT_EQ(failure(dir_.path()), coded("invalid_mobi", "index"));
  EXPECT_EQ(failure(dir_.path() / "missing"), coded("io_error", "open"));
  // Uses palmdb directly, because book_file would write the BOOKMOBI mark that this file must
  // lack.
  Bytes palm = mt::palmdb({mt::bytes_of("record")});
  std::memcpy(palm.data() + 60, "TEXtREAd", 8);
  EXPECT_EQ(failure(dir_.write("doc.pdb", palm)), coded("invalid_mobi", "index"));
  // Exactly one header long, so the size check passes and the zero record count is what fails.
  Bytes no_records(78, 0);
  std::memcpy(no_records.data() + 60, "BOOKMOBI", 8);
  EXPECT_EQ(failure(dir_.write("none", no_records)), coded("invalid_mobi", "index"));
  Bytes huge_count = no_records;
  // Both count bytes set give 65535 records, whose table would need 524280 bytes behind a header
  // that has nothing after it. The size is checked before the table is read.
  huge_count[76] = 0xFF;
  huge_count[77] = 0xFF;
  EXPECT_EQ(failure(dir_.write("count", huge_count)), coded("invalid_mobi", "index"));

  mt::Record0 resources_past_end;
  // The file has two records, so 3 is the smallest start that is refused; 2 would mean no
  // resources.
  resources_past_end.first_resource = 3;
  std::vector<Bytes> records{mt::mobi_record0(resources_past_end), mt::bytes_of("t")};
  EXPECT_EQ(failure(dir_.write("nores", book_file(records))), coded("invalid_mobi", "header"));
  // No EXTH block where record 0 announces one.
  mt::Record0 flagged;
  // An empty list still writes the block and sets its flag; an unset optional would announce no
  // block.
  flagged.exth = std::vector<mt::ExthRecord>{};
  Bytes record0 = mt::mobi_record0(flagged);
  // Overwrites the first letter of the block's magic. A miscounted block is tolerated, but one
  // without its magic is not.
  record0[16 + flagged.header_length] = 'X';
  records = {record0, mt::bytes_of("t")};
  EXPECT_EQ(failure(dir_.write("noexth", book_file(records))), coded("invalid_mobi", "header"));

  struct Case {
    std::uint16_t compression;
    std::uint16_t encryption;
    std::uint16_t text_records;
    const char* code;
  };
  // Each row breaks one thing in a book of two records. The encrypted row uses valid stored
  // compression, so encryption alone can cause its failure.
  const Case cases[] = {
      {1, 2, 1, "encrypted_document"},
      {3, 0, 1, "unsupported_compression"},
      {1, 0, 5, "invalid_mobi"},      // text records beyond the table
      {17480, 0, 1, "invalid_mobi"},  // no HUFF records
  };
  for (const Case& c : cases) {
    mt::Record0 h;
    h.compression = c.compression;
    h.encryption = c.encryption;
    h.text_record_count = c.text_records;
    h.first_resource = 2;
    std::vector<Bytes> recs{mt::mobi_record0(h), mt::bytes_of("t")};
    const std::string got =
        failure(dir_.write("c" + std::to_string(c.compression), book_file(recs)));
    // Only the code is compared, since the rows do not state a phase; the slash keeps a longer
    // code with the same beginning from matching.
    EXPECT_TRUE(got.starts_with(std::string(c.code) + "/")) << got;
  }
}

}  // namespace
}  // namespace bq::publication
