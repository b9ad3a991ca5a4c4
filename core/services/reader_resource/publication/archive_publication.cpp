// EPUB and CBZ sessions, served entry by entry from the book's ZIP container.
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/text_format.h"
#include "core/services/publication/epub_encryption.h"
#include "core/services/publication/epub_listed_entries.h"
#include "core/services/reader_resource/publication/preparation_steps.h"
#include "core/services/reader_resource/publication/reader_publications.h"
#include "formats/archive/archive.h"

namespace bq::reader_resource {

namespace archive = formats::archive;
using ojson = nlohmann::ordered_json;

// The container and, for an EPUB, its font encryption are read before new_book_session leases a
// cache directory, so a book that fails there leaves nothing behind in the cache.
PreparationResult build_archive_publication(const PreparationRequest& request) {
  ReaderResourceService& service = *request.service;
  const std::string_view format = reader_format_name(request.format);
  const bool epub = request.format == ReaderFormat::kEpub;

  auto opened = archive::open_archive(request.source_path, archive::kDefaultArchiveLimits, true);
  if (!opened) return failure_payload(opened.error());
  auto source = std::make_shared<const archive::ArchiveIndex>(std::move(*opened));
  // The format takes part in the key, so one file opened as EPUB and as CBZ gets two cache
  // directories. An index without a fingerprint is keyed with a default one.
  std::string key = reader_resource_cache::archive_cache_key(
      request.book_uuid, format, request.source_path,
      source->fingerprint().value_or(archive::SourceFingerprint{}));

  // Stays empty for a CBZ, which makes transformApplied false for all its entries, even when the
  // container holds an encryption descriptor.
  publication::ObfuscatedFontMap transforms;
  if (epub) {
    auto fonts = publication::read_epub_encryption(*source);
    if (!fonts) return failure_payload(fonts.error());
    transforms = std::move(*fonts);
  }

  auto opened_session = new_book_session(service, std::move(key));
  if (!opened_session) return tl::unexpected(std::move(opened_session).error());
  std::shared_ptr<ReaderResourceSession> session = std::move(*opened_session);
  if (auto made = create_entries_dir(*session); !made) return tl::unexpected(made.error());

  const std::vector<archive::ArchiveEntry>& entries = source->entries();
  // One slot more than the entries, for the manifest that register_session adds.
  session->resources.reserve(entries.size() + 1);
  ojson listed = ojson::array();
  for (const archive::ArchiveEntry& entry : entries) {
    ojson item = ojson::object();
    if (entry.is_directory) {
      // A directory keeps its place with a null id, so the list stays in step with the container's
      // order.
      item["resourceId"] = nullptr;
    } else {
      std::string id = new_resource_id();
      item["resourceId"] = id;
      // The id was copied into the item above, so it can be moved here.
      session->resources.emplace(std::move(id), ArchiveEntryResource{entry.index});
    }
    item["filename"] = entry.name;
    item["uncompressedSize"] = entry.uncompressed_size;
    item["directory"] = entry.is_directory;
    item["transformApplied"] = transforms.contains(entry.index);
    listed.push_back(std::move(item));
  }
  ojson manifest = ojson::object();
  manifest["protocolVersion"] = kProtocolVersion;
  manifest["archiveRevision"] = "archive-v1";
  if (epub) manifest["epubTransformRevision"] = publication::kEpubTransformRevision;
  manifest["format"] = format;
  manifest["entries"] = std::move(listed);

  session->transform_set = std::move(transforms);
  // Reads the index through `source`, so it has to come before the move below.
  if (epub) session->page_entries = publication::epub_listed_entries(*source);
  session->archive_source = std::move(source);
  return register_session(service, std::move(session), json::write_json(manifest), request.format);
}

}  // namespace bq::reader_resource
