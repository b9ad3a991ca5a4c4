// A OneDrive sign-in through the Microsoft mock, for tests and benchmarks
// that need a stored session rather than the sign-in itself: a context
// pointed at the mock, and begin, the browser's visit, the code exchange,
// the profile and the saved session.
#pragma once

#include <filesystem>
#include <memory>

#include "core/services/cloud_sync/onedrive_auth/onedrive_settings.h"
#include "core/services/secret_store/secret_store.h"
#include "core/utils/error.h"
#include "testing/sync/microsoft_mock_control.h"

namespace bq::sync::testing {

cloud_sync::onedrive_auth::OneDriveAuthContext onedrive_mock_context(
    const MicrosoftMock& mock, const std::filesystem::path& data_dir,
    secret_store::SecretStore* secrets);

Status sign_in_onedrive_through_mock(const cloud_sync::onedrive_auth::OneDriveAuthContext& context,
                                     MicrosoftMock& mock);

}  // namespace bq::sync::testing
