#include "formats/pdf/helper/pdf_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "formats/book_extractor/dispatch/book_text_extraction.h"
#include "formats/pdf/helper/pdf_helper_reply.h"
#include "formats/pdf/pdf_metadata.h"
#include "formats/pdf/pdf_page_image.h"
#include "formats/pdf/pdf_page_layout.h"
#include "formats/pdf/pdf_test_support.h"
#include "formats/pdf/pdf_text.h"
#include "testing/memory/peak_rss.h"

namespace bq::formats::pdf {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A hostile book costs the helper, never this process: its peak resident
// memory grows by less than this while one is read.
constexpr std::uint64_t kParentGrowth = 64ull << 20;

bool chain_has_code(const Error& error, std::string_view code) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->code == code) return true;
  }
  return false;
}

std::string deflated(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

std::string page_object(int contents, int parent = 2) {
  return "<< /Type /Page /Parent " + std::to_string(parent) +
         " 0 R /MediaBox [0 0 400 200] /Contents " + std::to_string(contents) +
         " 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
}

std::string stream_object(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string text_stream(const std::string& text) {
  return stream_object("BT /F1 18 Tf 20 100 Td (" + text + ") Tj ET");
}

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// A few hundred bytes whose broken table names object 26,000,013: the
// library's repair sizes its table by that number.
void write_object_number_bomb(const fs::path& path) {
  std::ofstream(path, std::ios::binary)
      << "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
         "26000013 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 1 0 R >>\nstartxref\n999999\n%%EOF\n";
}

// An outline of `entries` entries that all name one title of `title_bytes`
// bytes, which the library turns into text once an entry.
void write_shared_title_outline(const fs::path& path, int entries, std::size_t title_bytes) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      page_object(4),
                                      text_stream("Outlined"),
                                      kFont,
                                      "(" + std::string(title_bytes, 'T') + ")",
                                      "<< /Type /Outlines /First 8 0 R /Last " +
                                          std::to_string(7 + entries) + " 0 R /Count " +
                                          std::to_string(entries) + " >>"};
  for (int i = 0; i < entries; ++i) {
    const int number = 8 + i;
    std::string entry = "<< /Title 6 0 R /Parent 7 0 R /Dest [3 0 R /Fit]";
    if (i > 0) entry += " /Prev " + std::to_string(number - 1) + " 0 R";
    if (i + 1 < entries) entry += " /Next " + std::to_string(number + 1) + " 0 R";
    objects.push_back(entry + " >>");
  }
  testing::write_pdf_objects(path, objects);
}

// 200 pages that share one compressed content stream of 200,000 text
// shows: tens of kilobytes that take the library many seconds to read.
void write_shared_heavy_content(const fs::path& path) {
  std::string content = "BT /F1 1 Tf ";
  for (int i = 0; i < 200000; ++i) content += "(x) Tj 0 1 Td ";
  content += "ET";
  const std::string packed = deflated(content);
  constexpr int kPages = 200;
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += std::to_string(6 + i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>",
      "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
          packed + "\nendstream",
      "<< >>", kFont};
  for (int i = 0; i < kPages; ++i) objects.push_back(page_object(3));
  testing::write_pdf_objects(path, objects);
}

// Three pages counted, the third a loop back to the page tree itself.
void write_page_tree_loop(const fs::path& path) {
  testing::write_pdf_objects(
      path,
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 2 0 R] /Count 3 >>",
       page_object(6), page_object(7), kFont, text_stream("First page words"),
       text_stream("Second page words")});
}

// A page of text, then two shown in Type 3 fonts, whose glyphs are content
// streams of the file: the first's glyph a square, the second's glyph
// showing its own font again, which recurses for as long as the drawing's
// stack lasts.
void write_glyph_program_book(const fs::path& path) {
  const auto page = [](int contents, const std::string& font) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents " +
           std::to_string(contents) + " 0 R /Resources << /Font << " + font + " >> >> >>";
  };
  const auto type3 = [](int glyph, const std::string& resources) {
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
           "0.001 0 0] /CharProcs << /a " +
           std::to_string(glyph) +
           " 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
           "/LastChar 97 /Widths [1000] " +
           resources + " >>";
  };
  testing::write_pdf_objects(
      path, {"<< /Type /Catalog /Pages 2 0 R >>",
             "<< /Type /Pages /Kids [12 0 R 3 0 R 4 0 R] /Count 3 >>", page(5, "/G 7 0 R"),
             page(6, "/T 8 0 R"), stream_object("BT /G 48 Tf 20 100 Td (aaaa) Tj ET"),
             stream_object("BT /T 12 Tf 20 100 Td (aaaa) Tj ET"), type3(9, ""),
             type3(10, "/Resources << /Font << /T 8 0 R >> >>"),
             stream_object("1000 0 0 0 1000 1000 d1 0 0 m 900 0 l 900 900 l 0 900 l f"),
             stream_object("1000 0 0 0 1000 1000 d1 BT /T 1000 Tf 0 0 Td (aaaaaaaaaa) Tj ET"),
             kFont, page(13, "/F1 11 0 R"), text_stream("Plain words")});
}

