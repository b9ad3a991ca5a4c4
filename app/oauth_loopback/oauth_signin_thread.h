// The sign-in thread of a drive: it waits for the browser's callback, runs
// the provider's completion under the provider's operation lock, answers
// the browser with the outcome, and tells the front end through exactly
// one event (success or failure), or none when the sign-in was cancelled
// or replaced.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/ipc/app_handle.h"
#include "app/oauth_loopback/oauth_callback.h"
#include "app/oauth_loopback/oauth_loopback_runtime.h"
#include "core/utils/error.h"

namespace bq::app::oauth_loopback {

inline constexpr std::string_view kGoogleDriveAuthCompleted =
    "brindle-quay:google-drive-auth-completed";
inline constexpr std::string_view kGoogleDriveAuthFailed = "brindle-quay:google-drive-auth-failed";
inline constexpr std::string_view kOneDriveAuthCompleted = "brindle-quay:onedrive-auth-completed";
inline constexpr std::string_view kOneDriveAuthFailed = "brindle-quay:onedrive-auth-failed";

inline constexpr std::string_view kOpenPageFailed = "Could not open the cloud authorization page: ";

// What differs between the two drives' sign-in threads.
struct OAuthSignInRow {
  OAuthLoopbackProvider provider = OAuthLoopbackProvider::kOneDrive;
  // Completes the sign-in from the callback URL: the connection status
  // record as JSON with its keys in order, or the failure text.
  std::function<Result<nlohmann::ordered_json>(const std::string& callback_url)> complete;
  // Removes the pending authorization, ignoring failures.
  std::function<void()> clear_pending;
};

std::string_view completed_event_of(OAuthLoopbackProvider provider);
std::string_view failed_event_of(OAuthLoopbackProvider provider);

// Everything a sign-in thread owns.
struct OAuthSignInContext {
  AppHandle* app = nullptr;
  OAuthLoopbackRuntime* runtime = nullptr;
  // `app.language` as read when the sign-in started.
  std::string language;
  OAuthLoopbackListener listener;
  OAuthLoopbackSession session;
  OAuthSignInRow row;
  CallbackWaitLimits limits;
};

// Opens the authorization page and starts the thread. On failure no thread
// runs and the listener is closed; the caller clears the pending
// authorization and unregisters the session.
Status run_oauth_auth_thread(OAuthSignInContext context, const std::string& authorization_url);

// The thread body.
void wait_oauth_loopback_callback(OAuthSignInContext& context);

// Emits the failure event when the session is still current, clearing the
// pending authorization first; silent for a cancelled or replaced session.
void report_oauth_loopback_failure(OAuthSignInContext& context, const std::string& message);

}  // namespace bq::app::oauth_loopback
