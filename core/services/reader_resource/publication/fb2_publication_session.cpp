// FB2 and FBZ sessions, served from the book's publication in the reader
// cache: converted once per source state and shared by every session of it.
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/text_format.h"
#include "core/services/reader_resource/publication/preparation_steps.h"
#include "core/services/reader_resource/publication/reader_publications.h"

namespace bq::reader_resource {

namespace archive = formats::archive;
using publication::Fb2Publication;
using ojson = nlohmann::ordered_json;

namespace {

// Media types of the files the conversion generates. Resources taken from the book carry their
// own.
constexpr std::string_view kStyleMediaType = "text/css; charset=utf-8";
constexpr std::string_view kLocationMapMediaType = "application/json; charset=utf-8";
constexpr std::string_view kSectionMediaType = "application/xhtml+xml; charset=utf-8";

// The book's publication: the one in memory while its directory stands and
// its source is unchanged, else the ready one on disk or a fresh build. The
// table's lock is held throughout, so lookups and builds run one at a time.
Result<std::shared_ptr<const Fb2Publication>> find_or_build_publication(
    ReaderResourceService& service, const ReaderResourceSession& session,
    const PreparationRequest& request) {
  const std::string& key = session.book_cache_key;
  std::lock_guard lock(service.book_entries_mutex);
  if (auto found = service.book_entries.find(key); found != service.book_entries.end()) {
    const std::shared_ptr<const Fb2Publication>& known = found->second;
    std::error_code ec;
    // With the error code overload a vanished or unreadable directory gives false instead of an
    // exception, and control falls through to the build below.
    if (std::filesystem::is_directory(known->directory, ec)) {
      // Compares the source path and fingerprint kept with the publication, not those of the
      // request. `known` refers into the table, which is sound because the lock is held until the
      // returned copy is made.
      BQ_CHECK(check_fb2_source(known->source_path, known->fingerprint));
      return known;
    }
  }
  // The build goes into the directory the session has leased, under the same key that the table
  // uses. The last argument tells a zipped FBZ from plain FB2. A failure returns before the table
  // is touched.
  auto built = publication::prepare_fb2_publication(session.book_cache->directory(), key,
                                                    request.source_path,
                                                    request.format == ReaderFormat::kFbz);
  if (!built) return tl::unexpected(std::move(built).error());
  auto shared = std::make_shared<const Fb2Publication>(std::move(*built));
  // Replaces an entry whose directory has gone, where emplace would keep the old one. Sessions
  // that still share the old publication keep it alive.
  service.book_entries.insert_or_assign(key, shared);
  return shared;
}

ojson file_resource_ref(std::string resource_id, std::uint64_t size) {
  ojson ref = ojson::object();
  ref["resourceId"] = std::move(resource_id);
  ref["size"] = size;
  return ref;
}

ojson fb2_subitem_json(const publication::Fb2Subitem& subitem) {
  ojson item = ojson::object();
  item["label"] = subitem.label;
  item["anchor"] = subitem.anchor;
  return item;
}

}  // namespace

PreparationResult build_fb2_publication(const PreparationRequest& request) {
  ReaderResourceService& service = *request.service;
  const std::string_view format = reader_format_name(request.format);

  // Read first, because the key needs it. A file that cannot be read fails here as "io_error" in
  // phase "open", before a session or cache directory exists.
  auto fingerprint = archive::read_file_fingerprint(request.source_path, "open");
  if (!fingerprint) return failure_payload("io_error", "open");
  // The revision tag, book, format, path and fingerprint all go into the key, so an edited source,
  // or the same book as FBZ, is converted into a directory of its own.
  auto opened_session = new_book_session(
      service, source_state_key({publication::kFb2PublicationTag, request.book_uuid, format},
                                request.source_path, *fingerprint));
  if (!opened_session) return tl::unexpected(std::move(opened_session).error());
  std::shared_ptr<ReaderResourceSession> session = std::move(*opened_session);
  // Needs the session for its key and leased directory. On failure the session is dropped without
  // having been registered.
  auto found = find_or_build_publication(service, *session, request);
  if (!found) return failure_payload(found.error());
  std::shared_ptr<const Fb2Publication> publication = std::move(*found);

  // Capacity only. The table ends up with the sections, the resources, the stylesheet, the
  // location map and the manifest.
  session->resources.reserve(publication->sections.size() + publication->resources.size() + 4);
  // Adds one file to the table under a fresh id and returns that id for the manifest. The id is
  // copied into the table because the caller still needs it.
  auto add_file = [&](const std::filesystem::path& path, std::string_view media_type,
                      std::uint64_t size) {
    std::string id = new_resource_id();
    session->resources.emplace(id, FileResource{path, std::string(media_type), size});
    return id;
  };
  ojson style = file_resource_ref(
      add_file(publication->stylesheet.path, kStyleMediaType, publication->stylesheet.size),
      publication->stylesheet.size);
  ojson location_map =
      file_resource_ref(add_file(publication->location_map.path, kLocationMapMediaType,
                                 publication->location_map.size),
                        publication->location_map.size);
  ojson sections = ojson::array();
  for (const publication::Fb2PublicationSection& section : publication->sections) {
    ojson item = ojson::object();
    item["id"] = section.id;
    item["legacyIndex"] = section.legacy_index;
    item["resourceId"] = add_file(section.path, kSectionMediaType, section.size);
    item["size"] = section.size;
    item["title"] = section.title;
    // An absent value is written as null instead of being left out, so each section has the same
    // keys.
    item["linear"] = section.linear ? ojson(*section.linear) : ojson(nullptr);
    item["ids"] = section.ids;
    ojson subitems = ojson::array();
    for (const publication::Fb2Subitem& subitem : section.subitems) {
      subitems.push_back(fb2_subitem_json(subitem));
    }
    item["subitems"] = std::move(subitems);
    sections.push_back(std::move(item));
  }
  ojson cover = nullptr;
  ojson resources = ojson::array();
  for (const publication::Fb2PublicationResource& resource : publication->resources) {
    ojson item = ojson::object();
    item["key"] = resource.key;
    item["resourceId"] = add_file(resource.path, resource.media_type, resource.size);
    item["size"] = resource.size;
    item["mediaType"] = resource.media_type;
    // Matches by key, so the cover stays null when the book names no cover or names one without a
    // listed resource, such as "#cover.png" in a book without that binary.
    if (resource.key == publication->cover_key) cover = item["resourceId"];
    resources.push_back(std::move(item));
  }

  ojson manifest = ojson::object();
  manifest["protocolVersion"] = kProtocolVersion;
  manifest["fb2Revision"] = publication::kFb2PublicationTag;
  manifest["format"] = format;
  manifest["metadata"] = ojson(publication->metadata);
  manifest["coverResourceId"] = std::move(cover);
  manifest["style"] = std::move(style);
  manifest["locationMap"] = std::move(location_map);
  manifest["sections"] = std::move(sections);
  manifest["resources"] = std::move(resources);

  // The session serves straight from the shared publication's directory, so create_entries_dir is
  // not called here. The path is copied before the pointer is moved on the next line.
  session->entries_dir = publication->directory;
  session->fb2_source = std::move(publication);
  return register_session(service, std::move(session), json::write_json(manifest), request.format);
}

}  // namespace bq::reader_resource
