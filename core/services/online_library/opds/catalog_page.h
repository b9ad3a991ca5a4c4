// One catalogue document as the program sees it: a page of entries, links
// and groups, read from an OPDS 1 Atom feed or an OPDS 2 JSON feed. The page
// travels to the front end as JSON (keys in the declared order, nulls
// written) and an entry comes back in the same form for its import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::online_library {

enum class CatalogProtocol { Opds1, Opds2 };
BQ_JSON_ENUM(CatalogProtocol, "CatalogProtocol", item(CatalogProtocol::Opds1, "opds1", "Opds1"),
             item(CatalogProtocol::Opds2, "opds2", "Opds2"))

enum class CatalogGroupKind { Group, Facet };
BQ_JSON_ENUM(CatalogGroupKind, "CatalogGroupKind", item(CatalogGroupKind::Group, "group", "Group"),
             item(CatalogGroupKind::Facet, "facet", "Facet"))

struct CatalogLink {
  // Absolute; template expressions in braces are kept as written.
  std::string href{};
  std::vector<std::string> rel{};
  // As written in the document, parameters and case kept.
  std::optional<std::string> media_type{};
  std::optional<std::string> title{};
  bool templated = false;
  bool indirect_acquisition = false;
  // Facets only: whether the page shown is already filtered or sorted by
  // this one. Absent on every other link.
  std::optional<bool> active_facet{};
};
BQ_JSON_OBJECT_RECORD(CatalogLink, "CatalogLink", field("href", &CatalogLink::href),
                      field("rel", &CatalogLink::rel),
                      field("media_type", &CatalogLink::media_type, null_when_absent),
                      field("title", &CatalogLink::title, null_when_absent),
                      field("templated", &CatalogLink::templated),
                      field("indirect_acquisition", &CatalogLink::indirect_acquisition),
                      field("active_facet", &CatalogLink::active_facet))

struct CatalogAcquisition {
  // Index into the entry's `links`.
  uint32_t link_index = 0;
  // Lower case, without a dot.
  std::string extension{};
};
BQ_JSON_OBJECT_RECORD(CatalogAcquisition, "CatalogAcquisition",
                      field("link_index", &CatalogAcquisition::link_index),
                      field("extension", &CatalogAcquisition::extension))

struct CatalogEntry {
  std::optional<std::string> id{};
  std::string title{};  // never empty
  std::optional<std::string> description{};
  std::optional<std::string> publisher{};
  // As written, not parsed as a date.
  std::optional<std::string> modified{};
  std::vector<std::string> authors{};
  std::vector<std::string> languages{};
  std::vector<CatalogLink> links{};
  // Cover, image and thumbnail links.
  std::vector<CatalogLink> images{};
  // Filled by the browse's finishing step; the readers leave it empty.
  std::vector<CatalogAcquisition> acquisitions{};
  std::optional<std::string> local_book_uuid{};
  // Set for a navigation entry: the catalogue page it leads to.
  std::optional<std::string> navigation_url{};
};
BQ_JSON_OBJECT_RECORD(CatalogEntry, "CatalogEntry",
                      field("id", &CatalogEntry::id, null_when_absent),
                      field("title", &CatalogEntry::title),
                      field("description", &CatalogEntry::description, null_when_absent),
                      field("publisher", &CatalogEntry::publisher, null_when_absent),
                      field("modified", &CatalogEntry::modified, null_when_absent),
                      field("authors", &CatalogEntry::authors),
                      field("languages", &CatalogEntry::languages),
                      field("links", &CatalogEntry::links), field("images", &CatalogEntry::images),
                      field("acquisitions", &CatalogEntry::acquisitions, defaulted),
                      field("local_book_uuid", &CatalogEntry::local_book_uuid, null_when_absent),
                      field("navigation_url", &CatalogEntry::navigation_url, null_when_absent))

