/*
 * Turns error records into two kinds of text: a display text for messages and a debug text that
 * shows the structure. Request errors are looked up by variant index in two parallel tables, with
 * HttpStatus handled first because it carries a number. Document errors go through a visitor,
 * since some of them carry text. Records that hold a general error nest its debug text through
 * error_debug_text, which follows the chain of causes.
 */
#include "core/domain/library_errors.h"

#include <fmt/format.h>

#include "core/json/text_format.h"
#include "core/utils/overloaded.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

std::string debug_quoted(std::string_view text) {
  std::string out;
  json::append_debug_string(out, text);
  return out;
}

// Entries follow the order of the alternatives in OnlineLibraryRequestError, because debug_text
// indexes with error.index(): Timeout is the fifth alternative, so index 4 gives "Timeout". Adding
// or moving an alternative means changing both tables in the same way.
constexpr std::string_view kRequestNames[] = {
    "InvalidUrl",      "InvalidOptions",   "Cancelled",      "Network",
    "Timeout",         "HttpStatus",       "Authentication", "UnsupportedAuthentication",
    "RedirectLimit",   "InsecureRedirect", "SizeLimit",      "UnsupportedFormat",
    "InvalidDownload", "Storage"};

// Same order as kRequestNames. The entry at index 5 belongs to HttpStatus and is not read, as
// display formats that case before the lookup; it must stay so that the later entries keep their
// places.
constexpr std::string_view kRequestTexts[] = {"invalid online library URL",
                                              "invalid online library transport options",
                                              "online library request cancelled",
                                              "online library request failed",
                                              "online library request timed out",
                                              "",
                                              "online library authentication required or rejected",
                                              "online library authentication scheme unsupported",
                                              "online library redirect limit exceeded",
                                              "online library HTTPS downgrade rejected",
                                              "online library response exceeds size limit",
                                              "unsupported online library download format",
                                              "online library returned an invalid download",
                                              "cannot stage online library download"};

}  // namespace

std::string error_debug_text(const bq::Error& error) {
  // A wrapper needs both a cause and a message of its own. Each level recurses into its cause, so
  // "a" around "b" around a plain "c" prints as Error { context: "a", source: Error { context:
  // "b", source: "c" } }. The doubled braces are fmt's escape for literal ones.
  if (error.cause && !error.message.empty()) {
    return fmt::format("Error {{ context: {}, source: {} }}", debug_quoted(error.message),
                       error_debug_text(*error.cause));
  }
  return debug_quoted(error.display());
}

std::string ImportContextError::display() const {
  return fmt::format("{}: {}", context, source.display());
}

std::string ImportContextError::debug_text() const {
  return fmt::format("ImportContextError {{ context: {}, source: {} }}", debug_quoted(context),
                     error_debug_text(source));
}

// The message already includes the source's text, and the error number is copied so that it can be
// read without walking to the cause. The cause is a copy of the source, so the returned error does
// not depend on this record's lifetime.
bq::Error ImportContextError::to_error() const {
  bq::Error e(display());
  e.sys_errno = source.sys_errno;
  e.cause = std::make_shared<const bq::Error>(source);
  return e;
}

std::string display(const OnlineLibraryRequestError& error) {
  // get_if gives null for every other alternative, which then takes its fixed text from the table.
  if (const auto* s = std::get_if<online_request::HttpStatus>(&error)) {
    return fmt::format("online library HTTP status {}", s->status);
  }
  return std::string(kRequestTexts[error.index()]);
}

std::string debug_text(const OnlineLibraryRequestError& error) {
  if (const auto* s = std::get_if<online_request::HttpStatus>(&error)) {
    return fmt::format("HttpStatus({})", s->status);
  }
  return std::string(kRequestNames[error.index()]);
}

std::string display(const OnlineLibraryDocumentError& error) {
  // The visitor must handle every alternative, so a new one without a handler does not compile.
  // All handlers must also return the same type, which is why the plain literals are wrapped in
  // std::string.
  return std::visit(Overloaded{
                        [](const online_document::InvalidUrl&) {
                          return std::string("invalid online library URL");
                        },
                        [](const online_document::InvalidDocument& e) {
                          return fmt::format("invalid OPDS document: {}", e.description);
                        },
                        [](const online_document::UnsupportedFormat&) {
                          return std::string("unsupported online library document");
                        },
                        [](const online_document::LimitExceeded& e) {
                          return fmt::format("online library limit exceeded: {}", e.limit);
                        },
                    },
                    error);
}

std::string debug_text(const OnlineLibraryDocumentError& error) {
  return std::visit(
      Overloaded{
          [](const online_document::InvalidUrl&) { return std::string("InvalidUrl"); },
          [](const online_document::InvalidDocument& e) {
            // The description is quoted and escaped here, while display inserts it as it stands.
            return fmt::format("InvalidDocument({})", debug_quoted(e.description));
          },
          [](const online_document::UnsupportedFormat&) {
            return std::string("UnsupportedFormat");
          },
          [](const online_document::LimitExceeded& e) {
            return fmt::format("LimitExceeded({})", debug_quoted(e.limit));
          },
      },
      error);
}

std::string TransferError::debug_text() const {
  return fmt::format("TransferError {{ changes: {}, source: {} }}", json::debug_text(changes),
                     error_debug_text(source));
}

bq::Error book_not_found(std::string_view book_uuid) {
  return bq::Error(fmt::format("book not found: {}", book_uuid));
}
bq::Error remote_observation_incomplete(bq::Error first_failure) {
  // The error is taken by value and moved on, so a caller that still needs its own must pass a
  // copy.
  return std::move(first_failure).context("v3 remote observation is incomplete");
}

}  // namespace bq::domain
