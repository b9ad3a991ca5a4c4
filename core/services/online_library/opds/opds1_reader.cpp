// OPDS 1: an Atom feed, or a single Atom entry, mapped onto the page model.
// Only the Atom, Dublin Core, OpenSearch and OPDS elements read here count;
// everything else in the tree is passed over.
#include <algorithm>
#include <array>
#include <charconv>

#include "core/services/online_library/opds/catalog_document.h"
#include "core/services/online_library/opds/url_templates.h"
#include "core/services/online_library/opds/xml_tree.h"
#include "core/utils/text.h"

namespace bq::online_library {
namespace {

constexpr std::string_view kAtom = "http://www.w3.org/2005/Atom";
constexpr std::string_view kDcTerms = "http://purl.org/dc/terms/";
constexpr std::string_view kDcElements = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kOpenSearch = "http://a9.com/-/spec/opensearch/1.1/";
constexpr std::string_view kOpdsCatalog = "http://opds-spec.org/2010/catalog";
constexpr std::string_view kFacetRelation = "http://opds-spec.org/facet";

constexpr std::array<std::string_view, 4> kImageRelations = {
    "http://opds-spec.org/image", "http://opds-spec.org/image/thumbnail",
    "http://opds-spec.org/thumbnail", "http://opds-spec.org/cover"};

// The text of the first child of that name, none when absent or empty.
std::optional<std::string> first_text(const XmlElement& parent, std::string_view ns,
                                      std::string_view local) {
  // Only the first child of that name is looked at. If it is empty the result is none, even when a
  // later one has text.
  const XmlElement* child = parent.first_child(ns, local);
  if (!child) return std::nullopt;
  std::string text = element_text(*child);
  if (text.empty()) return std::nullopt;
  return text;
}

OpdsResult<CatalogLink> read_atom_link(const XmlElement& element) {
  const std::string* href = element.attribute("href");
  if (!href) return opds_fail(OpdsError::invalid_document("link missing href"));
  CatalogLink link;
  // The address is resolved against the base held by the element itself, which can differ from one
  // element to the next. A failure is passed on with its kind, which read_entry_links examines.
  link.href = BQ_OPDS_TRY(resolve_link_href(element.base->url, *href));
  // The brace is looked for in the resolved address. is_direct_acquisition refuses links marked
  // here, because a template is no address that can be fetched as it stands.
  link.templated = link.href.find('{') != std::string::npos;
  if (const std::string* rel = element.attribute("rel")) {
    for (const std::string_view token : split_unicode_whitespace(*rel)) {
      link.rel.emplace_back(token);
    }
  } else {
    // The default applies only when the attribute is absent; a rel attribute that is present but
    // blank does not get it.
    link.rel.emplace_back("alternate");
  }
  // The type is kept as written, since acquisition_extension does the trimming, lower-casing and
  // cutting of parameters.
  if (const std::string* type = element.attribute("type")) link.media_type = *type;
  if (const std::string* title = element.attribute("title")) link.title = clean_text(*title);
  for (const XmlElement& child : element.children) {
    if (child.is(kOpdsCatalog, "indirectAcquisition")) link.indirect_acquisition = true;
  }
  return link;
}

// An entry's links. A link whose address is no web address (a file: or
// mailto: link) is left out instead of failing the document: one such link
// must not hide the entry's other links, nor the whole catalogue.
OpdsResult<std::vector<CatalogLink>> read_entry_links(const XmlElement& entry) {
  std::vector<CatalogLink> links;
  for (const XmlElement& child : entry.children) {
    if (!child.is(kAtom, "link")) continue;
    auto link = read_atom_link(child);
    // Only the InvalidUrl kind is skipped. Any other error, such as a link without href, goes
    // through the macro below and fails the document.
    if (!link && link.error().kind == OpdsError::Kind::InvalidUrl) continue;
    links.push_back(BQ_OPDS_TRY(std::move(link)));
  }
  return links;
}

std::vector<std::string> atom_author_names(const XmlElement& parent) {
  std::vector<std::string> names;
  for (const XmlElement& child : parent.children) {
    if (!child.is(kAtom, "author")) continue;
    // An author without a name, or with an empty one, adds nothing, so the list can stay empty and
    // be filled from the feed later.
    if (std::optional<std::string> name = first_text(child, kAtom, "name")) {
      names.push_back(std::move(*name));
    }
  }
  return names;
}

// An OPDS attribute of a link ("facetGroup", "activeFacet") under whatever
// prefix the feed bound the OPDS namespace to.
const std::string* opds_attribute(const XmlElement& element, std::string_view local) {
  for (const auto& [name, value] : element.attributes) {
    // For "opds:facetGroup" the colon is at 4 and the rest is compared with `local`. A name
    // without a prefix does not match, and "xmlns:facetGroup" is skipped because it declares a
    // prefix instead of giving a value.
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos && colon > 0 &&
        std::string_view(name).substr(colon + 1) == local && name.compare(0, colon, "xmlns") != 0) {
      return &value;
    }
  }
  return nullptr;
}

// The feed's links; a facet link that names its group goes to that group
// (groups in the order they first appear) instead of the page's links.
OpdsStatus read_feed_links(const XmlElement& root, CatalogPage& page) {
  for (const XmlElement& child : root.children) {
    if (!child.is(kAtom, "link")) continue;
    CatalogLink link = BQ_OPDS_TRY(read_atom_link(child));
    // Both facet attributes are read only for links with the facet relation; on other links they
    // have no effect.
    const bool facet =
        std::find(link.rel.begin(), link.rel.end(), kFacetRelation) != link.rel.end();
    const std::string* group_attribute = facet ? opds_attribute(child, "facetGroup") : nullptr;
    const std::string group_title = group_attribute ? clean_text(*group_attribute) : "";
    if (facet) {
      const std::string* active = opds_attribute(child, "activeFacet");
      // Surrounding whitespace is ignored but the word must be exactly "true", so "TRUE" leaves
      // the facet inactive.
      link.active_facet = active && trim_unicode_whitespace(*active) == "true";
    }
    // A facet link without a group, or whose group title is empty after cleaning, stays with the
    // page's links but keeps its active_facet value.
    if (group_title.empty()) {
      page.links.push_back(std::move(link));
      continue;
    }
    // Groups are matched by cleaned title. Links for "Author", "Language" and "Author" again make
    // two groups, the first with two links. The search is repeated for each link because inserting
    // a group can invalidate earlier iterators.
    auto group = std::find_if(page.groups.begin(), page.groups.end(),
                              [&](const CatalogGroup& g) { return g.title == group_title; });
    if (group == page.groups.end()) {
      group = page.groups.insert(page.groups.end(), CatalogGroup{});
      group->kind = CatalogGroupKind::Facet;
      group->title = group_title;
    }
    group->links.push_back(std::move(link));
  }
  return {};
}

bool is_image_link(const CatalogLink& link) {
  for (const std::string& rel : link.rel) {
    for (const std::string_view image : kImageRelations) {
      if (rel == image) return true;
    }
  }
  return false;
}

OpdsResult<CatalogEntry> read_atom_entry(const XmlElement& element) {
  CatalogEntry entry;
  // A link with any image relation goes to images alone, even if it has other relations too.
  // catalog_entry_key does not search images, so such a link cannot supply the entry's key.
  for (CatalogLink& link : BQ_OPDS_TRY(read_entry_links(element))) {
    (is_image_link(link) ? entry.images : entry.links).push_back(std::move(link));
  }
  entry.id = first_text(element, kAtom, "id");
  std::optional<std::string> title = first_text(element, kAtom, "title");
  // The title is required, and a title without text counts as missing. The error fails the whole
  // page, not just this entry.
  if (!title) return opds_fail(OpdsError::invalid_document("entry missing title"));
  entry.title = std::move(*title);
  entry.description = first_text(element, kAtom, "summary");
  // first_text gives none for an empty element too, so an empty summary also falls back to
  // content. The publisher works the same way with its two namespaces.
  if (!entry.description) entry.description = first_text(element, kAtom, "content");
  entry.publisher = first_text(element, kDcTerms, "publisher");
  if (!entry.publisher) entry.publisher = first_text(element, kDcElements, "publisher");
  entry.modified = first_text(element, kAtom, "updated");
  entry.authors = atom_author_names(element);
  // Languages from both Dublin Core namespaces are collected in document order, and repeats are
  // kept.
  for (const XmlElement& child : element.children) {
    if (child.is(kDcElements, "language") || child.is(kDcTerms, "language")) {
      entry.languages.push_back(element_text(child));
    }
  }
  return entry;
}

// An unsigned decimal number with an optional leading "+", nothing else.
std::optional<uint64_t> parse_total(std::string_view text) {
  // from_chars does not accept a '+', so one is removed here; "+12" gives 12, while "++12" fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "12 " or "12a". A number too large for 64
  // bits sets ec and is refused rather than wrapped.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Reads the tree, then the entries, then the page's own fields, and stops at the first error. When
// the root is a single entry, it serves as both: it becomes the only entry, and its title, id and
// links are read again for the page.
OpdsResult<CatalogPage> read_opds1_page(std::string_view body, const CatalogUrl& url) {
  const XmlElement root = BQ_OPDS_TRY(read_xml_tree(body, url));
  const bool feed = root.is(kAtom, "feed");
  if (!feed && !root.is(kAtom, "entry")) return opds_fail(OpdsError::unsupported_format());
  CatalogPage page;
  page.protocol = CatalogProtocol::Opds1;
  if (feed) {
    std::size_t count = 0;
    // Entries are counted before any is read, so a feed over the limit is refused without building
    // its entries, and the count then sizes the vector.
    for (const XmlElement& child : root.children) count += child.is(kAtom, "entry") ? 1 : 0;
    if (count > kCatalogPageEntries) return opds_fail(OpdsError::limit_exceeded("entries"));
    page.entries.reserve(count);
    for (const XmlElement& child : root.children) {
      if (child.is(kAtom, "entry")) page.entries.push_back(BQ_OPDS_TRY(read_atom_entry(child)));
    }
  } else {
    page.entries.push_back(BQ_OPDS_TRY(read_atom_entry(root)));
  }
  // Feed authors stand in only for entries that name none; they are not added to an entry's own
  // list. For a single entry document both lists come from the same element, so nothing changes.
  const std::vector<std::string> feed_authors = atom_author_names(root);
  for (CatalogEntry& entry : page.entries) {
    if (entry.authors.empty()) entry.authors = feed_authors;
  }
  page.url = url.serialize();
  std::optional<std::string> title = first_text(root, kAtom, "title");
  if (!title) return opds_fail(OpdsError::invalid_document("catalog missing title"));
  page.title = std::move(*title);
  page.id = first_text(root, kAtom, "id");
  BQ_OPDS_CHECK(read_feed_links(root, page));
  if (const XmlElement* total = root.first_child(kOpenSearch, "totalResults")) {
    // A total that cannot be parsed leaves total_items empty and does not fail the page.
    page.total_items = parse_total(element_text(*total));
  }
  return page;
}

}  // namespace bq::online_library
