#include "core/services/publication/fb2_manifest.h"

#include <limits>
#include <map>
#include <vector>

namespace bq::publication {
namespace {

template <class Json>
Json nanos_value(const std::optional<Nanos>& ns) {
  if (!ns || *ns > std::numeric_limits<std::uint64_t>::max()) return Json(nullptr);
  return Json(static_cast<std::uint64_t>(*ns));
}

template <class Json>
Result<std::string> dump(const Json& value) {
  try {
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

Result<std::string> encode_json_value(const nlohmann::json& value) { return dump(value); }

Result<std::string> write_fb2_location_map(const std::vector<Fb2SectionEntry>& sections) {
  nlohmann::json ids = nlohmann::json::object();
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    for (const std::string& id : sections[i].ids) {
      if (!ids.contains(id)) ids[id] = i;
    }
    list.push_back({{"legacyIndex", sections[i].legacy_index},
                    {"sectionId", sections[i].id},
                    {"title", sections[i].title}});
  }
  nlohmann::json map = nlohmann::json::object();
  map["ids"] = std::move(ids);
  map["revision"] = kFb2PublicationTag;
  map["sections"] = std::move(list);
  return encode_json_value(map);
}

Result<std::string> write_fb2_publication_manifest(std::string_view revision,
                                                   const nlohmann::json& metadata,
                                                   const std::optional<std::string>& cover_key,
                                                   const std::vector<Fb2SectionEntry>& sections,
                                                   const std::vector<Fb2ResourceEntry>& resources,
                                                   const std::vector<VerifiedFile>& files) {
  using ojson = nlohmann::ordered_json;
  ojson doc = ojson::object();
  doc["revision"] = revision;
  // The metadata keeps its members in name order.
  doc["metadata"] =
      ojson::parse(metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  doc["coverKey"] = cover_key ? ojson(*cover_key) : ojson(nullptr);
  doc["sections"] = object_list(sections, [](ojson& item, const Fb2SectionEntry& s) {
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
  doc["resources"] = object_list(resources, [](ojson& item, const Fb2ResourceEntry& r) {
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
