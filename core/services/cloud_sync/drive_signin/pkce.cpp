/*
 * Encodes bytes as URL-safe Base64 and uses that for random tokens, filled from getrandom, and for
 * the SHA-256 challenge of a verifier.
 */
#include "core/services/cloud_sync/drive_signin/pkce.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "core/utils/sha256.h"

namespace bq::cloud_sync::drive_signin {

std::string base64url_unpadded(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds 4/3 of the size up: 32 bytes give (128 + 2) / 3 = 43 characters, 64 bytes give 86.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte needs two characters, the second padded with zero bits: 0xFF becomes "_w".
  // Two leftover bytes need three.
  if (rest == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> random_url_token(size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t filled = 0;
  while (filled < count) {
    // getrandom may deliver fewer bytes than asked for, so each round continues behind what is
    // already filled.
    const ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything; this is no failure, so it is
      // repeated.
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return base64url_unpadded(bytes);
}

Result<std::string> make_oauth_state() { return random_url_token(32); }

Result<std::string> make_pkce_verifier() { return random_url_token(64); }

std::array<uint8_t, 32> pkce_code_challenge(std::string_view verifier) {
  Sha256 digest;
  digest.update(verifier);
  return digest.finish();
}

std::string pkce_code_challenge_text(std::string_view verifier) {
  const auto digest = pkce_code_challenge(verifier);
  return base64url_unpadded(digest);
}

}  // namespace bq::cloud_sync::drive_signin
