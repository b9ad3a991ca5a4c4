// libFuzzer entry: a plain-text and a Markdown book made into their EPUBs as
// the import does: encoding detection, the front matter, heading detection,
// the sections cut within their byte budgets and the archive written. Nothing
// may crash, and a book that is written opens, every document of it
// well-formed XML, so the reader never shows a converted book as damaged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/services/text_epub/text_epub_writer.h"
#include "formats/archive/archive.h"
#include "formats/xml/tokenizer.h"
#include "fuzz/fuzz_book_input.h"

namespace {

namespace te = bq::text_epub;
namespace ar = bq::formats::archive;
namespace xml = bq::formats::xml;

void check_book(const std::filesystem::path& epub) {
  auto index = ar::open_archive(epub, ar::kDefaultArchiveLimits, true);
  if (!index) __builtin_trap();
  for (const ar::ArchiveEntry& entry : index->entries()) {
    if (entry.name == "mimetype") continue;
    auto bytes = ar::materialize_entry(*index, entry.index);
    if (!bytes) __builtin_trap();
    const std::string text(bytes->begin(), bytes->end());
    xml::Tokenizer tokenizer(text);
    for (;;) {
      const xml::Event& e = tokenizer.next();
      if (e.kind == xml::EventKind::kEnd) break;
      if (e.kind == xml::EventKind::kError) __builtin_trap();
    }
    if (tokenizer.depth() != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bq::fuzz::ScratchFolder folder("bq-text-book-fuzz");
  const std::filesystem::path source = folder.write("source", data, size);
  for (const auto& [kind, revision] :
       {std::pair{te::TextSourceKind::kPlainText, te::TextEpubConverterRevision::kTxtV5},
        std::pair{te::TextSourceKind::kMarkdown, te::TextEpubConverterRevision::kMarkdownV5}}) {
    te::TextEpubWriteInput input;
    input.staging_path = folder.path / ".book.epub.tmp";
    input.output_path = folder.path / "book.epub";
    std::error_code ec;
    std::filesystem::remove(input.output_path, ec);
    std::filesystem::remove(input.staging_path, ec);
    input.revision = revision;
    input.source_kind = kind;
    input.source_path = source;
    input.title = "The Book";
    input.author = "A. Writer";
    input.identifier = "urn:brindlequay:u:h";
    input.profile = bq::domain::default_text_sectioning_profile();
    if (te::write_text_epub(input)) check_book(input.output_path);
  }
  return 0;
}
