// The random values of a drive sign-in: the OAuth state and the PKCE code
// verifier (URL-safe Base64 without padding of 32 and 64 random bytes) and
// the S256 code challenge of a verifier.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::cloud_sync::drive_signin {

// URL-safe Base64 ("-" and "_") without "=" padding.
std::string base64url_unpadded(std::span<const uint8_t> bytes);

// `count` bytes of the operating system's random source, encoded as above.
Result<std::string> random_url_token(size_t count);

// 43 characters from 32 random bytes.
Result<std::string> make_oauth_state();
// 86 characters from 64 random bytes.
Result<std::string> make_pkce_verifier();

// The SHA-256 digest of the verifier's bytes.
std::array<uint8_t, 32> pkce_code_challenge(std::string_view verifier);
// The challenge as sent with code_challenge_method "S256".
std::string pkce_code_challenge_text(std::string_view verifier);

}  // namespace bq::cloud_sync::drive_signin
