// Text helpers the OAuth mocks share: form and query decoding as servers do
// it, and the PKCE S256 challenge written independently of the program's own
// code, so that a mock checks the client rather than agreeing with it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace bq::sync::testing {

// Percent escapes decoded ("+" as a space when asked); a malformed escape
// stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space);

// The pairs of an application/x-www-form-urlencoded text; a key without "="
// has an empty value, and a later pair replaces an earlier one.
std::map<std::string, std::string> parse_form(std::string_view text);

// Base64url without padding.
std::string base64url(const unsigned char* bytes, size_t size);

// The S256 challenge of a PKCE verifier.
std::string s256(std::string_view verifier);

}  // namespace bq::sync::testing