// A Form XObject nested nine deep from object `first` on, each drawing the
// next ten times: a billion paths, minutes of drawing and of reading.
std::vector<std::string> fanned_out_forms(int first) {
  std::vector<std::string> forms;
  for (int depth = 0; depth < 9; ++depth) {
    std::string body, resources;
    for (int i = 0; i < 10; ++i) body += depth == 8 ? "0 0 m 390 190 l 10 190 l f\n" : "/X Do\n";
    if (depth < 8) {
      resources =
          " /Resources << /XObject << /X " + std::to_string(first + 1 + depth) + " 0 R >> >>";
    }
    forms.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 400 200]" + resources +
                    " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
                    "\nendstream");
  }
  return forms;
}

// Pages of words ('w', "Words on page {n}") and pages that show those forms
// ('f'), in the order given.
void write_fanned_out_pages(const fs::path& path, std::string_view pages) {
  const int count = static_cast<int>(pages.size());
  // The catalog, the page tree, the font, the forms, then each page and its
  // content.
  const int forms = 4, first_page = forms + 9;
  std::string kids;
  for (int i = 0; i < count; ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>", kFont};
  for (std::string& form : fanned_out_forms(forms)) objects.push_back(std::move(form));
  for (int i = 0; i < count; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents " +
                      std::to_string(first_page + 2 * i + 1) +
                      " 0 R /Resources << /Font << /F1 3 0 R >> /XObject << /X " +
                      std::to_string(forms) + " 0 R >> >> >>");
    objects.push_back(pages[i] == 'f' ? stream_object("/X Do")
                                      : stream_object("BT /F1 18 Tf 20 100 Td (Words on page " +
                                                      std::to_string(i + 1) + ") Tj ET"));
  }
  testing::write_pdf_objects(path, objects);
}

// A first page of those forms, then a page of words.
void write_fanned_out_first_page(const fs::path& path) { write_fanned_out_pages(path, "fw"); }

// A first page in a Type 3 font whose glyph shows its own font again, which
// recurses for as long as the drawing's stack lasts, beside words in a
// plain font; then a page of words. Its title is in its XMP packet.
void write_recursing_glyph_first_page(const fs::path& path) {
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li "
      "xml:lang=\"x-default\">Looped Glyphs</rdf:li></rdf:Alt></dc:title></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>";
  const auto page = [](int contents, const std::string& fonts) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents " +
           std::to_string(contents) + " 0 R /Resources << /Font << " + fonts + " >> >> >>";
  };
  testing::write_pdf_objects(
      path,
      {"<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page(5, "/T 7 0 R /F1 9 0 R"),
       page(6, "/F1 9 0 R"),
       stream_object("BT /F1 18 Tf 20 150 Td (Looped words) Tj ET "
                     "BT /T 12 Tf 20 100 Td (aaaa) Tj ET"),
       text_stream("Plain words"),
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
       "0] /CharProcs << /a 8 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
       "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << /Font << /T 7 0 R >> >> >>",
       stream_object("1000 0 0 0 1000 1000 d1 BT /T 1000 Tf 0 0 Td (aaaaaaaaaa) Tj ET"), kFont,
       "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(packet.size()) +
           " >>\nstream\n" + packet + "\nendstream"});
}

