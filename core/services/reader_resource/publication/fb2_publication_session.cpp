// FB2 and FBZ sessions, served from the book's publication in the reader
// cache: converted once per source state and shared by every session of it.
#include <optional>
#include <string>
#include <vector>

#include "core/json/text_format.h"
#include "core/services/reader_resource/publication/preparation_steps.h"
#include "core/services/reader_resource/publication/reader_publications.h"

namespace bq::reader_resource {

namespace archive = formats::archive;
using publication::Fb2Publication;

namespace {

constexpr std::string_view kStyleMediaType = "text/css; charset=utf-8";
constexpr std::string_view kLocationMapMediaType = "application/json; charset=utf-8";
constexpr std::string_view kSectionMediaType = "application/xhtml+xml; charset=utf-8";

// The resource ids of one session's publication files.
struct Fb2SessionIds {
  std::string style;
  std::string location_map;
  std::vector<std::string> sections;
  std::vector<std::string> resources;
  std::optional<std::string> cover;
};

void append_string_list(std::string& out, const std::vector<std::string>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    json::append_json_string(out, values[i]);
  }
  out += ']';
}

void write_fb2_subitem_json(std::string& out, const publication::Fb2Subitem& subitem, bool first) {
  if (!first) out += ',';
  out += R"({"label":)";
  json::append_json_string(out, subitem.label);
  out += R"(,"anchor":)";
  out += std::to_string(subitem.anchor);
  out += '}';
}

// `"key":{"resourceId":..,"size":..}`
void write_file_resource_ref(std::string& out, std::string_view key, std::string_view resource_id,
                             std::uint64_t size) {
  json::append_json_string(out, key);
  out += R"(:{"resourceId":)";
  json::append_json_string(out, resource_id);
  out += R"(,"size":)";
  out += std::to_string(size);
  out += '}';
}

void write_fb2_session_sections(std::string& out, const Fb2Publication& publication,
                                const std::vector<std::string>& ids) {
  out += '[';
  for (std::size_t i = 0; i < publication.sections.size(); ++i) {
    const publication::Fb2PublicationSection& section = publication.sections[i];
    if (i != 0) out += ',';
    out += R"({"id":)";
    json::append_json_string(out, section.id);
    out += R"(,"legacyIndex":)";
    out += std::to_string(section.legacy_index);
    out += R"(,"resourceId":)";
    json::append_json_string(out, ids[i]);
    out += R"(,"size":)";
    out += std::to_string(section.size);
    out += R"(,"title":)";
    json::append_json_string(out, section.title);
    out += R"(,"linear":)";
    if (section.linear) {
      json::append_json_string(out, *section.linear);
    } else {
      out += "null";
    }
    out += R"(,"ids":)";
    append_string_list(out, section.ids);
    out += R"(,"subitems":[)";
    for (std::size_t k = 0; k < section.subitems.size(); ++k) {
      write_fb2_subitem_json(out, section.subitems[k], k == 0);
    }
    out += "]}";
  }
  out += ']';
}

void write_fb2_session_resources(std::string& out, const Fb2Publication& publication,
                                 const std::vector<std::string>& ids) {
  out += '[';
  for (std::size_t i = 0; i < publication.resources.size(); ++i) {
    const publication::Fb2PublicationResource& resource = publication.resources[i];
    if (i != 0) out += ',';
    out += R"({"key":)";
    json::append_json_string(out, resource.key);
    out += R"(,"resourceId":)";
    json::append_json_string(out, ids[i]);
    out += R"(,"size":)";
    out += std::to_string(resource.size);
    out += R"(,"mediaType":)";
    json::append_json_string(out, resource.media_type);
    out += '}';
  }
  out += ']';
}

std::string write_fb2_session_manifest(const Fb2Publication& publication, std::string_view format,
                                       const Fb2SessionIds& ids) {
  std::string out = R"({"protocolVersion":1,"fb2Revision":)";
  json::append_json_string(out, publication::kFb2PublicationTag);
  out += R"(,"format":)";
  json::append_json_string(out, format);
  out += R"(,"metadata":)";
  json::append_json_value(out, publication.metadata);
  out += R"(,"coverResourceId":)";
  if (ids.cover) {
    json::append_json_string(out, *ids.cover);
  } else {
    out += "null";
  }
  out += ',';
  write_file_resource_ref(out, "style", ids.style, publication.stylesheet.size);
  out += ',';
  write_file_resource_ref(out, "locationMap", ids.location_map, publication.location_map.size);
  out += R"(,"sections":)";
  write_fb2_session_sections(out, publication, ids.sections);
  out += R"(,"resources":)";
  write_fb2_session_resources(out, publication, ids.resources);
  out += '}';
  return out;
}

// The book's publication: the one in memory while its directory stands and
// its source is unchanged, else the ready one on disk or a fresh build. The
// table's lock is held throughout, so lookups and builds run one at a time.
Result<std::shared_ptr<const Fb2Publication>> find_or_build_publication(
    ReaderResourceService& service, const std::string& key,
    const reader_resource_cache::BookCacheLease& lease, const PreparationRequest& request) {
  std::lock_guard lock(service.book_entries_mutex);
  if (auto found = service.book_entries.find(key); found != service.book_entries.end()) {
    const std::shared_ptr<const Fb2Publication>& known = found->second;
    std::error_code ec;
    if (std::filesystem::is_directory(known->directory, ec)) {
      BQ_CHECK(check_fb2_source(known->source_path, known->fingerprint));
      return known;
    }
  }
  auto built = publication::prepare_fb2_publication(lease.directory(), key, request.source_path,
                                                    request.format == ReaderFormat::kFbz);
  if (!built) return tl::unexpected(std::move(built).error());
  auto shared = std::make_shared<const Fb2Publication>(std::move(*built));
  service.book_entries.insert_or_assign(key, shared);
  return shared;
}

}  // namespace

