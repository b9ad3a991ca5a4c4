/*
 * Makes random UUIDs and alphanumeric strings, and checks text for the lower-case UUID form by
 * length first, then character by character.
 */
#include "core/utils/uuid.h"

#include <uuid/uuid.h>

#include <random>

namespace bq {

bool is_lower_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_uuid_string() {
  uuid_t id;
  // uuid_generate_random reads the kernel's random source (getrandom).
  uuid_generate_random(id);
  // 36 characters and the NUL that uuid_unparse_lower writes; the NUL is left out of the result.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

std::string random_alphanumerics(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  // Both bounds are inclusive: 62 characters give indexes 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out(length, ' ');
  for (char& c : out) c = kAlphabet[pick(device)];
  return out;
}

}  // namespace bq