// The zlib data of a 30000 x 30000 RGB image's 2.7 GB of zeros, some
// 2.6 MB: the deflated megabyte of zeros that follows the first is the same
// bytes each time, so that only two are compressed.
std::string image_bomb_data() {
  constexpr std::uint64_t kSide = 30000, kBytes = kSide * kSide * 3, kChunk = 1u << 20;
  const std::string zeros(kChunk, '\0');
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const auto squeeze = [&](std::size_t size, int flush) {
    std::string out(compressBound(size) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, flush);
    out.resize(out.size() - zs.avail_out);
    return out;
  };
  const std::string first = squeeze(kChunk, Z_SYNC_FLUSH);
  const std::string again = squeeze(kChunk, Z_SYNC_FLUSH);
  const std::uint64_t repeats = kBytes / kChunk - 2;
  const std::string last = squeeze(kBytes % kChunk, Z_FINISH);
  deflateEnd(&zs);
  // Adler-32 of n zeros: its running sum stays 1, the sum of those sums is n.
  const std::uint64_t a = 1, b = kBytes % 65521;
  const std::uint32_t adler = static_cast<std::uint32_t>((b << 16) | a);
  std::string data = "\x78\xda" + first;
  data.reserve(data.size() + repeats * again.size() + last.size() + 4);
  for (std::uint64_t i = 0; i < repeats; ++i) data += again;
  data += last;
  for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((adler >> shift) & 0xFF);
  return data;
}

// A page of one 30000 x 30000 RGB image of 2.7 GB of zeros, deflated.
void write_image_bomb(const fs::path& path) {
  const std::string data = image_bomb_data();
  testing::write_pdf_objects(
      path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents 4 0 R "
             "/Resources << /XObject << /Im 5 0 R >> /Font << /F1 6 0 R >> >> >>",
             stream_object("q 400 0 0 200 0 0 cm /Im Do Q BT /F1 18 Tf 20 100 Td (Under) Tj ET"),
             "<< /Type /XObject /Subtype /Image /Width 30000 /Height 30000 /ColorSpace "
             "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                 std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
             kFont});
}

std::string flate_stream_object(const std::string& dict, const std::string& data) {
  const std::string packed = deflated(data);
  return "<< " + dict + " /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
         " >>\nstream\n" + packed + "\nendstream";
}

// A progressive 8 x 8 grey JPEG made by cjpeg, its frame header then made
// to say 30000 x 30000: the decoder holds a progressive image's
// coefficients whole, some 1.8 GB.
std::string jpeg_of_a_larger_header() {
  const std::string hex =
      "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b"
      "0c1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ff"
      "c2000b080008000801011100ffc40014000100000000000000000000000000000001ffda00080101000000013f"
      "ffc400161000030000000000000000000000000000000205ffda000801010001050248e7ffc400151001010000"
      "0000000000000000000000000032ffda0008010100063f0297ffc40016100003000000000000000000000000000"
      "00001f0ffda0008010100013f21823fffda00080101000000107fffc40015100101000000000000000000000000"
      "00000031ffda0008010100013f108affd9";
  std::string jpeg;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    jpeg += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  const std::size_t frame = jpeg.find("\xFF\xC2");
  for (const std::size_t at : {frame + 5, frame + 7}) {
    jpeg[at] = static_cast<char>(30000 >> 8);
    jpeg[at + 1] = static_cast<char>(30000 & 0xFF);
  }
  return jpeg;
}

class PdfHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_test_pdfium();
    dir_ = fs::temp_directory_path() /
           ("bq_pdf_helper_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    good_ = dir_ / "good.pdf";
    testing::write_pdf(good_, {{"Good book words"}, {"More good words"}}, "Good Book");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A good book read in the helper after a hostile one, as the next import
  // of a queue would.
  void expect_good_book_reads() {
    auto metadata = read_pdf_metadata_in_helper(good_);
    ASSERT_TRUE(metadata) << metadata.error().chain();
    EXPECT_EQ(metadata->title, "Good Book");
    EXPECT_TRUE(metadata->cover_bytes);
    auto text = extract_pdf_text_in_helper(good_);
    ASSERT_TRUE(text) << text.error().chain();
    ASSERT_EQ(text->chunks.size(), 2u);
    EXPECT_EQ(text->chunks[0].text, "Good book words");
  }

  fs::path dir_;
  fs::path good_;
};

