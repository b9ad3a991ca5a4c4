#include "formats/pdf/pdf_object_bounds.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "formats/pdf/pdf_test_support.h"

namespace bq::formats::pdf {
namespace {

std::uint64_t largest_named(std::string_view bytes) {
  PdfObjectNumberScan scan;
  scan.feed(bytes);
  scan.finish();
  return scan.largest();
}

// Byte by byte, as a file read in pieces splits its tokens anywhere.
std::uint64_t largest_named_in_pieces(std::string_view bytes) {
  PdfObjectNumberScan scan;
  for (char c : bytes) scan.feed(std::string_view(&c, 1));
  scan.finish();
  return scan.largest();
}

TEST(PdfObjectBounds, TheLargestNumberNamedWhereverPdfiumWouldSizeItsTableBy) {
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t largest;
  } cases[] = {
      {"object header", "1 0 obj << >> endobj\n26000013 0 obj\n<< >>\nendobj", 26000013},
      {"header inside a string or comment", "(x 900 0 obj) % 901 0 obj\n", 901},
      {"header without a generation", "900 obj 12 0 R", 0},
      {"reference", "5 0 obj [26000013 0 R] endobj", 5},
      {"xref subsection",
       "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n"
       "0000000050 00000 n \ntrailer",
       2},
      {"xref subsection beyond its entries", "xref\n0 26000014\n0000000000 65535 f \n", 26000013},
      {"second subsection", "xref\n0 1\n0000000000 65535 f \n30000000 2\n", 30000001},
      {"subsection after a word ending in xref", "/Fooxref\n40000000 1\n", 40000000},
      {"startxref is an offset", "startxref\n90000000\n7 0 obj", 7},
      {"trailer size", "trailer << /Size 26000014 /Root 1 0 R >>", 26000013},
      {"stream index", "<< /Type /XRef /Index [0 10 50000000 5] >>", 50000004},
      {"object stream count", "<< /Type /ObjStm /N 26000000 /First 10 >>", 25999999},
      {"signed number", "+26000013 0 obj", 26000013},
      {"huge number saturates", "99999999999999999999999999 0 obj", std::uint64_t{1} << 62},
      {"a name is not a number", "/26000013 0 obj", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_named(c.bytes), c.largest) << c.name;
    EXPECT_EQ(largest_named_in_pieces(c.bytes), c.largest) << c.name << " (in pieces)";
  }
}

std::string deflated(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size,
           reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  out.resize(size);
  return out;
}

// An object stream of `data` (its header, then its objects) under `dict`.
std::string object_stream(const std::string& dict, const std::string& data,
                          const char* eol = "\n") {
  return "1 0 obj\n<< /Type /ObjStm " + dict + " /Length " + std::to_string(data.size()) +
         " >>\nstream" + eol + data + "\nendstream\nendobj\n";
}

// The object numbers an object stream's header lists count as named; its
// offsets and objects do not.
TEST(PdfObjectBounds, AnObjectStreamsHeaderNamesItsObjects) {
  const std::string header = "5 0 26000013 3 ";
  const std::string objects = "<< >> 8 ";
  const std::string first = std::to_string(header.size());
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t largest;
  } cases[] = {
      {"unfiltered", object_stream("/N 2 /First " + first, header + objects), 26000013},
      {"inflated",
       object_stream("/N 2 /First " + first + " /Filter /FlateDecode", deflated(header + objects)),
       26000013},
      {"inflated after CR LF",
       object_stream("/N 2 /First " + first + " /Filter [/FlateDecode]", deflated(header + objects),
                     "\r\n"),
       26000013},
      {"only its count of pairs", object_stream("/N 1 /First 40", "5 0 26000013 3 << >>"), 5},
      {"only its first bytes", object_stream("/N 2 /First 4", "5 0 26000013 3 << >>"), 5},
      {"offsets are not objects", object_stream("/N 1 /First 12", "5 26000013\n<< >>"), 5},
      {"another filter is left unread",
       object_stream("/N 2 /First " + first + " /Filter /LZWDecode", header + objects), 1},
      {"not an object stream",
       "7 0 obj\n<< /N 2 /First 9 /Length 9 >>\nstream\n5 0 26000013 "
       "3\nendstream\nendobj\n",
       7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_named(c.bytes), c.largest) << c.name;
    EXPECT_EQ(largest_named_in_pieces(c.bytes), c.largest) << c.name << " (in pieces)";
  }
}

