// Crash points for the tests of interrupted commits: a storage provider
// decorator that ends the whole process (std::_Exit, no clean-up, as a
// power cut would) right after a chosen request has been answered, and a
// hook on a database connection that ends it right after the commit of the
// journal write that records a chosen phase. Test code only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::testing {

// The exit status of a process ended at a crash point.
inline constexpr int kCrashExitCode = 86;

struct CrashAfterRequest {
  // The operation's slot name ("put_immutable", "update_head", "get", ...).
  std::string operation;
  // The answered call that ends the process, counting from 1.
  int nth = 1;
};

class CrashingProvider final : public storage::FileBackedStorageProvider {
 public:
  CrashingProvider(std::shared_ptr<storage::FileBackedStorageProvider> inner,
                   std::optional<CrashAfterRequest> crash);

  // Calls seen of one operation.
  int calls(std::string_view operation) const;

  Result<bool> probe_conditional_writes() override;
  Result<std::optional<storage::StoredObject>> get(const std::string& path) override;
  Result<std::optional<storage::DownloadedObject>> get_to_file(const std::string& path,
                                                               const std::filesystem::path& local,
                                                               int64_t announced_size) override;
  Result<storage::ConditionalGet> get_if_changed(
      const std::string& path, const storage::CloudFileBackedObjectMetadata& known) override;
  Result<storage::ConditionalGet> get_to_file_if_changed(
      const std::string& path, const storage::CloudFileBackedObjectMetadata& known,
      const std::filesystem::path& local) override;
  Status put_temp(const std::string& temp_path, std::string_view bytes) override;
  Status put_temp_file(const std::string& temp_path, const std::filesystem::path& local,
                       int64_t expected_size, std::string_view expected_sha256) override;
  Result<storage::CloudFileBackedObjectMetadata> promote_temp(const std::string& temp_path,
                                                              const std::string& path) override;
  Result<storage::CloudFileBackedObjectMetadata> put_conditional(
      const std::string& path, std::string_view bytes,
      const std::optional<std::string>& expected_etag) override;
  Result<storage::CloudFileBackedObjectMetadata> put_immutable(const std::string& path,
                                                               std::string_view bytes) override;
  Result<storage::CloudFileBackedObjectMetadata> put_content_addressed(
      const std::string& path, std::string_view bytes, std::string_view expected_sha256) override;
  Result<storage::CloudFileBackedObjectMetadata> put_file(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256) override;
  Result<storage::CloudFileBackedObjectMetadata> update_head(
      const std::string& path, std::string_view bytes,
      const std::optional<storage::CloudFileBackedObjectMetadata>& expected) override;
  Result<storage::CloudFileBackedObjectMetadata> put_file_conditional(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256, const std::optional<std::string>& expected_etag) override;
  Status delete_object(const std::string& path) override;
  Result<storage::ConditionalDeleteOutcome> delete_conditional(
      const std::string& path, const storage::CloudFileBackedObjectMetadata& expected) override;
  Status ensure_collection(const std::string& path) override;
  Result<std::vector<storage::CloudFileBackedObjectMetadata>> list_all(
      const std::string& prefix) override;
  Result<storage::ListingPage> list_page(const std::string& prefix,
                                         const std::optional<std::string>& cursor) override;
  Result<std::optional<std::string>> provider_object_id(const std::string& path) override;
  Result<std::vector<storage::CloudFileBackedObjectMetadata>> list_children(
      const std::string& prefix) override;
  Result<std::optional<storage::CloudFileBackedObjectMetadata>> stat(
      const std::string& path) override;

 private:
  template <class Call>
  auto run(std::string_view operation, Call&& call) -> decltype(call());

  std::shared_ptr<storage::FileBackedStorageProvider> inner_;
  std::optional<CrashAfterRequest> crash_;
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> calls_;
};

// Ends the process right after the `nth` committed write of a row of
// cloud_sync_remote_commits whose phase is `phase` on `conn` (a connection
// in write-ahead-log mode). One hook per process.
Status crash_after_journal_phase(db::Connection& conn, std::string phase, int nth = 1);

}  // namespace bq::sync::testing