TEST_F(PdfHelperTest, GoodBooksReadAsInProcess) {
  auto in_process = read_pdf_book_layout(good_);
  auto helper = read_pdf_book_layout_in_helper(good_);
  ASSERT_TRUE(in_process && helper) << (helper ? "" : helper.error().chain());
  EXPECT_EQ(helper->pages, in_process->pages);
  EXPECT_EQ(helper->title, in_process->title);
  auto text = extract_pdf_text(good_);
  auto helper_text = extract_pdf_text_in_helper(good_);
  ASSERT_TRUE(text && helper_text);
  EXPECT_EQ(helper_text->chunks, text->chunks);
  EXPECT_EQ(helper_text->notes, text->notes);
  expect_good_book_reads();
}

TEST_F(PdfHelperTest, HostileBooksEndWithAClearErrorAndCostThisProcessNothing) {
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  const fs::path bomb = dir_ / "bomb.pdf";
  write_object_number_bomb(bomb);
  const fs::path heavy = dir_ / "heavy.pdf";
  write_shared_heavy_content(heavy);
  const PdfHelperLimits one_second{kPdfTextHelperLimits.memory_bytes, 1, std::chrono::seconds(60)};
  const PdfHelperLimits half_a_second_of_wall{kPdfTextHelperLimits.memory_bytes, 60,
                                              std::chrono::milliseconds(500)};
  const struct {
    const char* name;
    std::function<Status()> read;
    const char* code;
    const char* words;
  } cases[] = {
      {"object number bomb: metadata",
       [&]() -> Status { return read_pdf_metadata_in_helper(bomb).map([](auto&&) {}); },
       "pdf_object_bound", "names object 26000013"},
      {"object number bomb: text",
       [&]() -> Status { return extract_pdf_text_in_helper(bomb).map([](auto&&) {}); },
       "pdf_object_bound", "cannot extract PDF text from"},
      {"object number bomb: opened in the reader",
       [&]() -> Status { return read_pdf_book_layout_in_helper(bomb).map([](auto&&) {}); },
       "pdf_object_bound", "names object 26000013"},
      {"object number bomb: drawn in this process",
       [&]() -> Status { return read_pdf_page_layout(bomb, 0).map([](auto&&) {}); },
       "pdf_object_bound", "refused PDF document"},
      {"heavy shared content: processor time",
       [&]() -> Status { return extract_pdf_text_in_helper(heavy, one_second).map([](auto&&) {}); },
       "pdf_helper_limit", "took more than the 1 s of processor time it may use"},
      {"heavy shared content: wall clock",
       [&]() -> Status {
         return extract_pdf_text_in_helper(heavy, half_a_second_of_wall).map([](auto&&) {});
       },
       "pdf_helper_limit", "took longer than the 0.5 s it may take"},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = test_memory::resident_bytes("VmRSS");
    ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
    const Status read = c.read();
    const std::uint64_t peak = test_memory::resident_bytes();
    ASSERT_FALSE(read) << c.name;
    EXPECT_TRUE(chain_has_code(read.error(), c.code)) << c.name << ": " << read.error().chain();
    EXPECT_THAT(read.error().chain(), HasSubstr(c.words)) << c.name;
    EXPECT_LT(peak - std::min(peak, before), kParentGrowth) << c.name;
  }
  expect_good_book_reads();
}

// The library draws glyph programs by recursion without a bound: a glyph
// that shows its own font, drawn in this process, ended it. The pages of a
// book with such fonts are drawn in the helper, where the recursion ends
// the helper alone and a good glyph draws as it would here.
TEST_F(PdfHelperTest, PagesOfGlyphProgramsAreDrawnApartAndARecursingOneEndsOnlyTheHelper) {
  const fs::path book = dir_ / "glyphs.pdf";
  write_glyph_program_book(book);
  const PageImageBox box{400, 200, 1};
  // The page before the first in those fonts is drawn here.
  auto plain = render_pdf_page_pixels(book, 0, box);
  EXPECT_TRUE(plain) << plain.error().chain();
  for (int page : {1, 2}) {
    auto here = render_pdf_page_pixels(book, page, box);
    ASSERT_FALSE(here) << "page " << page << " was drawn in this process";
    EXPECT_EQ(here.error().code, kPdfPageDrawnApart) << here.error().chain();
  }
  auto squares = draw_pdf_page_pixels(book, 1, box);
  ASSERT_TRUE(squares) << squares.error().chain();
  ASSERT_EQ(squares->bgra.size(), std::size_t{400} * 200 * 4);
  const auto dark = std::count_if(squares->bgra.begin(), squares->bgra.end(),
                                  [](std::uint8_t v) { return v < 64; });
  EXPECT_GT(dark, 4 * 30 * 30) << "the glyphs were not drawn";
  auto image = draw_pdf_page_image(book, 1, box);
  ASSERT_TRUE(image) << image.error().chain();
  EXPECT_EQ(image->width, 400);

  auto recursing = draw_pdf_page_pixels(book, 2, box);
  ASSERT_FALSE(recursing);
  EXPECT_THAT(recursing.error().chain(), HasSubstr("cannot draw PDF page 3 apart"));
  EXPECT_THAT(recursing.error().chain(), HasSubstr("the PDF reader process ended"));
  // A book without them is drawn here as before.
  auto good = render_pdf_page_pixels(good_, 0, box);
  EXPECT_TRUE(good) << good.error().chain();
  expect_good_book_reads();
}

