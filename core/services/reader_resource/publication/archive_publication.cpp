// EPUB and CBZ sessions, served entry by entry from the book's ZIP container.
#include <string>

#include "core/json/text_format.h"
#include "core/services/publication/epub_encryption.h"
#include "core/services/reader_resource/publication/preparation_steps.h"
#include "core/services/reader_resource/publication/reader_publications.h"
#include "formats/archive/archive.h"

namespace bq::reader_resource {

namespace archive = formats::archive;

namespace {

constexpr std::string_view kArchiveRevision = "archive-v1";

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

PreparationResult build_archive_publication(const PreparationRequest& request) {
  ReaderResourceService& service = *request.service;
  const std::string_view format = reader_format_name(request.format);
  const bool epub = request.format == ReaderFormat::kEpub;

  auto opened = archive::open_archive(request.source_path, archive::kDefaultArchiveLimits, true);
  if (!opened) return failure_payload(opened.error());
  auto source = std::make_shared<const archive::ArchiveIndex>(std::move(*opened));
  const std::string key = reader_resource_cache::archive_cache_key(
      request.book_uuid, format, request.source_path,
      source->fingerprint().value_or(archive::SourceFingerprint{}));

  publication::ObfuscatedFontMap transforms;
  if (epub) {
    auto fonts = publication::read_epub_encryption(*source);
    if (!fonts) return failure_payload(fonts.error());
    transforms = std::move(*fonts);
  }

  auto lease = lease_book_cache(service, key);
  if (!lease) return tl::unexpected(std::move(lease).error());
  auto entries_dir = create_entries_dir(**lease);
  if (!entries_dir) return tl::unexpected(std::move(entries_dir).error());

  auto session = std::make_shared<ReaderResourceSession>();
  session->session_id = new_resource_id();
  const std::vector<archive::ArchiveEntry>& entries = source->entries();
  session->resources.reserve(entries.size() + 1);

  std::string manifest = R"({"protocolVersion":1,"archiveRevision":")";
  manifest += kArchiveRevision;
  manifest += '"';
  if (epub) {
    manifest += R"(,"epubTransformRevision":")";
    manifest += publication::kEpubTransformRevision;
    manifest += '"';
  }
  manifest += R"(,"format":)";
  json::append_json_string(manifest, format);
  manifest += R"(,"entries":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const archive::ArchiveEntry& entry = entries[i];
    if (i != 0) manifest += ',';
    manifest += R"({"resourceId":)";
    if (entry.is_directory) {
      manifest += "null";
    } else {
      std::string id = new_resource_id();
      json::append_json_string(manifest, id);
      session->resources.emplace(std::move(id), ArchiveEntryResource{entry.index});
    }
    manifest += R"(,"filename":)";
    json::append_json_string(manifest, entry.name);
    manifest += R"(,"uncompressedSize":)";
    manifest += std::to_string(entry.uncompressed_size);
    manifest += R"(,"directory":)";
    append_bool(manifest, entry.is_directory);
    manifest += R"(,"transformApplied":)";
    append_bool(manifest, transforms.contains(entry.index));
    manifest += '}';
  }
  manifest += "]}";

  session->book_cache_key = key;
  session->entries_dir = std::move(*entries_dir);
  session->book_cache = std::move(*lease);
  session->transform_set = std::move(transforms);
  session->archive_source = std::move(source);
  return register_session(service, std::move(session), manifest, request.format);
}

}  // namespace bq::reader_resource
