/*
 * Fetches catalogue documents, parses them into pages and fills in the fields of each entry that
 * are derived from its links. Searching is browsing with one step before it: the search link is
 * turned into a concrete URL, by way of an OpenSearch description if the link is not a template,
 * and that URL is opened as a page. Discovery fetches the typed address and, if that is no
 * catalogue, may try one guessed address below it. Marking imported entries is a separate pass
 * over a finished page, as it needs the database.
 */
#include "core/services/online_library/browse.h"

#include <charconv>

#include "core/json/record.h"
#include "core/services/online_library/opds/catalog_document.h"
#include "core/services/online_library/opds/entry_keys.h"
#include "core/services/online_library/opds/url_templates.h"
#include "core/services/online_library/opds/xml_tree.h"
#include "core/services/online_library/sources.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::online_library {
namespace req = domain::online_request;

namespace {

constexpr std::string_view kAcquisitionRel = kAcquisitionRelation;

// Accepts the relation itself or anything below it after a slash. The character check keeps out
// relations that merely begin with the same letters, so "<relation>/buy" matches and "<relation>s"
// does not.
bool is_acquisition_rel(std::string_view rel) {
  return rel == kAcquisitionRel ||
         (rel.size() > kAcquisitionRel.size() && rel.starts_with(kAcquisitionRel) &&
          rel[kAcquisitionRel.size()] == '/') ||
         rel == "download";
}

// Cuts parameters off, so "application/atom+xml; charset=utf-8" gives "application/atom+xml".
// Letter case is kept, and the callers compare exactly.
std::string bare_media_type(std::string_view type) {
  return std::string(trim_unicode_whitespace(type.substr(0, type.find(';'))));
}

// Handles the required form {name} and the optional form {name?}: with value "1",
// "s={startIndex?}" becomes "s=1". The search resumes behind the inserted value, so inserted text
// is not scanned again and the loop ends.
void replace_variable(std::string& text, std::string_view name, std::string_view value) {
  for (const std::string pattern :
       {"{" + std::string(name) + "}", "{" + std::string(name) + "?}"}) {
    for (size_t pos = text.find(pattern); pos != std::string::npos;
         pos = text.find(pattern, pos + value.size())) {
      text.replace(pos, pattern.size(), value);
    }
  }
}

// The whole text must be one unsigned number that fits 64 bits, with at most one leading plus. "0"
// and "+5" pass; "", "+", "-1" and "5x" do not.
bool valid_offset(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Returns the first Url element that can serve as a search template, in document order. Elements
// of another type or method are passed over, but a bad offset or an unresolvable address in a
// suitable one fails the whole description.
OpdsResult<std::string> opensearch_template(const FetchedCatalogDocument& description) {
  auto url = parse_catalog_url(description.url);
  if (!url) return opds_fail(OpdsError::invalid_url());
  XmlElement root = BQ_OPDS_TRY(read_xml_tree(description.body, *url));
  if (!root.is(kOpenSearchNamespace, "OpenSearchDescription")) {
    return opds_fail(OpdsError::unsupported_format());
  }
  for (const XmlElement& child : root.children) {
    if (!child.is(kOpenSearchNamespace, "Url")) continue;
    const std::string* type = child.attribute("type");
    const std::string media = bare_media_type(type ? *type : "");
    if (media != "application/opds+json" && media != "application/atom+xml") continue;
    // A missing method counts as GET.
    if (const std::string* method = child.attribute("method");
        method && !ascii_iequals(*method, "get")) {
      continue;
    }
    const std::string* template_text = child.attribute("template");
    if (!template_text) continue;
    std::string text = *template_text;
    // The offsets are filled in now because the later expansion is given only the query. An absent
    // attribute means 1, so a search starts at the first result or page.
    for (const auto& [attribute, variable] :
         {std::pair{"indexOffset", "startIndex"}, std::pair{"pageOffset", "startPage"}}) {
      const std::string* offset = child.attribute(attribute);
      const std::string value = offset ? *offset : "1";
      if (!valid_offset(value)) {
        return opds_fail(OpdsError::invalid_document("invalid OpenSearch offset"));
      }
      replace_variable(text, variable, value);
    }
    // A base set on the element itself wins over the address of the description when the template
    // is relative.
    const CatalogUrl& base = child.base ? child.base->url : *url;
    std::string resolved = BQ_OPDS_TRY(resolve_link_href(base, text));
    CatalogLink link;
    link.href = std::move(resolved);
    link.rel = {"search"};
    link.templated = true;
    // Trial run with a dummy query: a template that cannot be expanded is skipped here, so the
    // next Url gets its chance. The unexpanded template is what is returned.
    if (expand_search_template(link, "test")) return link.href;
  }
  return opds_fail(OpdsError::unsupported_format());
}

// Entries live both directly on the page and inside its groups; going through here keeps the
// grouped ones from being forgotten.
void finish_entries(CatalogPage& page, const auto& each) {
  for (CatalogEntry& entry : page.entries) each(entry);
  for (CatalogGroup& group : page.groups) {
    for (CatalogEntry& entry : group.entries) each(entry);
  }
}

}  // namespace

std::string browse_result_json(const OnlineLibraryBrowseResult& result) {
  return "{\"source_id\":" + json::write(result.source_id) +
         ",\"catalog\":" + json::write(result.catalog) + "}";
}

void finish_catalog_entry(CatalogEntry& entry) {
  entry.acquisitions.clear();
  for (size_t i = 0; i < entry.links.size(); ++i) {
    if (auto extension = acquisition_extension(entry.links[i])) {
      // Stores the link's position, not a copy: if links[2] can be downloaded, the acquisition
      // holds 2. Reordering entry.links afterwards would break this.
      entry.acquisitions.push_back({static_cast<uint32_t>(i), std::move(*extension)});
    }
  }
  entry.local_book_uuid.reset();
  // An address the parser has already set is kept; the links are only searched as a fallback, and
  // the first match wins.
  if (entry.navigation_url) return;
  for (const CatalogLink& link : entry.links) {
    // Templated links still need values filled in, so they cannot be opened as they stand.
    if (link.templated || !link.media_type) continue;
    bool excluded = false;
    // Downloads are not pages, and following "self" would lead the entry back to itself.
    for (const std::string& rel : link.rel)
      excluded = excluded || is_acquisition_rel(rel) || rel == "self";
    if (excluded) continue;
    const std::string media = bare_media_type(*link.media_type);
    if (media == "application/opds-publication+json" || media == "application/opds+json" ||
        media == "application/atom+xml") {
      entry.navigation_url = link.href;
      return;
    }
  }
}

Status mark_imported_entries(db::Connection& conn, OnlineLibraryBrowseResult& result) {
  Status status;
  finish_entries(result.catalog, [&](CatalogEntry& entry) {
    // The walk cannot be stopped from here, so after the first error the remaining entries are
    // passed over untouched.
    if (!status) return;
    // Must come before the lookup result is stored, because it resets local_book_uuid.
    finish_catalog_entry(entry);
    auto found = find_imported_book(conn, result.source_id, entry);
    if (!found) {
      status = fail(found.error());
      return;
    }
    entry.local_book_uuid = std::move(*found);
  });
  return status;
}

Result<OnlineLibraryBrowseResult> browse_catalog_page(const OnlineLibraryClient& client,
                                                      const db::OnlineLibrarySource& source,
                                                      const std::optional<std::string>& page_url,
                                                      const OnlineLibraryCredentials* credentials,
                                                      const CancelFlag& cancel) {
  if (source.provider != kProviderOpds) return fail(std::string(kUnsupportedProvider));
  // Without a page address the source's own catalogue root is opened.
  const std::string& url = page_url ? *page_url : source.catalog_url;
  auto fetched = fetch_catalog_document(client, url, credentials, cancel);
  if (!fetched) return fail(to_error(fetched.error()));
  auto page = parse_catalog_document(fetched->body, fetched->url);
  if (!page) return fail(page.error().to_error());
  finish_entries(*page, finish_catalog_entry);
  return OnlineLibraryBrowseResult{source.id, std::move(*page)};
}

Result<OnlineLibraryBrowseResult> search_catalog(const OnlineLibraryClient& client,
                                                 const db::OnlineLibrarySource& source,
                                                 const CatalogLink& search_link,
                                                 std::string_view query,
                                                 const OnlineLibraryCredentials* credentials,
                                                 const CancelFlag& cancel) {
  if (source.provider != kProviderOpds) return fail(std::string(kUnsupportedProvider));
  if (std::find(search_link.rel.begin(), search_link.rel.end(), "search") ==
      search_link.rel.end()) {
    return fail(std::string(kNotSearchLink));
  }
  // The limit counts bytes of the untrimmed query. Trimming only serves to detect a blank one; the
  // query is sent as given.
  if (query.size() > kMaxSearchQueryBytes || trim_unicode_whitespace(query).empty()) {
    return fail(Error(error_code::kInvalidSearchQuery, std::string(kInvalidSearchQuery)));
  }
  CatalogLink link = search_link;
  // A link that is no template points to a description document, which costs one extra fetch
  // before the search itself.
  if (!link.templated) {
    auto description = fetch_catalog_document(client, link.href, credentials, cancel);
    if (!description) return fail(to_error(description.error()));
    auto resolved = opensearch_template(*description);
    if (!resolved) return fail(resolved.error().to_error());
    link.href = std::move(*resolved);
    link.templated = true;
  }
  auto url = expand_search_template(link, query);
  if (!url) return fail(url.error().to_error());
  return browse_catalog_page(client, source, *url, credentials, cancel);
}

Result<CatalogPage> discover_catalog(const OnlineLibraryClient& client, std::string_view address,
                                     const OnlineLibraryCredentials* credentials,
                                     const CancelFlag& cancel) {
  const Error invalid_url = to_error(req::InvalidUrl{});
  auto address_url = parse_catalog_url(address);
  if (!address_url) return fail(invalid_url);
  const auto fetch_checked = [&](const std::string& url) -> Result<FetchedCatalogDocument> {
    auto fetched = fetch_catalog_document(client, url, credentials, cancel);
    if (!fetched) return fail(to_error(fetched.error()));
    // With credentials, a document that ended up on another origin than the typed address is
    // rejected, for the first fetch and the guessed one alike. Without credentials a change of
    // origin is accepted.
    if (credentials) {
      auto final_url = parse_catalog_url(fetched->url);
      if (!final_url) return fail(invalid_url);
      if (!final_url->same_origin(*address_url)) return fail(std::string(kDiscoveryChangedOrigin));
    }
    return std::move(*fetched);
  };
  FetchedCatalogDocument first = BQ_TRY(fetch_checked(address_url->serialize()));
  auto page = parse_catalog_document(first.body, first.url);
  if (page) return std::move(*page);
  // Only "this is not a catalogue" errors justify a guess; other parse errors go straight back.
  if (page.error().kind != OpdsError::Kind::InvalidDocument &&
      page.error().kind != OpdsError::Kind::UnsupportedFormat) {
    return fail(page.error().to_error());
  }
  auto final_url = parse_catalog_url(first.url);
  if (!final_url) return fail(invalid_url);
  std::string path = final_url->path;
  while (path.ends_with('/')) path.pop_back();
  // With a query, or a path already ending in "/opds", there is nothing sensible to append.
  // Otherwise "/books/" leads to "/books/opds" and "/" to "/opds".
  if (final_url->query || path.ends_with("/opds")) return fail(page.error().to_error());
  CatalogUrl second = *final_url;
  second.path = path + "/opds";
  // A document the reader refused for what it holds (a DTD, bad UTF-8)
  // says more than whatever the guessed address answers.
  const bool refused_document = page.error().kind == OpdsError::Kind::InvalidDocument;
  auto retry = fetch_checked(second.serialize());
  if (!retry) {
    // After a cancellation the retry's own error is returned, so that the caller sees the
    // cancellation and not a complaint about the first document.
    if (refused_document && !(cancel && cancel->load())) return fail(page.error().to_error());
    return fail(retry.error());
  }
  auto second_page = parse_catalog_document(retry->body, retry->url);
  if (!second_page) {
    return fail((refused_document ? page.error() : second_page.error()).to_error());
  }
  return std::move(*second_page);
}

}  // namespace bq::online_library