// The library decodes an image whole at its declared size: drawn in this
// process, a 2.6 MB file's page grew it by gigabytes. Every page of a file
// that declares so large an image is drawn in the helper, under its memory
// bound, and its cover is not drawn here; its text is read as before.
TEST_F(PdfHelperTest, APageOfAnImageOfGigabytesIsDrawnApartAndCostsThisProcessNothing) {
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  const fs::path bomb = dir_ / "image.pdf";
  write_image_bomb(bomb);
  const PageImageBox box{400, 200, 1};
  const std::uint64_t before = test_memory::resident_bytes("VmRSS");
  ASSERT_TRUE(test_memory::reset_peak_resident_bytes());

  auto here = render_pdf_page_pixels(bomb, 0, box);
  ASSERT_FALSE(here) << "the page was drawn in this process";
  EXPECT_EQ(here.error().code, kPdfPageDrawnApart);
  EXPECT_THAT(here.error().chain(), HasSubstr("declares an image of more than"));
  auto metadata = read_pdf_metadata(bomb);
  ASSERT_TRUE(metadata) << metadata.error().chain();
  EXPECT_FALSE(metadata->cover_bytes);
  auto text = extract_pdf_text(bomb);
  ASSERT_TRUE(text) << text.error().chain();
  ASSERT_EQ(text->chunks.size(), 1u);
  EXPECT_EQ(text->chunks[0].text, "Under");
  auto layout = read_pdf_page_layout(bomb, 0);
  EXPECT_TRUE(layout) << layout.error().chain();
  // In the helper, whose memory bound the image's decoding passes, the
  // page is drawn without it: its words on white.
  auto apart = draw_pdf_page_pixels(bomb, 0, box);
  ASSERT_TRUE(apart) << apart.error().chain();
  ASSERT_EQ(apart->bgra.size(), std::size_t{400} * 200 * 4);
  const auto dark = std::count_if(apart->bgra.begin(), apart->bgra.end(),
                                  [](std::uint8_t v) { return v < 64; });
  EXPECT_GT(dark, 0) << "the words were not drawn";
  EXPECT_LT(dark, 400 * 200) << "the image was drawn";
  auto imported = read_pdf_metadata_in_helper(bomb);
  EXPECT_TRUE(imported) << imported.error().chain();

  const std::uint64_t peak = test_memory::resident_bytes();
  EXPECT_LT(peak - std::min(peak, before), kParentGrowth);
  expect_good_book_reads();
}

