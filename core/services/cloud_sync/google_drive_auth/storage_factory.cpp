#include "core/services/cloud_sync/google_drive_auth/storage_factory.h"

#include "core/services/cloud_sync/google_drive_auth/access_tokens.h"
#include "core/sync/providers/google_drive/google_drive_storage.h"

namespace bq::cloud_sync::google_drive_auth {
namespace {

namespace gd = sync::providers::google_drive;

// The storage's tokens: the stored session, under the lock of this storage.
class SessionTokenSource final : public gd::GoogleDriveTokenSource {
 public:
  explicit SessionTokenSource(GoogleDriveAuthConfig config) { context_.config = std::move(config); }
  Result<std::string> access_token() override { return google_drive_access_token(context_); }
  Result<std::string> refresh_access_token() override {
    return refresh_google_drive_access_token(context_);
  }

 private:
  GoogleDriveTokenContext context_;
};

}  // namespace

std::shared_ptr<sync::storage::FileBackedStorageProvider> make_google_drive_storage(
    GoogleDriveAuthConfig config, std::shared_ptr<sync::storage::CloudRequestGovernor> governor) {
  gd::GoogleDriveClientOptions options;
  options.api_base = config.endpoints.api_base;
  options.upload_base = config.endpoints.upload_base;
  options.trusted_api_hosts = config.endpoints.trusted_api_hosts;
  options.http.connect_timeout = config.connect_timeout;
  options.http.ca_file = config.ca_file;
  auto tokens = std::make_shared<SessionTokenSource>(std::move(config));
  return gd::make_google_drive_store(std::make_shared<gd::GoogleDriveClient>(
      std::move(options), std::move(tokens), std::move(governor)));
}

}  // namespace bq::cloud_sync::google_drive_auth
