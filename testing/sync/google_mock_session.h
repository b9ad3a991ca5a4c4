// A Google Drive configuration pointed at the Google mock, and a stored
// session with tokens the mock issued, for tests and benchmarks that are
// not about the sign-in itself.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/services/cloud_sync/google_drive_auth/auth_config.h"
#include "core/services/secret_store/secret_store.h"
#include "testing/sync/google_mock_server.h"

namespace bq::sync::testing {

// Every endpoint, the trusted API host and the trust store of the mock.
cloud_sync::google_drive_auth::GoogleDriveAuthConfig google_mock_config(
    const GoogleMockServer& mock, const std::filesystem::path& data_dir,
    secret_store::SecretStore& secrets);

// Saves a session with the per-file scope that expires at `expires_at`.
Status store_google_mock_session(GoogleMockServer& mock,
                                 const cloud_sync::google_drive_auth::GoogleDriveAuthConfig& config,
                                 int64_t expires_at);

}  // namespace bq::sync::testing