// The library decodes what a page's content stream or form holds, however
// it is compressed, and an inline image in it whole at its declared size:
// a file of some kilobytes whose compressed content holds a 30000 x 30000
// inline image (its data 2.7 GB of zeros deflated, deflated again with the
// content), a form holding one of three bytes' data, one whose dictionary
// two content streams of the page divide, and a JPEG whose own header is of
// 30000 x 30000 under a dictionary of 8 x 8 grew this process by gigabytes.
// Each page is drawn apart, and the helper draws its words.
TEST_F(PdfHelperTest, PagesOfImagesInDecodedStreamsAreDrawnApartAndCostThisProcessNothing) {
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  const std::string words = " BT /F1 18 Tf 20 100 Td (Under) Tj ET";
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  const auto page = [](const std::string& xobjects) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents 4 0 R /Resources "
           "<< /Font << /F1 5 0 R >> " +
           xobjects + " >> >>";
  };
  const std::string jpeg = jpeg_of_a_larger_header();
  const struct {
    const char* name;
    std::vector<std::string> objects;
  } cases[] = {
      {"compressed content",
       {catalog, pages, page(""),
        flate_stream_object("", "q 400 0 0 200 0 0 cm BI /W 30000 /H 30000 /CS /RGB /BPC 8 /F "
                                "/Fl ID " +
                                    image_bomb_data() + " EI Q" + words),
        kFont}},
      {"a form",
       {catalog, pages, page("/XObject << /Fm 6 0 R >>"), stream_object("/Fm Do" + words), kFont,
        flate_stream_object("/Type /XObject /Subtype /Form /BBox [0 0 400 200]",
                            "q 400 0 0 200 0 0 cm BI /W 30000 /H 30000 /CS /G /BPC 8 ID xyz EI Q")}},
      {"content streams that divide its dictionary",
       {catalog, pages,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents [4 0 R 6 0 R] "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        flate_stream_object("", "q 400 0 0 200 0 0 cm BI /W 30000"), kFont,
        flate_stream_object("", "/H 30000 /CS /RGB /BPC 8 ID xyz EI Q" + words)}},
      {"a jpeg's header",
       {catalog, pages, page("/XObject << /Im 6 0 R >>"),
        stream_object("q 400 0 0 200 0 0 cm /Im Do Q" + words), kFont,
        "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
            std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream"}},
  };
  const PageImageBox box{400, 200, 1};
  for (const auto& c : cases) {
    const fs::path path = dir_ / (std::string(c.name) + ".pdf");
    testing::write_pdf_objects(path, c.objects);
    const std::uint64_t before = test_memory::resident_bytes("VmRSS");
    ASSERT_TRUE(test_memory::reset_peak_resident_bytes());

    auto here = render_pdf_page_pixels(path, 0, box);
    ASSERT_FALSE(here) << c.name << ": the page was drawn in this process";
    EXPECT_EQ(here.error().code, kPdfPageDrawnApart) << c.name;
    auto metadata = read_pdf_metadata(path);
    ASSERT_TRUE(metadata) << c.name << ": " << metadata.error().chain();
    EXPECT_FALSE(metadata->cover_bytes) << c.name;
    auto apart = draw_pdf_page_pixels(path, 0, box);
    ASSERT_TRUE(apart) << c.name << ": " << apart.error().chain();
    const auto dark = std::count_if(apart->bgra.begin(), apart->bgra.end(),
                                    [](std::uint8_t v) { return v < 64; });
    EXPECT_GT(dark, 0) << c.name << ": the words were not drawn";

    const std::uint64_t peak = test_memory::resident_bytes();
    EXPECT_LT(peak - std::min(peak, before), kParentGrowth) << c.name;
  }
  expect_good_book_reads();
}

// Its cover is given up within the time a page the reader draws may take,
// and the book is read without one, where its reading ran out of the
// helper's processor time and the import refused the book. Its text, as
// the index reads it, leaves that page out within the time a page's text
// may take, where the page held the helper for up to ten minutes of
// processor time an attempt, and the next page is read; the reader's text
// of the page likewise, where it held the program's PDF lock for minutes.
TEST_F(PdfHelperTest, AFirstPageThatTakesMinutesToDrawLeavesTheBookWithoutACover) {
  const fs::path fanned = dir_ / "fanned.pdf";
  write_fanned_out_first_page(fanned);
  auto metadata = read_pdf_metadata_in_helper(fanned);
  ASSERT_TRUE(metadata) << metadata.error().chain();
  EXPECT_FALSE(metadata->cover_bytes);
  auto text = extract_pdf_text_in_helper(fanned);
  ASSERT_TRUE(text) << text.error().chain();
  ASSERT_EQ(text->chunks.size(), 1u);
  EXPECT_EQ(text->chunks[0].text, "Words on page 2");
  EXPECT_EQ(text->chunks[0].href, "pdf-page:1");
  EXPECT_THAT(text->notes,
              ::testing::Contains("PDF page 1 could not be read and was left out: its text took "
                                  "longer than 4000 ms to read"));
  // The reader's text of the page, read in this process, is bounded alike.
  auto layout = read_pdf_page_layout(fanned, 0);
  ASSERT_FALSE(layout);
  EXPECT_THAT(layout.error().chain(), HasSubstr("text of PDF page 1 took longer than 4000 ms"));
  auto next = read_pdf_page_layout(fanned, 1);
  ASSERT_TRUE(next) << next.error().chain();
  ASSERT_EQ(next->runs.size(), 1u);
  EXPECT_EQ(next->runs[0].text, "Words on page 2");
  expect_good_book_reads();
}

// A short book of many such pages is bounded as a whole (by its time, or
// by the most any book may take): the pages past its time are left out in
// one note, and those read before are kept.
TEST_F(PdfHelperTest, ABookOfManySlowPagesIsReadWithinItsOwnTime) {
  const fs::path fanned = dir_ / "many.pdf";
  write_fanned_out_pages(fanned, "wffffw");
  using std::chrono::milliseconds;
  const PdfTextTimeBounds bounds[] = {
      {milliseconds(600), milliseconds(1000), milliseconds(0)},
      {milliseconds(600), milliseconds(60000), milliseconds(1000), milliseconds(1000)},
  };
  for (const PdfTextTimeBounds& quick : bounds) {
    auto texts = read_pdf_page_texts(fanned, kPdfBookTextLimit, quick);
    ASSERT_TRUE(texts) << texts.error().chain();
    ASSERT_EQ(texts->pages.size(), 6u);
    EXPECT_THAT(texts->pages[0], HasSubstr("Words on page 1"));
    EXPECT_EQ(texts->pages[5], "") << "the page after the book's time was read";
    EXPECT_THAT(texts->notes, ::testing::Contains(HasSubstr("PDF page 2 could not be read")));
    EXPECT_THAT(texts->notes,
                ::testing::Contains(HasSubstr(
                    "to 6 were left out: the book's text took longer than 1 s to read")));
  }
  // The file is read afresh after a page given up: a good book and this
  // one's first page read as before.
  auto again = read_pdf_page_texts(fanned, kPdfBookTextLimit, bounds[0]);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_THAT(again->pages[0], HasSubstr("Words on page 1"));
  expect_good_book_reads();
}

// Drawing its cover ends the helper: the book is read without a cover, its
// title and text as they are, where the whole read failed and the import
// refused the book. Its first page fails to draw alone; the next draws.
TEST_F(PdfHelperTest, ACoverWhoseGlyphRecursesLeavesTheBookWithoutACover) {
  const fs::path looped = dir_ / "looped.pdf";
  write_recursing_glyph_first_page(looped);
  auto metadata = read_pdf_metadata_in_helper(looped);
  ASSERT_TRUE(metadata) << metadata.error().chain();
  EXPECT_EQ(metadata->title, "Looped Glyphs");
  EXPECT_FALSE(metadata->cover_bytes);
  EXPECT_FALSE(metadata->cover_mime);
  auto text = book_extractor::extract_book_text(looped);
  ASSERT_TRUE(text) << text.error().chain();
  ASSERT_EQ(text->chunks.size(), 2u);
  EXPECT_THAT(text->chunks[0].text, HasSubstr("Looped words"));
  EXPECT_EQ(text->chunks[1].text, "Plain words");
  const PageImageBox box{400, 200, 1};
  auto first = draw_pdf_page_pixels(looped, 0, box);
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error().chain(), HasSubstr("the PDF reader process ended"));
  auto second = draw_pdf_page_pixels(looped, 1, box);
  EXPECT_TRUE(second) << second.error().chain();
  expect_good_book_reads();
}

