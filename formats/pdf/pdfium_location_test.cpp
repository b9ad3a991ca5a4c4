/*
 * Walks the start-up lookup through a temporary tree: failed lookups first, then a successful one,
 * then attempts to set the path again. The order matters because the first success fixes the path
 * for the whole process. A second test checks only the candidate list and leaves that state alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "formats/pdf/pdfium_library.h"

namespace bq::formats::pdf {
namespace {

namespace fs = std::filesystem;

// The configured path is process-wide and set once, so one test walks the
// whole sequence.
TEST(PdfiumLocation, PicksTheFirstExistingCandidateAndKeepsItsCanonicalPath) {
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "bq-pdfium-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "res" / "pdfium");
  fs::create_directories(root / "exe");
  std::ofstream(root / "real.so") << "x";
  // The first candidate is a link, so its canonical path differs from the path given.
  fs::create_symlink(root / "real.so", root / "res" / "pdfium" / "libpdfium.so");
  std::ofstream(root / "exe" / "libpdfium.so") << "y";

  auto missing = locate_pdfium_library({root / "none" / "libpdfium.so"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "bundled PDFium library libpdfium.so is missing");

  auto direct = configure_pdfium_library(root / "nope.so");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().chain(),
            "cannot configure PDFium from " + (root / "nope.so").string() +
                ": PDFium library does not exist: " + (root / "nope.so").string());

  ASSERT_TRUE(locate_pdfium_library(
      {root / "res" / "pdfium" / "libpdfium.so", root / "exe" / "libpdfium.so"}));
  EXPECT_EQ(configured_pdfium_library_path(), fs::canonical(root / "real.so"));
  EXPECT_TRUE(configure_pdfium_library(root / "real.so"));
  // This file exists, so only the conflict with real.so can make the call fail.
  auto other = configure_pdfium_library(root / "exe" / "libpdfium.so");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().chain().find("PDFium library is already configured as"),
            std::string::npos);
  fs::remove_all(root);
}

TEST(PdfiumLocation, CandidatesComeInTheirFixedOrder) {
  auto with_resources = pdfium_candidate_paths(fs::path("/res"));
  ASSERT_GE(with_resources.size(), 2u);
  EXPECT_EQ(with_resources[0], fs::path("/res/pdfium/libpdfium.so"));
  EXPECT_EQ(with_resources[1].filename(), "libpdfium.so");
  // Leaving out the resource directory removes exactly one candidate.
  EXPECT_EQ(pdfium_candidate_paths(std::nullopt).size(), with_resources.size() - 1);
}

}  // namespace
}  // namespace bq::formats::pdf