PreparationResult build_fb2_publication(const PreparationRequest& request) {
  ReaderResourceService& service = *request.service;
  const std::string_view format = reader_format_name(request.format);

  auto fingerprint = archive::read_file_fingerprint(request.source_path, "open");
  if (!fingerprint) return failure_payload("io_error", "open");
  const std::string key =
      source_state_key({publication::kFb2PublicationTag, request.book_uuid, format},
                       request.source_path, *fingerprint);
  auto lease = lease_book_cache(service, key);
  if (!lease) return tl::unexpected(std::move(lease).error());
  auto found = find_or_build_publication(service, key, **lease, request);
  if (!found) return failure_payload(found.error());
  std::shared_ptr<const Fb2Publication> publication = std::move(*found);

  auto session = std::make_shared<ReaderResourceSession>();
  session->session_id = new_resource_id();
  session->resources.reserve(publication->sections.size() + publication->resources.size() + 4);
  auto add_file = [&](const std::filesystem::path& path, std::string_view media_type,
                      std::uint64_t size) {
    std::string id = new_resource_id();
    session->resources.emplace(id, FileResource{path, std::string(media_type), size});
    return id;
  };
  Fb2SessionIds ids;
  ids.style = add_file(publication->stylesheet.path, kStyleMediaType, publication->stylesheet.size);
  ids.location_map = add_file(publication->location_map.path, kLocationMapMediaType,
                              publication->location_map.size);
  for (const auto& section : publication->sections) {
    ids.sections.push_back(add_file(section.path, kSectionMediaType, section.size));
  }
  for (const auto& resource : publication->resources) {
    ids.resources.push_back(add_file(resource.path, resource.media_type, resource.size));
    if (resource.key == publication->cover_key) ids.cover = ids.resources.back();
  }
  const std::string manifest = write_fb2_session_manifest(*publication, format, ids);

  session->book_cache_key = key;
  session->entries_dir = publication->directory;
  session->book_cache = std::move(*lease);
  session->fb2_source = std::move(publication);
  return register_session(service, std::move(session), manifest, request.format);
}

}  // namespace bq::reader_resource
