/*
 * Converts the records of an FB2 publication to and from JSON. The writers build the manifest and
 * the location map as text, and the list of verified files as a JSON value. The readers parse into
 * plain field structs first; for sections and resources they then look up each file below the
 * given directory, so paths and sizes come from the disk and not from the JSON. Failures to read
 * an entry come back as error results, and the first one ends the read.
 */
#include "core/services/publication/fb2_manifest.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <limits>
#include <map>
#include <vector>

#include "core/json/record.h"

namespace bq::publication {

BQ_JSON_RECORD(Fb2Subitem, "Fb2Subitem", field("label", &Fb2Subitem::label),
               field("anchor", &Fb2Subitem::anchor))

namespace {

// The JSON forms of the records whose members differ from the record's own:
// times of at most 64 bits, the section file and resource file found on disk.
struct VerifiedFileFields {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::uint64_t> modified_nanos;
  std::optional<std::uint64_t> created_nanos;
};
BQ_JSON_RECORD(VerifiedFileFields, "VerifiedFile", field("path", &VerifiedFileFields::path),
               field("size", &VerifiedFileFields::size),
               field("sha256", &VerifiedFileFields::sha256),
               field("modifiedNanos", &VerifiedFileFields::modified_nanos),
               field("createdNanos", &VerifiedFileFields::created_nanos))

struct SectionFields {
  std::string id;
  std::uint64_t legacy_index = 0;
  std::string title;
  // Kept as raw JSON so that null, which the manifest holds for an unset value, can be told from a
  // string; anything but a string reads as unset.
  nlohmann::json linear;
  std::vector<std::string> ids;
  std::vector<Fb2Subitem> subitems;
};
BQ_JSON_OBJECT_RECORD(SectionFields, "Fb2PublicationSection", field("id", &SectionFields::id),
                      field("legacyIndex", &SectionFields::legacy_index),
                      field("title", &SectionFields::title),
                      field("linear", &SectionFields::linear, defaulted),
                      field("ids", &SectionFields::ids),
                      field("subitems", &SectionFields::subitems))

struct ResourceFields {
  std::string key;
  std::string media_type;
};
BQ_JSON_OBJECT_RECORD(ResourceFields, "Fb2PublicationResource", field("key", &ResourceFields::key),
                      field("mediaType", &ResourceFields::media_type))

bool safe_section_id(std::string_view id) {
  return id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id != "..";
}

Result<PublicationFileRef> existing_file(const std::filesystem::path& path) {
  auto file = file_reference(path);
  if (!file) return fail(fmt::format("publication file is missing: {}", path.string()));
  return *file;
}

template <class Json>
Json nanos_value(const std::optional<Nanos>& ns) {
  // Nanos can hold more than 64 bits. A time above 18446744073709551615 becomes null here, whereas
  // write_verified_files_json fails on it.
  if (!ns || *ns > std::numeric_limits<std::uint64_t>::max()) return Json(nullptr);
  return Json(static_cast<std::uint64_t>(*ns));
}

template <class Json>
Result<std::string> dump(const Json& value) {
  try {
    // Gives compact output on one line. Bytes that are not valid UTF-8 are replaced instead of
    // throwing; a standard exception that still occurs becomes an error result.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(fb2_json_error(e.what()));
  }
}

// An array with one object per entry, its members set by `fill` in the
// order the manifest declares them.
template <class Entry, class Fill>
nlohmann::ordered_json object_list(const std::vector<Entry>& entries, Fill fill) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& entry : entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    fill(item, entry);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

std::optional<PublicationFileRef> file_reference(const std::filesystem::path& path) {
  struct ::stat st {};
  // Any stat failure counts as no file, not just a missing one. stat follows symbolic links, so
  // the size is the target's.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return PublicationFileRef{path, static_cast<std::uint64_t>(st.st_size)};
}

Result<std::vector<VerifiedFile>> read_verified_files_json(const nlohmann::json& value) {
  auto fields = BQ_TRY(json::read_value<std::vector<VerifiedFileFields>>(value));
  std::vector<VerifiedFile> files;
  files.reserve(fields.size());
  auto nanos = [](const std::optional<std::uint64_t>& ns) -> std::optional<Nanos> {
    if (!ns) return std::nullopt;
    return Nanos(*ns);
  };
  for (VerifiedFileFields& f : fields) {
    files.push_back(VerifiedFile{std::move(f.path), f.size, std::move(f.sha256),
                                 nanos(f.modified_nanos), nanos(f.created_nanos)});
  }
  return files;
}

Result<nlohmann::json> write_verified_files_json(const std::vector<VerifiedFile>& files) {
  nlohmann::json out = nlohmann::json::array();
  for (const VerifiedFile& f : files) {
    // Both values start as null and stay so for an unset time. The two arrays run in step: index 0
    // is the modified time, 1 the created time.
    nlohmann::json times[2];
    const std::optional<Nanos>* sources[2] = {&f.modified_ns, &f.created_ns};
    for (int i = 0; i < 2; ++i) {
      const std::optional<Nanos>& ns = *sources[i];
      // A single time that does not fit in 64 bits fails the whole list, so no partial result is
      // returned.
      if (ns && *ns > std::numeric_limits<std::uint64_t>::max()) {
        return fail("number out of range");
      }
      if (ns) times[i] = static_cast<std::uint64_t>(*ns);
    }
    out.push_back({{"path", f.path},
                   {"size", f.size},
                   {"sha256", f.sha256},
                   {"modifiedNanos", std::move(times[0])},
                   {"createdNanos", std::move(times[1])}});
  }
  return out;
}

Result<std::vector<Fb2PublicationSection>> read_fb2_publication_sections(
    const nlohmann::json& sections, const std::filesystem::path& directory) {
  auto fields = BQ_TRY(json::read_value<std::vector<SectionFields>>(sections));
  std::vector<Fb2PublicationSection> out;
  out.reserve(fields.size());
  for (SectionFields& f : fields) {
    if (!safe_section_id(f.id)) return fail(fmt::format("invalid section id: {}", f.id));
    // Needs f.id intact, so the lookup comes before the id is moved into the section.
    const PublicationFileRef file =
        BQ_TRY(existing_file(directory / "sections" / (f.id + ".xhtml")));
    Fb2PublicationSection section;
    section.id = std::move(f.id);
    section.path = file.path;
    section.size = file.size;
    section.title = std::move(f.title);
    section.ids = std::move(f.ids);
    section.subitems = std::move(f.subitems);
    if (f.linear.is_string()) section.linear = f.linear.get<std::string>();
    section.legacy_index = f.legacy_index;
    out.push_back(std::move(section));
  }
  return out;
}

// A resource's file name depends on its position alone, so the array must keep the order in which
// the files were numbered; the key plays no part in finding the file. Dropping entry 0 would make
// the old entry 1 look for the file of index 0.
Result<std::vector<Fb2PublicationResource>> read_fb2_publication_resources(
    const nlohmann::json& resources, const std::filesystem::path& directory) {
  auto fields = BQ_TRY(json::read_value<std::vector<ResourceFields>>(resources));
  std::vector<Fb2PublicationResource> out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const PublicationFileRef file =
        BQ_TRY(existing_file(directory / "resources" / fb2_resource_file_name(i)));
    out.push_back(Fb2PublicationResource{std::move(fields[i].key), std::move(fields[i].media_type),
                                         file.path, file.size});
  }
  return out;
}

Result<std::string> encode_json_value(const nlohmann::json& value) { return dump(value); }

Result<std::string> write_fb2_location_map(const std::vector<Fb2PublicationSection>& sections) {
  nlohmann::json ids = nlohmann::json::object();
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    for (const std::string& id : sections[i].ids) {
      // The first section to list an id keeps it: if sections 0 and 2 both hold n1, it maps to 0.
      // The value is the position in the list, not the legacy index.
      if (!ids.contains(id)) ids[id] = i;
    }
    list.push_back({{"legacyIndex", sections[i].legacy_index},
                    {"sectionId", sections[i].id},
                    {"title", sections[i].title}});
  }
  // nlohmann::json sorts members by name, so the text has ids, revision, sections whatever order
  // they are set in.
  nlohmann::json map = nlohmann::json::object();
  map["ids"] = std::move(ids);
  map["revision"] = kFb2PublicationTag;
  map["sections"] = std::move(list);
  return encode_json_value(map);
}

