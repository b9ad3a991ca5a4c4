/*
 * Checks the PDFium helpers at three depths: pure functions for error texts, candidate paths and
 * UTF-16 decoding, the metadata reader driven by a fake entry point, and real loading through the
 * system loader. The fake takes its answers from globals that a test sets before each call. The
 * configured path and the loaded library belong to the whole process, so the failing load runs in
 * a child process and cannot disturb the test that loads a working library.
 */
#include "formats/pdf/pdfium_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/pdf/pdf_test_support.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::pdf {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(PdfiumLibrary, ErrorCodeTexts) {
  const std::pair<unsigned long, const char*> cases[] = {
      {0, "success"},
      {1, "unknown error"},
      {2, "file error"},
      {3, "invalid or corrupt PDF format"},
      {4, "password required or incorrect password"},
      {5, "unsupported security scheme"},
      {6, "page error"},
      {7, "unrecognized PDFium error"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(pdfium_error_code_text(code), text) << code;
}

TEST(PdfiumLibrary, CandidatesHaveNoDuplicates) {
  std::vector<std::filesystem::path> list;
  push_unique_path(list, "/opt/pdfium/libpdfium.so");
  push_unique_path(list, "/opt//pdfium/libpdfium.so");
  // std::filesystem keeps a trailing slash as an empty last component, so plain path equality
  // would count this spelling as a new path.
  push_unique_path(list, "/opt/pdfium/libpdfium.so/");
  push_unique_path(list, "/opt/other/libpdfium.so");
  EXPECT_EQ(list.size(), 2u);

  const auto candidates = pdfium_candidate_paths(std::filesystem::path("/nowhere"));
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates.front(), "/nowhere/pdfium/libpdfium.so");
  // Compared pairwise in normal form, so two spellings of one place, such as a/../b and b, would
  // also count as a duplicate.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      EXPECT_NE(candidates[i].lexically_normal(), candidates[j].lexically_normal());
    }
  }
}

// The source tree may hold a planted library; only Debug builds look there.
TEST(PdfiumLibrary, SourceTreeCandidateOnlyInDebugBuilds) {
  const auto candidates = pdfium_candidate_paths(std::nullopt);
  const std::filesystem::path dev = BQ_TEST_PDFIUM_DEV_LIBRARY;
  const bool listed = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) {
    return c.lexically_normal() == dev.lexically_normal();
  });
  EXPECT_EQ(listed, static_cast<bool>(BQ_TEST_DEV_CANDIDATE_EXPECTED));
  // A relative candidate would make the library found depend on the working directory.
  for (const auto& c : candidates) EXPECT_FALSE(c.is_relative()) << c;
}

TEST(PdfiumLibrary, Utf16Decoding) {
  const std::uint16_t units[] = {'A', 0xD83D, 0xDE00, 0xD800, 'B', 0xDC00};
  // 0xD83D 0xDE00 is one pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  // 0xD800 has no low half after it, so it becomes U+FFFD and the B survives; the final 0xDC00
  // does too. The literal is split before B because B is a hex digit and would extend the \xBD
  // escape.
  EXPECT_EQ(utf16_to_utf8(units, 6),
            "A\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "B\xEF\xBF\xBD");
}

// Fakes of FPDF_GetMetaText that report lengths as a broken library might.
unsigned long g_fake_needed = 0;
unsigned long g_fake_written = 0;
const char* g_fake_value = "";
// A null buffer asks for the length; otherwise the low byte of each unit is written and the
// reported length is g_fake_written, whatever was copied. High bytes are left alone, so the text
// decodes only in a buffer that starts zeroed.
unsigned long fake_meta(void*, const char*, void* buffer, unsigned long buflen) {
  if (buffer == nullptr) return g_fake_needed;
  auto* out = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; g_fake_value[i] != 0 && 2 * i + 1 < buflen; ++i)
    out[2 * i] = g_fake_value[i];
  return g_fake_written;
}

TEST(PdfiumLibrary, MetaTextBoundsAndTrimming) {
  g_fake_needed = 0;
  EXPECT_EQ(*read_pdf_meta_text(fake_meta, nullptr, "Title"), std::nullopt);

  g_fake_needed = 16'777'217;
  EXPECT_EQ(read_pdf_meta_text(fake_meta, nullptr, "Title").error().display(),
            "PDF metadata tag is too large: 16777217 bytes");

  // Believing 12 bytes written into 10 would read past the buffer.
  g_fake_needed = 10;
  g_fake_written = 12;
  EXPECT_EQ(read_pdf_meta_text(fake_meta, nullptr, "Title").error().display(),
            "PDFium returned an invalid metadata length: 12/10");
  // Zero on the second call is a failure, unlike zero on the first, which means the value is
  // absent.
  g_fake_written = 0;
  EXPECT_FALSE(read_pdf_meta_text(fake_meta, nullptr, "Title"));

  g_fake_value = " Hi ";
  g_fake_needed = 10;
  g_fake_written = 9;  // odd: the last byte is ignored
  EXPECT_EQ(*read_pdf_meta_text(fake_meta, nullptr, "Title"), "Hi");
  g_fake_value = "   ";
  // Eight bytes are three spaces and a zero unit, so nothing is left after trimming.
  g_fake_written = 8;
  EXPECT_EQ(*read_pdf_meta_text(fake_meta, nullptr, "Title"), std::nullopt);
}

// Runs in a fresh process (the configured library and the loaded one are
// process-wide).
TEST(PdfiumLibraryDeathTest, UnusableCandidatesAreAllListed) {
  // This style runs the test binary again for the child instead of only forking, so no library is
  // configured there yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  archive::testing::TempDir dir;
  const auto bogus = dir.write("not-a-library.so", archive::testing::to_bytes("plain text"));
  // The child's findings reach the parent only through its exit code, so all checks are folded
  // into one.
  EXPECT_EXIT(
      {
        const bool configured = static_cast<bool>(configure_pdfium_library(bogus));
        auto guard = acquire_pdfium_lock();
        auto lib = load_pdfium();
        const std::string text = lib ? "" : lib.error().display();
        const std::string shown = std::filesystem::canonical(bogus).string();
        const std::string first = shown + ": cannot load PDFium dynamic library " + shown;
        const bool ok =
            configured && text.rfind("PDFium library is unavailable; checked " + first, 0) == 0 &&
            text.ends_with("; libpdfium.so: cannot load PDFium dynamic library libpdfium.so");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PdfiumLibrary, LoadsOnceAndKeepsTheLibrary) {
  testing::use_test_pdfium();
  // Held to the end of the test, since load_pdfium requires its caller to hold the lock.
  auto guard = acquire_pdfium_lock();
  ASSERT_TRUE(guard);
  auto first = load_pdfium();
  ASSERT_TRUE(first) << first.error().chain();
  auto second = load_pdfium();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE((*first)->get_meta_text, nullptr);

  auto missing = resolve_pdfium_symbol((*first)->handle, "FPDF_NoSuchFunction");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "missing PDFium symbol FPDF_NoSuchFunction");
  EXPECT_NE(missing.error().cause, nullptr);
}

}  // namespace
}  // namespace bq::formats::pdf