TEST_F(PdfHelperTest, AnOutlineThatExhaustsTheHelperLeavesTheBookOpenWithoutIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized helper reserves more address space than any limit allows";
#endif
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  // 2,000 entries of a 1 MB title: some 8 GB as the library reads them.
  const fs::path outlined = dir_ / "outlined.pdf";
  write_shared_title_outline(outlined, 2000, 1u << 20);
  const PdfHelperLimits small{512ull << 20, 30, std::chrono::seconds(60)};
  const std::uint64_t before = test_memory::resident_bytes("VmRSS");
  ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
  auto book = read_pdf_book_layout_in_helper(outlined, small);
  const std::uint64_t peak = test_memory::resident_bytes();
  ASSERT_TRUE(book) << book.error().chain();
  EXPECT_EQ(book->pages, 1);
  EXPECT_TRUE(book->outline.empty());
  EXPECT_LT(peak - std::min(peak, before), kParentGrowth);
  // Its metadata and text never read the outline.
  auto text = extract_pdf_text_in_helper(outlined);
  ASSERT_TRUE(text) << text.error().chain();
  ASSERT_EQ(text->chunks.size(), 1u);
  EXPECT_EQ(text->chunks[0].text, "Outlined");
  expect_good_book_reads();
}

TEST_F(PdfHelperTest, ABookInTheHelperHoldsNoLockAndEndsWhenCancelled) {
  const fs::path heavy = dir_ / "heavy.pdf";
  write_shared_heavy_content(heavy);
  std::promise<void> started;
  std::atomic<bool> cancel{false};
  bool told = false;
  std::thread reading([&] {
    auto text = extract_pdf_text_in_helper(heavy, kPdfTextHelperLimits, [&] {
      if (!told) {
        told = true;
        started.set_value();
      }
      return cancel.load();
    });
    ASSERT_FALSE(text);
    EXPECT_TRUE(chain_has_code(text.error(), "cancelled")) << text.error().chain();
  });
  started.get_future().wait();
  // The heavy book is being read meanwhile: another opens and draws here.
  auto layout = read_pdf_book_layout(good_);
  auto page = read_pdf_page_layout(good_, 1);
  cancel = true;
  reading.join();
  ASSERT_TRUE(layout && page);
  EXPECT_EQ(layout->pages, 2);
  expect_good_book_reads();
}