Result<std::string> write_fb2_publication_manifest(
    std::string_view revision, const nlohmann::json& metadata,
    const std::optional<std::string>& cover_key, const std::vector<Fb2PublicationSection>& sections,
    const std::vector<Fb2PublicationResource>& resources, const std::vector<VerifiedFile>& files) {
  using ojson = nlohmann::ordered_json;
  // ordered_json writes members in the order they are set here. The metadata is dumped and parsed
  // again to become ordered_json, which preserves the order of its source; invalid UTF-8 in it is
  // replaced on the way.
  ojson doc = ojson::object();
  doc["revision"] = revision;
  // The metadata keeps its members in name order.
  doc["metadata"] =
      ojson::parse(metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  doc["coverKey"] = cover_key ? ojson(*cover_key) : ojson(nullptr);
  // The file size is left out, as the reader takes it from the section file. An unset linear is
  // written as null, which reads back as unset.
  doc["sections"] = object_list(sections, [](ojson& item, const Fb2PublicationSection& s) {
    item["id"] = s.id;
    item["legacyIndex"] = s.legacy_index;
    item["title"] = s.title;
    item["linear"] = s.linear ? ojson(*s.linear) : ojson(nullptr);
    item["ids"] = s.ids;
    item["subitems"] = object_list(s.subitems, [](ojson& si, const Fb2Subitem& sub) {
      si["label"] = sub.label;
      si["anchor"] = sub.anchor;
    });
  });
  // The order of this list matters to read_fb2_publication_resources, which derives each file name
  // from the index.
  doc["resources"] = object_list(resources, [](ojson& item, const Fb2PublicationResource& r) {
    item["key"] = r.key;
    item["mediaType"] = r.media_type;
    item["size"] = r.size;
  });
  doc["files"] = object_list(files, [](ojson& item, const VerifiedFile& f) {
    item["path"] = f.path;
    item["size"] = f.size;
    item["sha256"] = f.sha256;
    item["modifiedNanos"] = nanos_value<ojson>(f.modified_ns);
    item["createdNanos"] = nanos_value<ojson>(f.created_ns);
  });
  return dump(doc);
}

}  // namespace bq::publication
