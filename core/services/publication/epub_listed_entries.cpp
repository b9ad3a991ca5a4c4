/*
 * Follows an EPUB from its container file to the package document and collects the archive indices
 * of the files in the manifest. Each step depends on the one before, and the first that fails ends
 * the search with an empty set, not an error. Each manifest address is then looked up by name,
 * first directly and at last by its NFC form, through a table built only if some address needs it.
 */
#include "core/services/publication/epub_listed_entries.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "core/services/publication/epub_encryption.h"
#include "formats/epub/epub_package.h"

namespace bq::publication {

namespace ar = formats::archive;

namespace {

// Converts to NFC through UTF-16 and back, so that "e" followed by U+0301 (65 CC 81) becomes the
// single letter C3 A9. ICU turns malformed UTF-8 into U+FFFD instead of failing, so two badly
// encoded names can compose alike; no value is returned only when ICU reports an error.
std::optional<std::string> composed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString made =
      nfc->normalize(icu::UnicodeString::fromUTF8(
                         icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                     status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  made.toUTF8String(out);
  return out;
}

// Entry names composed to NFC, each to the one entry of that name; an
// ambiguous name to none.
class ComposedNames {
 public:
  // Keeps a reference, so the archive must outlive this object.
  explicit ComposedNames(const ar::ArchiveIndex& archive) : archive_(archive) {}

  // Composes the query in the same way as the stored names, since either side may be the
  // decomposed one. An ambiguous name gives null, just like an unknown one.
  const ar::ArchiveEntry* find(std::string_view name) {
    if (!built_) build();
    const std::optional<std::string> key = composed(name);
    if (!key) return nullptr;
    const auto it = names_.find(*key);
    if (it == names_.end() || !it->second) return nullptr;
    return ar::find_entry_by_index(archive_, *it->second);
  }

 private:
  void build() {
    built_ = true;
    for (const ar::ArchiveEntry& entry : archive_.entries()) {
      const std::optional<std::string> key = composed(entry.name);
      if (!key) continue;
      const auto [it, inserted] = names_.try_emplace(*key, entry.index);
      // The key stays with an empty value, so a third entry of that name fails to insert as well
      // and can't make it look unique again.
      if (!inserted) it->second.reset();
    }
  }

  const ar::ArchiveIndex& archive_;
  bool built_ = false;
  std::unordered_map<std::string, std::optional<std::uint64_t>> names_;
};

}  // namespace

std::unordered_set<std::uint64_t> epub_listed_entries(const ar::ArchiveIndex& archive) {
  std::unordered_set<std::uint64_t> listed;
  const ar::ArchiveEntry* container =
      ar::find_entry_by_name(archive, formats::epub::kContainerPath);
  if (container == nullptr) return listed;
  auto container_text = read_descriptor_entry(archive, container->index);
  if (!container_text) return listed;
  auto package_path = read_container_rootfile(*container_text);
  if (!package_path) return listed;
  const ar::ArchiveEntry* package = resolve_archive_reference(archive, *package_path);
  if (package == nullptr) return listed;
  auto package_text = read_descriptor_entry(archive, package->index);
  if (!package_text) return listed;
  // The package's own entry name goes along because manifest addresses are relative to its folder.
  const formats::epub::EpubPackage parsed =
      formats::epub::parse_epub_package(*package_text, package->name);
  ComposedNames composed_names(archive);
  for (const auto& [id, item] : parsed.manifest) {
    // A name may hold a "#" of its own: the whole first, then the part
    // before it.
    const ar::ArchiveEntry* entry = ar::find_entry_by_name(archive, item.href);
    const std::string base = formats::epub::href_base(item.href);
    if (entry == nullptr && base != item.href) entry = ar::find_entry_by_name(archive, base);
    if (entry == nullptr) entry = composed_names.find(base);
    // Items that share a file, such as two fragments of one page, add its index once.
    if (entry != nullptr && !entry->is_directory) listed.insert(entry->index);
  }
  return listed;
}

}  // namespace bq::publication
