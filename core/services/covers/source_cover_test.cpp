/*
 * Checks which cover a source file yields and how unusable sources are refused. The sources are
 * real files in a temporary folder: an EPUB built in memory, a text file and two that must fail. A
 * fake renderer counts its calls, which shows whether the default cover path was taken, not just
 * what came out of it.
 */
#include "core/services/covers/source_cover.h"

#include <gtest/gtest.h>

#include "core/services/covers/cover_test_support.h"
#include "testing/archive/zip_writer.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
namespace zt = formats::archive::testing;
using test_support::FakeRenderer;
using test_support::TempDir;
using test_support::write_file;

// An EPUB 2 whose cover is named by <meta name="cover">.
std::string epub2_with_cover(const std::string& png) {
  // The cover is found in two steps: the meta's content "cov" is a manifest id, and that item's
  // href leads to i.png.
  const std::string opf =
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
      "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"id\">x</dc:identifier><dc:title>Old Style</dc:title>"
      "<meta name=\"cover\" content=\"cov\"/></metadata><manifest><item id=\"c\" "
      "href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/><item id=\"cov\" href=\"i.png\" "
      "media-type=\"image/png\"/></manifest><spine><itemref idref=\"c\"/></spine></package>";
  // The container's full-path must match the name the package document has in the archive,
  // content.opf.
  const std::string container =
      "<?xml version=\"1.0\"?><container version=\"1.0\" "
      "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
      "full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>"
      "</rootfiles></container>";
  auto zip = zt::make_epub({{"META-INF/container.xml", container},
                            {"content.opf", opf},
                            {"i.png", png},
                            {"c.xhtml", "<html><body><p>x</p></body></html>"}});
  return std::string(zip.bytes.begin(), zip.bytes.end());
}

TEST(SourceCover, TheFilesOwnCoverWinsElseTheDefaultCover) {
  TempDir dir;
  const fs::path epub = dir.path() / "books" / "old.epub";
  write_file(epub, epub2_with_cover(test_support::png_bytes(30, 45)));
  // The capitals check that the extension is matched whatever its case.
  const fs::path text = dir.path() / "books" / "NOTES.TXT";
  write_file(text, "plain words");
  // Custom mode with no pictures configured: the text file then still gets a rendered cover, but
  // labelled "manual".
  domain::DefaultCoverSettings custom;
  custom.mode = "custom";
  struct Case {
    const char* name;
    fs::path source;
    domain::DefaultCoverSettings settings;
    const char* source_type;
    int renders;
  };
  // The EPUB runs in custom mode to show that its own cover beats that setting, with no render at
  // all.
  const Case cases[] = {
      {"epub in custom mode", epub, custom, "native", 0},
      {"text in system mode", text, {}, "generated", 1},
      {"text in custom mode without pictures", text, custom, "manual", 1},
  };
  for (const Case& c : cases) {
    // A new renderer for each case starts the count at zero, so the expected renders are per case,
    // not running totals.
    FakeRenderer renderer;
    const DefaultCoverSubject subject{"u1", "Title", std::nullopt, std::string("txt")};
    auto cover = resolve_book_source_cover(dir.path(), c.settings, subject, c.source, std::nullopt,
                                           renderer);
    // This must be an ASSERT, as the lines below dereference the result.
    ASSERT_TRUE(cover) << c.name << ": " << cover.error().display();
    EXPECT_EQ(cover->source_type, c.source_type) << c.name;
    EXPECT_EQ(cover->mime, "image/png") << c.name;
    EXPECT_EQ(renderer.calls.load(), c.renders) << c.name;
  }
}

TEST(SourceCover, RefusesMissingSourcesAndUnknownFormats) {
  TempDir dir;
  FakeRenderer renderer;
  // The name has a supported extension, so only the regular file check can refuse it.
  fs::create_directories(dir.path() / "folder.epub");
  write_file(dir.path() / "book.docx", "x");
  const DefaultCoverSubject subject{"u", "T", std::nullopt, std::nullopt};
  EXPECT_EQ(resolve_book_source_cover(dir.path(), {}, subject, dir.path() / "folder.epub",
                                      std::nullopt, renderer)
                .error()
                .display(),
            "book source is unavailable");
  // The file exists and has an extension, so it gets as far as the metadata reader, whose error
  // names the format.
  EXPECT_EQ(resolve_book_source_cover(dir.path(), {}, subject, dir.path() / "book.docx",
                                      std::nullopt, renderer)
                .error()
                .display(),
            "unsupported book metadata format: docx");
}

}  // namespace
}  // namespace bq::covers
