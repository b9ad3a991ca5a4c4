/*
 * Converts manifest records between JSON and structs, and looks up the files those records stand
 * for. The readers give up with nullopt at the first part that does not fit, so a caller gets a
 * whole record or nothing. For sections and resources, the path is derived from the id or the list
 * position under the publication directory, and the size comes from the file system, not from the
 * JSON. No state is kept between calls.
 */
#include "core/services/publication/reader_services.h"

#include <limits>

#include "core/services/publication/fb2_xml_utils.h"

namespace bq::publication {
namespace {

// Two levels of optional: the outer one is empty when the value is malformed, the inner one when
// the time is recorded as null. So null yields a filled outer with an empty inner, while -1 or "5"
// yields an empty outer.
std::optional<std::optional<Nanos>> read_nanos(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<Nanos>();
  if (v.is_number_unsigned()) return std::optional<Nanos>(v.get<std::uint64_t>());
  // nlohmann::json stores a number built from a signed C++ integer as signed even when it is not
  // negative, so the unsigned test above does not cover such values.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return std::optional<Nanos>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
  }
  return std::nullopt;
}

// Accepts the same integers as read_nanos but refuses null. A float such as 1.0 is refused too.
std::optional<std::uint64_t> read_unsigned(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

// The id becomes part of a file name, so separators and ".." are refused to keep the path inside
// the sections directory. The test is a plain substring search: "a..b" is refused as well.
bool safe_section_id(std::string_view id) {
  return id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

}  // namespace

nlohmann::json verified_files_to_json(const std::vector<VerifiedFile>& files) {
  nlohmann::json out = nlohmann::json::array();
  for (const VerifiedFile& f : files) {
    auto nanos = [](const std::optional<Nanos>& ns) {
      // A time too large for 64 bits is written as null, like a missing one, and therefore reads
      // back as missing.
      if (!ns || *ns > std::numeric_limits<std::uint64_t>::max()) return nlohmann::json(nullptr);
      return nlohmann::json(static_cast<std::uint64_t>(*ns));
    };
    out.push_back({{"path", f.path},
                   {"size", f.size},
                   {"sha256", f.sha256},
                   {"modifiedNanos", nanos(f.modified_ns)},
                   {"createdNanos", nanos(f.created_ns)}});
  }
  return out;
}

std::optional<std::vector<VerifiedFile>> read_verified_files(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<VerifiedFile> out;
  for (const nlohmann::json& e : value) {
    const nlohmann::json *path, *size, *sha, *modified, *created;
    if (e.is_object()) {
      auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = e.find(key);
        return it == e.end() ? nullptr : &*it;
      };
      path = member("path");
      size = member("size");
      sha = member("sha256");
      modified = member("modifiedNanos");
      created = member("createdNanos");
    } else if (e.is_array() && e.size() == 5) {
      // The array form has no keys, so the order is fixed: path, size, sha256, modified time,
      // created time.
      path = &e[0];
      size = &e[1];
      sha = &e[2];
      modified = &e[3];
      created = &e[4];
    } else {
      return std::nullopt;
    }
    // A null pointer here means the key is absent from the object. That differs from a key holding
    // JSON null, which read_nanos accepts for the two times.
    if (!path || !size || !sha || !modified || !created) return std::nullopt;
    if (!path->is_string() || !sha->is_string()) return std::nullopt;
    auto sz = read_unsigned(*size);
    auto m = read_nanos(*modified);
    auto c = read_nanos(*created);
    if (!sz || !m || !c) return std::nullopt;
    out.push_back(VerifiedFile{path->get<std::string>(), *sz, sha->get<std::string>(), *m, *c});
  }
  return out;
}

std::optional<ExistingFile> existing_publication_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  // Size stays 0 for a directory or other non-regular file, which still counts as existing;
  // file_size is defined for regular files.
  std::uint64_t size = 0;
  if (std::filesystem::is_regular_file(status)) {
    size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
  }
  return ExistingFile{path, size};
}

std::optional<Fb2SectionEntry> read_fb2_manifest_section(const nlohmann::json& element,
                                                         const std::filesystem::path& directory) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return std::nullopt;
  const std::string id_text = id->get<std::string>();
  // Must come before the id is joined into a path below.
  if (!safe_section_id(id_text)) return std::nullopt;
  auto file = existing_publication_file(directory / "sections" / (id_text + ".xhtml"));
  if (!file) return std::nullopt;
  auto legacy = element.find("legacyIndex");
  auto title = element.find("title");
  if (legacy == element.end() || !read_unsigned(*legacy)) return std::nullopt;
  if (title == element.end() || !title->is_string()) return std::nullopt;
  Fb2SectionEntry entry;
  entry.id = id_text;
  entry.path = file->path;
  entry.size = file->size;
  entry.legacy_index = *read_unsigned(*legacy);
  entry.title = title->get<std::string>();
  // A "linear" that is absent or not a string leaves the entry's default in place, whereas "ids"
  // and "subitems" reject the section when present with the wrong type.
  if (auto linear = element.find("linear"); linear != element.end() && linear->is_string()) {
    entry.linear = linear->get<std::string>();
  }
  if (auto ids = element.find("ids"); ids != element.end()) {
    if (!ids->is_array()) return std::nullopt;
    for (const auto& v : *ids) {
      if (!v.is_string()) return std::nullopt;
      entry.ids.push_back(v.get<std::string>());
    }
  }
  if (auto subs = element.find("subitems"); subs != element.end()) {
    if (!subs->is_array()) return std::nullopt;
    for (const auto& v : *subs) {
      if (!v.is_object()) return std::nullopt;
      auto label = v.find("label");
      auto anchor = v.find("anchor");
      if (label == v.end() || !label->is_string() || anchor == v.end()) return std::nullopt;
      auto a = read_unsigned(*anchor);
      if (!a) return std::nullopt;
      entry.subitems.push_back(Fb2Subitem{label->get<std::string>(), *a});
    }
  }
  return entry;
}

std::optional<Fb2ResourceEntry> read_fb2_manifest_resource(const nlohmann::json& element,
                                                           std::size_t position,
                                                           const std::filesystem::path& directory) {
  if (!element.is_object()) return std::nullopt;
  auto key = element.find("key");
  auto media = element.find("mediaType");
  if (key == element.end() || !key->is_string() || media == element.end() || !media->is_string()) {
    return std::nullopt;
  }
  // The file name depends on the position, not on the key, so callers must pass the index the file
  // was named with; a shifted position would pair this key with another resource's file.
  auto file = existing_publication_file(directory / "resources" / fb2_resource_file_name(position));
  if (!file) return std::nullopt;
  return Fb2ResourceEntry{key->get<std::string>(), media->get<std::string>(), file->path,
                          file->size};
}

}  // namespace bq::publication