TEST_F(PdfHelperTest, AnUnreadablePageIsLeftOutAndTheOthersIndexed) {
  const fs::path looped = dir_ / "looped.pdf";
  write_page_tree_loop(looped);
  const struct {
    const char* name;
    std::function<Result<book_extractor::ExtractedBookText>()> extract;
  } paths[] = {
      {"in this process", [&] { return extract_pdf_text(looped); }},
      {"in the helper", [&] { return extract_pdf_text_in_helper(looped); }},
  };
  for (const auto& path : paths) {
    auto text = path.extract();
    ASSERT_TRUE(text) << path.name << ": " << text.error().chain();
    ASSERT_EQ(text->chunks.size(), 2u) << path.name;
    EXPECT_EQ(text->chunks[0].text, "First page words") << path.name;
    EXPECT_EQ(text->chunks[1].text, "Second page words") << path.name;
    EXPECT_EQ(text->chunks[1].href, "pdf-page:1") << path.name;
    EXPECT_THAT(text->notes,
                ::testing::Contains(HasSubstr("PDF page 3 could not be read and was left out")))
        << path.name;
  }
  // As the index reads it.
  auto indexed = book_extractor::extract_book_text(looped);
  ASSERT_TRUE(indexed) << indexed.error().chain();
  EXPECT_EQ(indexed->chunks.size(), 2u);
}

TEST(PdfHelperReply, OutlinesGoBackAsTheyCameAndACutReplyIsNotWhole) {
  PdfBookLayout book;
  book.pages = 9;
  book.title = "Title";
  book.outline = {{"One", 0, {{"One.a", 1, {{"deep", std::nullopt, {}}}}, {"One.b", 2, {}}}},
                  {"Two", std::nullopt, {}},
                  {"", 8, {}}};
  const std::string bytes = encode_helper_book_summary(book) + encode_helper_outline(book.outline);
  auto whole = parse_helper_reply(bytes);
  ASSERT_TRUE(whole && whole->complete);
  auto decoded = decode_helper_book_layout(whole->fields);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pages, 9);
  EXPECT_EQ(decoded->title, "Title");
  EXPECT_FALSE(decoded->author);
  const std::function<void(const std::vector<PdfOutlineEntry>&,
                           const std::vector<PdfOutlineEntry>&)>
      same = [&](const auto& a, const auto& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
          EXPECT_EQ(a[i].title, b[i].title);
          EXPECT_EQ(a[i].page, b[i].page);
          same(a[i].items, b[i].items);
        }
      };
  same(decoded->outline, book.outline);

  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
    auto partial = parse_helper_reply(std::string_view(bytes).substr(0, cut));
    ASSERT_TRUE(partial) << cut;
    EXPECT_FALSE(partial->complete) << cut;
  }
  EXPECT_FALSE(parse_helper_reply(bytes + "x"));
  // A summary cut short is no book.
  EXPECT_FALSE(decode_helper_book_layout(parse_helper_reply(bytes.substr(0, 8))->fields));
}

}  // namespace
}  // namespace bq::formats::pdf
