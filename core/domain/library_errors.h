// Error records of library, import, catalogue, cover and AI-tool operations,
// and the message errors that those operations raise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/domain/change_batch.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

// The debug text of a general error: a context wrapper prints as
// `Error { context: "...", source: ... }`, any other error as its quoted
// display text.
std::string error_debug_text(const bq::Error& error);

// A failed step of the book index queue, wrapped with a fixed context.
struct ImportContextError {
  std::string context;
  bq::Error source;

  std::string display() const;
  std::string debug_text() const;
  const bq::Error& source_error() const { return source; }
  // Displays as display(); keeps the source as the cause.
  bq::Error to_error() const;
};

inline constexpr std::string_view kIndexSearchUpdateFailed = "book search index update failed";
inline constexpr std::string_view kIndexManifestWriteFailed = "book index manifest write failed";
inline constexpr std::string_view kIndexStatisticsUpdateFailed =
    "book index statistics update failed";

namespace online_request {
struct InvalidUrl {};
struct InvalidOptions {};
struct Cancelled {};
struct Network {};
struct Timeout {};
struct HttpStatus {
  uint16_t status = 0;
};
struct Authentication {};
struct UnsupportedAuthentication {};
struct RedirectLimit {};
struct InsecureRedirect {};
struct SizeLimit {};
struct UnsupportedFormat {};
struct InvalidDownload {};
struct Storage {};
}  // namespace online_request

using OnlineLibraryRequestError = std::variant<
    online_request::InvalidUrl, online_request::InvalidOptions, online_request::Cancelled,
    online_request::Network, online_request::Timeout, online_request::HttpStatus,
    online_request::Authentication, online_request::UnsupportedAuthentication,
    online_request::RedirectLimit, online_request::InsecureRedirect, online_request::SizeLimit,
    online_request::UnsupportedFormat, online_request::InvalidDownload, online_request::Storage>;

std::string display(const OnlineLibraryRequestError& error);
std::string debug_text(const OnlineLibraryRequestError& error);

namespace online_document {
struct InvalidUrl {};
struct InvalidDocument {
  std::string description;
};
struct UnsupportedFormat {};
struct LimitExceeded {
  std::string limit;
};
}  // namespace online_document

using OnlineLibraryDocumentError =
    std::variant<online_document::InvalidUrl, online_document::InvalidDocument,
                 online_document::UnsupportedFormat, online_document::LimitExceeded>;

std::string display(const OnlineLibraryDocumentError& error);
std::string debug_text(const OnlineLibraryDocumentError& error);

// Limits the catalogue JSON reader enforces (the top value has depth 0).
inline constexpr int kCatalogJsonMaxDepth = 64;
inline constexpr size_t kCatalogJsonMaxNodes = 100000;

// The default-cover upload stopped after some work: the changes made so far
// travel with the error.
struct TransferError {
  CoreDomainChangeBatch changes;
  bq::Error source;

  std::string display() const { return source.display(); }
  std::string debug_text() const;
  const bq::Error& source_error() const { return source; }
};

struct InvalidCoverImage {
  static std::string display() { return "cover_invalid_image"; }
  static std::string debug_text() { return "InvalidCoverImage"; }
};

struct PendingDefaultCoverImage {
  static std::string display() { return "default cover image is downloading"; }
  static std::string debug_text() { return "PendingDefaultCoverImage"; }
};

// Message errors.
bq::Error book_not_found(std::string_view book_uuid);
// Wraps the error built from the first unobserved remote object.
bq::Error remote_observation_incomplete(bq::Error first_failure);

}  // namespace bq::domain