struct CatalogGroup {
  CatalogGroupKind kind = CatalogGroupKind::Group;
  std::string title{};  // never empty
  // For a facet group: the facets.
  std::vector<CatalogLink> links{};
  // Publications, then navigation entries.
  std::vector<CatalogEntry> entries{};
  std::optional<uint64_t> total_items{};
};
BQ_JSON_OBJECT_RECORD(CatalogGroup, "CatalogGroup", field("kind", &CatalogGroup::kind),
                      field("title", &CatalogGroup::title), field("links", &CatalogGroup::links),
                      field("entries", &CatalogGroup::entries),
                      field("total_items", &CatalogGroup::total_items, null_when_absent))

struct CatalogPage {
  // The checked document URL, without fragment.
  std::string url{};
  std::string title{};  // never empty
  std::optional<std::string> id{};
  CatalogProtocol protocol = CatalogProtocol::Opds1;
  std::vector<CatalogLink> links{};
  std::vector<CatalogEntry> entries{};
  // The groups, then the facet groups. An OPDS 1 feed has only facet
  // groups: its facet links that name their group.
  std::vector<CatalogGroup> groups{};
  std::optional<uint64_t> total_items{};
};
BQ_JSON_OBJECT_RECORD(CatalogPage, "CatalogPage", field("url", &CatalogPage::url),
                      field("title", &CatalogPage::title),
                      field("id", &CatalogPage::id, null_when_absent),
                      field("protocol", &CatalogPage::protocol),
                      field("links", &CatalogPage::links), field("entries", &CatalogPage::entries),
                      field("groups", &CatalogPage::groups),
                      field("total_items", &CatalogPage::total_items, null_when_absent))

// The error of the catalogue readers and of the URL template operations: a
// refused document fails as a whole.
struct OpdsError {
  enum class Kind { InvalidUrl, InvalidDocument, UnsupportedFormat, LimitExceeded };
  Kind kind = Kind::InvalidDocument;
  // The message of InvalidDocument or the limit name of LimitExceeded.
  std::string detail{};

  static OpdsError invalid_url() { return {Kind::InvalidUrl, {}}; }
  static OpdsError invalid_document(std::string message) {
    return {Kind::InvalidDocument, std::move(message)};
  }
  static OpdsError unsupported_format() { return {Kind::UnsupportedFormat, {}}; }
  static OpdsError limit_exceeded(std::string limit) {
    return {Kind::LimitExceeded, std::move(limit)};
  }

  std::string display() const;
  // Under the code of the catalogue's failures of the same kind
  // ("catalog_invalid_document").
  Error to_error() const;
  bool operator==(const OpdsError&) const = default;
};

template <class T>
using OpdsResult = tl::expected<T, OpdsError>;
using OpdsStatus = tl::expected<void, OpdsError>;

inline tl::unexpected<OpdsError> opds_fail(OpdsError error) {
  return tl::unexpected<OpdsError>(std::move(error));
}

#define BQ_OPDS_TRY(expr)                                                                  \
  ({                                                                                       \
    auto&& bq_opds_result_ = (expr);                                                       \
    if (!bq_opds_result_) return ::bq::online_library::opds_fail(bq_opds_result_.error()); \
    std::move(bq_opds_result_).value();                                                    \
  })
#define BQ_OPDS_CHECK(expr)                                                                \
  do {                                                                                     \
    auto&& bq_opds_status_ = (expr);                                                       \
    if (!bq_opds_status_) return ::bq::online_library::opds_fail(bq_opds_status_.error()); \
  } while (0)

// Bounds that hold for every catalogue document.
inline constexpr std::size_t kCatalogDocumentBytes = 8u << 20;
inline constexpr std::size_t kCatalogPageEntries = 10000;

// White space collapsed to single spaces and trimmed, then every control
// character removed.
std::string clean_text(std::string_view text);

// Plain text from an HTML fragment: tags become spaces (the content of style
// and script is dropped), character references are decoded, then cleaned.
std::string html_to_text(std::string_view html);

}  // namespace bq::online_library
