// libFuzzer entry: an EPUB's container, package document, navigation
// document, NCX and spine documents. A ZIP input is read as a whole book
// (metadata, table of contents, text); any other input is given, as text, to
// each of the documents' readers. Nothing may crash, and what is read keeps
// its promises: every spine position has its label slot and a spine
// document is an item of the manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text.h"
#include "formats/archive/archive.h"
#include "formats/book_extractor/extraction_records.h"
#include "formats/epub/epub_metadata.h"
#include "formats/epub/epub_package.h"
#include "formats/epub/epub_text.h"
#include "fuzz/fuzz_book_input.h"

namespace {

namespace epub = bq::formats::epub;
namespace ar = bq::formats::archive;

void check_labels(const epub::EpubPackage& package, const std::vector<epub::EpubTocEntry>& toc) {
  const epub::EpubChapterLabels labels = epub::build_epub_chapter_labels(toc, package);
  if (labels.by_position.size() != package.spine.size()) std::abort();
  // A label is cut to what a chunk carries, however long its entry's.
  for (const auto& label : labels.by_position) {
    if (label && bq::utf8_length(*label) > bq::formats::book_extractor::kChapterLabelChars) {
      std::abort();
    }
  }
  for (const std::string& idref : package.spine) {
    const epub::EpubManifestItem* item = epub::epub_spine_document(package, idref);
    if (item == nullptr) continue;
    bool found = false;
    for (const auto& [id, entry] : package.manifest) found = found || &entry == item;
    if (!found) std::abort();
  }
}

void read_book(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  if (auto index = ar::open_archive_bytes(bytes, bq::fuzz::small_book_limits(), true)) {
    if (auto container = epub::read_epub_entry_text(*index, epub::kContainerPath)) {
      if (auto root = epub::find_epub_rootfile(*container)) {
        if (auto opf = epub::read_epub_markup_entry(*index, *root)) {
          const epub::EpubPackage package = epub::parse_epub_package(*opf, *root);
          std::vector<std::string> notes;
          check_labels(package, epub::read_epub_toc(*index, package, notes));
        }
      }
    }
  }
  static const bq::fuzz::ScratchFolder folder("bq-epub-package-fuzz");
  const std::filesystem::path book = folder.write("book.epub", data, size);
  (void)epub::read_epub_metadata(book);
  (void)epub::extract_epub_text(book);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (bq::fuzz::is_zip_input(text)) {
    read_book(data, size);
    return 0;
  }
  (void)epub::find_epub_rootfile(text);
  const epub::EpubPackage package = epub::parse_epub_package(text, "OEBPS/content.opf");
  check_labels(package, epub::parse_epub_nav(text, "OEBPS/nav.xhtml"));
  check_labels(package, epub::parse_epub_ncx(text, "OEBPS/toc.ncx"));
  (void)epub::parse_opf_metadata(text);
  epub::EpubChunkAccumulator acc;
  acc.href = "OEBPS/a.xhtml";
  epub::extract_epub_document_text(text, acc);
  return 0;
}
