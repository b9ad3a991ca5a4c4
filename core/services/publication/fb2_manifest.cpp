#include "core/services/publication/fb2_manifest.h"

#include <limits>
#include <map>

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
  ojson section_list = ojson::array();
  for (const Fb2SectionEntry& s : sections) {
    ojson item = ojson::object();
    item["id"] = s.id;
    item["legacyIndex"] = s.legacy_index;
    item["title"] = s.title;
    item["linear"] = s.linear ? ojson(*s.linear) : ojson(nullptr);
    item["ids"] = s.ids;
    ojson subitems = ojson::array();
    for (const Fb2Subitem& sub : s.subitems) {
      ojson si = ojson::object();
      si["label"] = sub.label;
      si["anchor"] = sub.anchor;
      subitems.push_back(std::move(si));
    }
    item["subitems"] = std::move(subitems);
    section_list.push_back(std::move(item));
  }
  doc["sections"] = std::move(section_list);
  ojson resource_list = ojson::array();
  for (const Fb2ResourceEntry& r : resources) {
    ojson item = ojson::object();
    item["key"] = r.key;
    item["mediaType"] = r.media_type;
    item["size"] = r.size;
    resource_list.push_back(std::move(item));
  }
  doc["resources"] = std::move(resource_list);
  ojson file_list = ojson::array();
  for (const VerifiedFile& f : files) {
    ojson item = ojson::object();
    item["path"] = f.path;
    item["size"] = f.size;
    item["sha256"] = f.sha256;
    item["modifiedNanos"] = nanos_value<ojson>(f.modified_ns);
    item["createdNanos"] = nanos_value<ojson>(f.created_ns);
    file_list.push_back(std::move(item));
  }
  doc["files"] = std::move(file_list);
  return dump(doc);
}

}  // namespace bq::publication