std::uint64_t largest_image(std::string_view bytes, bool in_pieces) {
  PdfObjectNumberScan scan;
  if (in_pieces) {
    for (char c : bytes) scan.feed(std::string_view(&c, 1));
  } else {
    scan.feed(bytes);
  }
  scan.finish();
  return scan.largest_image_pixels();
}

// The library decodes an image whole at the size it declares: the scan
// tells the largest one, direct, by reference or inline, and what only an
// image's dictionary says counts.
TEST(PdfObjectBounds, TheLargestImageAFileDeclaresIsFoundBeforeItIsDrawn) {
  constexpr std::uint64_t kUnknown = std::uint64_t{1} << 62;
  const std::string image = "4 0 obj\n<< /Type /XObject /Subtype /Image ";
  const std::string data = " /Length 3 >>\nstream\nxyz\nendstream\nendobj\n";
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t pixels;
  } cases[] = {
      {"declared", image + "/Width 30000 /Height 30000 /BitsPerComponent 8" + data, 900000000},
      {"size before the subtype",
       "4 0 obj << /Width 300 /Height 200 /Subtype/Image" + data, 60000},
      {"abbreviated", image + "/W 640 /H 480" + data, 307200},
      {"largest of two images",
       image + "/Width 10 /Height 10" + data + "5 0 obj << /Subtype /Image /Width 100 /Height 50" +
           data,
       5000},
      {"a repeated key counts at its largest", image + "/Width 10 /Width 90000 /Height 9000" + data,
       810000000},
      {"indirect sides", image + "/Width 7 0 R /Height 8 0 R" + data +
                             "7 0 obj 30000 endobj 8 0 obj\n20000\nendobj\n",
       600000000},
      {"indirect side defined first", "7 0 obj 64 endobj " + image + "/Width 7 0 R /Height 2" + data,
       128},
      {"a reference not found is the largest", image + "/Width 9 0 R /Height 10" + data, kUnknown},
      {"inline image", "BT ET q BI /W 30000 /H 30000 /CS /RGB /BPC 8 ID xyz EI Q", 900000000},
      {"sides past any product saturate", image + "/Width 99999999999 /Height 99999999999" + data,
       kUnknown},
      {"a form's sizes are no image", "4 0 obj << /Subtype /Form /Width 30000 /Height 30000" + data,
       0},
      {"a cross-reference stream's widths are no image",
       "4 0 obj << /Type /XRef /W [1 2 1] /Size 5" + data, 0},
      {"the next object's sizes are not the image's",
       image + "/Width 100" + data + "5 0 obj << /Height 90000 >> endobj", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_image(c.bytes, false), c.pixels) << c.name;
    EXPECT_EQ(largest_image(c.bytes, true), c.pixels) << c.name << " (in pieces)";
  }
}

TEST(PdfObjectBounds, AFileIsRefusedOnlyPastWhatItsSizeAllows) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("bq_pdf_bounds_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto made = dir / "made.pdf";
  testing::write_pdf(made, {{"A page"}, {"Another"}}, "Made");
  const auto scanned = check_pdf_object_numbers(made);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->largest_image_pixels, 0u);

  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const auto inflated_stream = [](const std::string& header) {
    return object_stream("/N 2 /First " + std::to_string(header.size()) + " /Filter /FlateDecode",
                         deflated(header + "<< >> 9 "));
  };
  const struct {
    const char* name;
    std::string bytes;
    bool refused;
  } cases[] = {
      {"edge", head + std::to_string(kPdfObjectNumberFloor) + " 0 obj\nendobj\n", false},
      {"bomb", head + "26000013 0 obj\n<< >>\nendobj\n", true},
      {"hidden", head + inflated_stream("2 0 26000013 3 "), true},
      {"small", head + inflated_stream("2 0 3 3 "), false},
  };
  for (const auto& c : cases) {
    const auto checked = check_pdf_object_numbers(write(std::string(c.name) + ".pdf", c.bytes));
    ASSERT_EQ(!checked, c.refused) << c.name;
    if (!c.refused) continue;
    EXPECT_EQ(checked.error().code, "pdf_object_bound") << c.name;
    EXPECT_NE(checked.error().display().find("names object 26000013"), std::string::npos)
        << checked.error().display();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bq::formats::pdf
