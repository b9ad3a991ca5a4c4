/*
 * Decodes form and query text, and builds the S256 challenge by passing a SHA-256 digest through
 * base64url. parse_form splits on the raw separators before it decodes each half, so an escaped
 * "&" or "=" stays part of its key or value.
 */
#include "testing/sync/mock_form_text.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>

namespace bq::sync::testing {

namespace {

// Valid only for a hex digit, which percent_decode checks first: 'B' gives 'b' - 'a' + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: "%2F" becomes 2 * 16 + 15 = 47, a slash, while a
    // trailing "%2" is copied as it is.
    if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::map<std::string, std::string> parse_form(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      out[percent_decode(pair.substr(0, eq), true)] =
          eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
    }
    start = end + 1;
  }
  return out;
}

std::string base64url(const unsigned char* bytes, size_t size) {
  // EVP_EncodeBlock writes padded groups of four and a closing zero byte, hence the extra 1: a
  // 32-byte digest needs 44 + 1, and 43 characters remain once the padding is dropped.
  std::string out((size + 2) / 3 * 4 + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

}  // namespace bq::sync::testing
