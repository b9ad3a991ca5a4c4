#include "core/domain/cloud_errors.h"

#include <fmt/format.h>

#include "core/utils/error_record.h"
#include "core/utils/overloaded.h"

namespace bq::domain {

std::string display(const FileBackedStoreError& error) {
  return std::visit(Overloaded{
                        [](const file_backed::PreconditionFailed& e) {
                          return fmt::format("file-backed write precondition failed: {}", e.path);
                        },
                        [](const file_backed::ParentCollectionMissing& e) {
                          return fmt::format("file-backed parent collection missing: {}", e.path);
                        },
                        [](const file_backed::DeltaCursorExpired&) {
                          return std::string("file-backed delta cursor expired");
                        },
                        [](const file_backed::RemoteStatus& e) {
                          return fmt::format("file-backed remote request failed with HTTP {}: {}",
                                             e.status, e.operation);
                        },
                        [](const file_backed::RemoteFailure& e) {
                          return fmt::format("file-backed remote request failed: {}",
                                             debug_text(e.error));
                        },
                    },
                    error);
}

std::string debug_text(const CloudRemoteError& error, bool multiline) {
  return json::debug_text(error, multiline);
}

std::string debug_text(const FileBackedStoreError& error, bool multiline) {
  return json::debug_text(error, multiline);
}

bq::Error to_error(const FileBackedStoreError& error) {
  return with_error_record(bq::Error(display(error)), error);
}

}  // namespace bq::domain
