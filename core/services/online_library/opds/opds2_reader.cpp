// OPDS 2: a JSON feed (metadata, links, publications, navigation, groups,
// facets) or a lone publication mapped onto the page model. Object members
// are looked up by key; "the first member" is the one with the smallest key.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/services/online_library/opds/catalog_document.h"
#include "core/services/online_library/opds/url_templates.h"
#include "core/utils/text.h"

namespace bq::online_library {
namespace {

using nlohmann::json;

// A value may have at most 64 containers around it. The root sits at depth 0, so a number inside
// the root object and 63 nested arrays still passes, and with 64 arrays it does not.
constexpr std::size_t kJsonDepth = 64;
// Containers count as values, keys do not: {"a":[0,0]} makes four.
constexpr std::size_t kJsonNodes = 100000;

// Builds the value tree while it counts values and depth; once a limit is
// passed it stops building but reads on, so that a syntax error later in
// the body still wins over the limit.
class LimitedTreeBuilder : public nlohmann::json_sax<json> {
 public:
  bool null() override { return add(json(nullptr)); }
  bool boolean(bool value) override { return add(json(value)); }
  bool number_integer(number_integer_t value) override { return add(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
  bool string(string_t& value) override { return add(json(std::move(value))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& value) override {
    // Kept until the value that follows is placed. In {"a":{"b":1}} open() uses a before b
    // overwrites it.
    key_ = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    syntax_error_ = true;
    return false;
  }

  bool syntax_error() const { return syntax_error_; }
  const std::optional<OpdsError>& limit() const { return limit_; }
  json& root() { return root_; }

 private:
  // Counts one value and tells whether it may still be built. The first limit hit is kept, and
  // depth is tested first, so a value that breaks both reports depth. The stack can be cleared
  // because add, open and close leave the tree alone from then on.
  bool count() {
    ++values_;
    if (limit_) return false;
    if (depth_ > kJsonDepth) {
      limit_ = OpdsError::limit_exceeded("JSON depth");
    } else if (values_ > kJsonNodes) {
      limit_ = OpdsError::limit_exceeded("JSON nodes");
    }
    if (limit_) stack_.clear();
    return !limit_;
  }
  // Stores the value in the innermost open container, or as the root, and returns where it landed
  // so that open() can push it. A repeated key reuses its slot, so the last value wins.
  json* place(json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }
  // Answers true even past the limit, since false would stop the parser and hide a later syntax
  // error.
  bool add(json&& value) {
    if (count()) place(std::move(value));
    return true;
  }
  bool open(json&& value) {
    if (count()) stack_.push_back(place(std::move(value)));
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    // Past the limit the stack has been cleared, and popping an empty vector is undefined.
    if (!limit_) stack_.pop_back();
    return true;
  }

  json root_;
  // The open containers, outermost first. Appending to an array can move its elements, but only
  // the innermost container grows and none of its elements is on the stack, so the pointers stay
  // valid.
  std::vector<json*> stack_;
  std::string key_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  std::optional<OpdsError> limit_;
  bool syntax_error_ = false;
};

// Accepts null and non-objects, so lookups can be chained: asking for a title inside missing
// metadata is simply null.
const json* member(const json* value, const char* key) {
  if (!value || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// The parser stores ordinary non-negative integers as unsigned; the signed branch covers input
// such as -0. Negative numbers and floats, 12.0 included, give no value.
std::optional<uint64_t> non_negative_integer(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer() && value->get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value->get<int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A string, or a language map: "und", else "en", else the first member.
std::optional<std::string> localized_text(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return non_empty(clean_text(value->get_ref<const std::string&>()));
  if (!value->is_object() || value->empty()) return std::nullopt;
  const json* chosen = member(value, "und");
  if (!chosen) chosen = member(value, "en");
  // The map is not empty, as checked above, so begin() has a member. With only fr and de present,
  // de is taken.
  if (!chosen) chosen = &*value->begin();
  // The choice is final: {"und":5,"en":"E"} gives nothing instead of falling back to en.
  if (!chosen->is_string()) return std::nullopt;
  return non_empty(clean_text(chosen->get_ref<const std::string&>()));
}

// Appends to `names` from a string, an object with a name, or an array of these, nested or not.
// Other values, such as a number or an object without a name, are skipped without an error.
// kJsonDepth bounds the recursion.
void contributor_names(const json* value, std::vector<std::string>& names) {
  if (!value) return;
  if (value->is_string()) {
    names.push_back(clean_text(value->get_ref<const std::string&>()));
  } else if (value->is_object()) {
    if (std::optional<std::string> name = localized_text(member(value, "name"))) {
      names.push_back(std::move(*name));
    }
  } else if (value->is_array()) {
    for (const json& item : *value) contributor_names(&item, names);
  }
}

// A member that holds a collection: none when missing or null.
OpdsResult<const json*> collection(const json* container, const char* key) {
  const json* value = member(container, key);
  if (!value || value->is_null()) return nullptr;
  if (!value->is_array()) {
    return opds_fail(OpdsError::invalid_document("collection must be an array"));
  }
  return value;
}

// Maps the parsed tree to a page. Use a new reader for each document, because the entry count runs
// across the root and its groups and is not reset. The address is held by reference and must
// outlive the reader.
class Opds2Reader {
 public:
  explicit Opds2Reader(const CatalogUrl& url) : url_(url) {}

  OpdsResult<CatalogPage> read(const json& root);

 private:
  OpdsResult<CatalogLink> read_link(const json& value) const;
  // With `drop_unusable` (a publication's links), a link whose address is no
  // web address is left out instead of failing the document.
  OpdsResult<std::vector<CatalogLink>> read_links(const json* container, const char* key,
                                                  bool drop_unusable = false) const;
  OpdsResult<CatalogEntry> read_publication(const json& value) const;
  OpdsResult<std::vector<CatalogEntry>> read_entries(const json& value);
  OpdsStatus count_entry() {
    // Tested after the increment, so exactly kCatalogPageEntries entries pass and the next one
    // fails.
    if (++entries_ > kCatalogPageEntries) return opds_fail(OpdsError::limit_exceeded("entries"));
    return {};
  }

  const CatalogUrl& url_;
  std::size_t entries_ = 0;
};

// Resolves the href against the catalog's address. A rel of the wrong type fails the link, while a
// type that is no string is ignored. active_facet stays unset here; read() fills it in for facets.
OpdsResult<CatalogLink> Opds2Reader::read_link(const json& value) const {
  const json* href = member(&value, "href");
  if (!href || !href->is_string()) {
    return opds_fail(OpdsError::invalid_document("link missing href"));
  }
  CatalogLink link;
  link.href = BQ_OPDS_TRY(resolve_link_href(url_, href->get_ref<const std::string&>()));
  if (const json* rel = member(&value, "rel"); rel && !rel->is_null()) {
    if (rel->is_string()) {
      link.rel.push_back(rel->get<std::string>());
    } else if (rel->is_array()) {
      for (const json& item : *rel) {
        if (!item.is_string()) {
          return opds_fail(OpdsError::invalid_document("invalid link relation"));
        }
        link.rel.push_back(item.get<std::string>());
      }
    } else {
      return opds_fail(OpdsError::invalid_document("invalid link relation"));
    }
  }
  const json* templated = member(&value, "templated");
  // A brace in the resolved address is enough, even when the document sets templated to false or
  // omits it.
  link.templated = (templated && templated->is_boolean() && templated->get<bool>()) ||
                   link.href.find('{') != std::string::npos;
  if (const json* type = member(&value, "type"); type && type->is_string()) {
    link.media_type = type->get<std::string>();
  }
  link.title = localized_text(member(&value, "title"));
  const json* indirect = member(member(&value, "properties"), "indirectAcquisition");
  link.indirect_acquisition = indirect && !indirect->is_null();
  return link;
}

OpdsResult<std::vector<CatalogLink>> Opds2Reader::read_links(const json* container, const char* key,
                                                             bool drop_unusable) const {
  std::vector<CatalogLink> links;
  const json* items = BQ_OPDS_TRY(collection(container, key));
  if (!items) return links;
  links.reserve(items->size());
  for (const json& item : *items) {
    auto link = read_link(item);
    // Only an unusable address is forgiven; a missing href or an invalid relation still fails the
    // document, even in a publication.
    if (!link && drop_unusable && link.error().kind == OpdsError::Kind::InvalidUrl) continue;
    links.push_back(BQ_OPDS_TRY(std::move(link)));
  }
  return links;
}

// Serves both listed publications and a lone one. Only metadata and a title are required; an
// identifier, description or date of the wrong type is treated as absent. The identifier is taken
// as it stands, spaces included.
OpdsResult<CatalogEntry> Opds2Reader::read_publication(const json& value) const {
  const json* metadata = member(&value, "metadata");
  if (!metadata || !metadata->is_object()) {
    return opds_fail(OpdsError::invalid_document("publication missing metadata"));
  }
  CatalogEntry entry;
  if (const json* id = member(metadata, "identifier"); id && id->is_string()) {
    entry.id = id->get<std::string>();
  }
  std::optional<std::string> title = localized_text(member(metadata, "title"));
  if (!title) return opds_fail(OpdsError::invalid_document("publication missing title"));
  entry.title = std::move(*title);
  if (const json* description = member(metadata, "description");
      description && description->is_string()) {
    entry.description = html_to_text(description->get_ref<const std::string&>());
  }
  std::vector<std::string> publishers;
  contributor_names(member(metadata, "publisher"), publishers);
  if (!publishers.empty()) {
    std::string joined = publishers.front();
    for (std::size_t i = 1; i < publishers.size(); ++i) joined += ", " + publishers[i];
    entry.publisher = std::move(joined);
  }
  if (const json* modified = member(metadata, "modified"); modified && modified->is_string()) {
    entry.modified = trimmed_or_none(modified->get_ref<const std::string&>());
  }
  contributor_names(member(metadata, "author"), entry.authors);
  contributor_names(member(metadata, "language"), entry.languages);
  entry.links = BQ_OPDS_TRY(read_links(&value, "links", true));
  entry.images = BQ_OPDS_TRY(read_links(&value, "images", true));
  return entry;
}

// Serves the root and each group, with publications ahead of navigation whatever their order in
// the JSON. Counting comes before building, so reading stops at the first entry too many.
OpdsResult<std::vector<CatalogEntry>> Opds2Reader::read_entries(const json& value) {
  std::vector<CatalogEntry> entries;
  if (!value.is_object()) return entries;
  if (const json* publications = BQ_OPDS_TRY(collection(&value, "publications"))) {
    entries.reserve(publications->size());
    for (const json& item : *publications) {
      BQ_OPDS_CHECK(count_entry());
      entries.push_back(BQ_OPDS_TRY(read_publication(item)));
    }
  }
  if (const json* navigation = BQ_OPDS_TRY(collection(&value, "navigation"))) {
    for (const json& item : *navigation) {
      BQ_OPDS_CHECK(count_entry());
      // No leniency here: a navigation entry is built from its link alone, so an unusable address
      // fails the page.
      CatalogLink link = BQ_OPDS_TRY(read_link(item));
      if (!link.title) return opds_fail(OpdsError::invalid_document("navigation missing title"));
      CatalogEntry entry;
      // Title and address must be copied before the link is moved into the entry.
      entry.title = *link.title;
      entry.navigation_url = link.href;
      entry.links.push_back(std::move(link));
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

OpdsResult<CatalogPage> Opds2Reader::read(const json& root) {
  const json* metadata = member(&root, "metadata");
  if (!metadata) return opds_fail(OpdsError::invalid_document("missing metadata"));
  CatalogPage page;
  page.protocol = CatalogProtocol::Opds2;
  std::optional<std::string> title = localized_text(member(metadata, "title"));
  if (!title) return opds_fail(OpdsError::invalid_document("missing title"));
  page.title = std::move(*title);
  // Decided by the keys alone: "publications": null still makes this a feed, one without entries.
  const bool single =
      !root.contains("navigation") && !root.contains("publications") && !root.contains("groups");
  if (single) {
    page.entries.push_back(BQ_OPDS_TRY(read_publication(root)));
  } else {
    page.entries = BQ_OPDS_TRY(read_entries(root));
  }
  // Both are fetched before the loop, so facets of the wrong type are refused before any group is
  // read.
  const json* groups = BQ_OPDS_TRY(collection(&root, "groups"));
  const json* facets = BQ_OPDS_TRY(collection(&root, "facets"));
  for (const auto& [items, kind] :
       {std::pair{groups, CatalogGroupKind::Group}, std::pair{facets, CatalogGroupKind::Facet}}) {
    if (!items) continue;
    for (const json& item : *items) {
      CatalogGroup group;
      group.kind = kind;
      std::optional<std::string> group_title =
          localized_text(member(member(&item, "metadata"), "title"));
      if (!group_title) return opds_fail(OpdsError::invalid_document("group missing title"));
      group.title = std::move(*group_title);
      group.links = BQ_OPDS_TRY(read_links(&item, "links"));
      if (kind == CatalogGroupKind::Facet) {
        // The facet the page is filtered by links to the page itself.
        for (CatalogLink& link : group.links) {
          link.active_facet = std::find(link.rel.begin(), link.rel.end(), "self") != link.rel.end();
        }
      }
      // These entries add to the same count as the root's, so groups do not get a limit of their
      // own.
      group.entries = BQ_OPDS_TRY(read_entries(item));
      group.total_items = non_negative_integer(member(member(&item, "metadata"), "numberOfItems"));
      page.groups.push_back(std::move(group));
    }
  }
  // Read strictly, unlike a publication's links. A lone publication had the same array read
  // leniently above, so an unusable address in it still fails the page here.
  page.links = BQ_OPDS_TRY(read_links(&root, "links"));
  // Without this, any JSON object with titled metadata would pass as a lone publication.
  if (single && page.links.empty()) return opds_fail(OpdsError::unsupported_format());
  page.url = url_.serialize();
  if (const json* id = member(metadata, "identifier"); id && id->is_string()) {
    page.id = id->get<std::string>();
  }
  page.total_items = non_negative_integer(member(metadata, "numberOfItems"));
  return page;
}

}  // namespace

// Once a limit is set the tree is incomplete, so it is mapped only after both checks. The builder
// owns the tree and has to live until the reader has copied what it needs into the page.
OpdsResult<CatalogPage> read_opds2_page(std::string_view body, const CatalogUrl& url) {
  LimitedTreeBuilder builder;
  const bool parsed = json::sax_parse(body.begin(), body.end(), &builder);
  if (!parsed && (builder.syntax_error() || !builder.limit())) {
    return opds_fail(OpdsError::invalid_document("malformed JSON"));
  }
  if (builder.limit()) return opds_fail(*builder.limit());
  return Opds2Reader(url).read(builder.root());
}

}  // namespace bq::online_library
