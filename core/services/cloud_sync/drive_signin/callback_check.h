// The first half of a drive sign-in's completion: the browser's callback
// checked against the pending authorization stored when the sign-in
// started (provider error, code, state, expiry, redirect), before anything
// is sent to the provider.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record.h"
#include "core/services/cloud_sync/drive_signin/pending_auth.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::drive_signin {

// The provider's words in the completion's texts: "Google Drive" /
// "OneDrive" and the callback prefix "Google" / "OneDrive".
struct DriveSignInNames {
  std::string_view display_name;
  std::string_view callback_name;
};

// The pairs of an application/x-www-form-urlencoded text in order ("+" is
// a space, percent escapes decoded, a bad escape kept as it is).
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text);

// The callback URL's query: after its first "?" (the whole URL without
// one), cut at its first "#".
std::string_view callback_query(std::string_view callback_url);

// "http://localhost:{port}" of a loopback URL, or none.
std::optional<std::string> loopback_origin(std::string_view url);

struct CheckedCallback {
  std::string code;
  std::string redirect_uri;
};

// Checks the callback in the fixed order (provider error, code, state,
// pending file, state comparison, expiry at `now`, redirect) and gives the
// code with the stored redirect URI.
Result<CheckedCallback> check_drive_callback(const DriveSignInNames& names,
                                             const std::filesystem::path& pending_path,
                                             std::string_view callback_url, int64_t now);

}  // namespace bq::cloud_sync::drive_signin
