// libFuzzer entry: the table of an EPUB's obfuscated fonts. A ZIP input is
// read as a book (encryption.xml, the container, the package identifiers)
// and each font it names is restored into a staging file; any other input is
// given, as text, to the descriptors' readers. Nothing may crash, a font's
// key is as long as its method's, and a restored font is as long as its entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/services/publication/epub_encryption.h"
#include "core/services/publication/resource_materialize.h"
#include "formats/archive/archive.h"
#include "fuzz/fuzz_book_input.h"

namespace {

namespace pub = bq::publication;
namespace ar = bq::formats::archive;

void read_book(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  auto index = ar::open_archive_bytes(bytes, bq::fuzz::small_book_limits(), true);
  if (!index) return;
  auto fonts = pub::read_epub_encryption(*index);
  if (!fonts) return;
  static const bq::fuzz::ScratchFolder staging("bq-epub-encryption-fuzz");
  for (const auto& [entry_index, font] : *fonts) {
    const ar::ArchiveEntry* entry = ar::find_entry_by_index(*index, entry_index);
    if (entry == nullptr || entry->is_directory) std::abort();
    if (font.key.size() != 20 && font.key.size() != 16) std::abort();
    pub::PublicationResourceRequest request;
    request.staging_path = staging.path / "staging.bin";
    request.final_path = staging.path / "final.bin";
    std::error_code ec;
    std::filesystem::remove(request.final_path, ec);
    request.target = pub::ArchiveEntryTarget{entry_index};
    request.publication.archive = &*index;
    request.publication.fonts = &*fonts;
    auto written = pub::materialize_publication_resource(request);
    if (written && written->size != entry->uncompressed_size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (bq::fuzz::is_zip_input(text)) {
    read_book(data, size);
    return 0;
  }
  (void)pub::refuse_external_declarations(text);
  (void)pub::read_container_rootfile(text);
  if (auto ids = pub::read_package_identifiers(text)) {
    pub::FontKeyCache cache;
    if (pub::derive_font_key(pub::kIdpfFontAlgorithm, *ids, cache).size() != 20) std::abort();
    if (pub::derive_font_key(pub::kAdobeFontAlgorithm, *ids, cache).size() != 16) std::abort();
  }
  return 0;
}
