/*
 * Builds routing filters from keys and answers membership questions about them. Inserting and
 * testing both go through one hash function, so a key finds the bits that it set earlier. Builders
 * fill a zeroed bit array and turn it into hex text; queries parse that text back first, so a
 * malformed filter comes out as an error and not as an answer. Book filters are keyed by the bare
 * uuid, entity filters by type and uuid together, and a query must use the same key form as the
 * builder.
 */
#include "core/sync/log/routing_filter.h"

#include <openssl/sha.h>

#include "core/sync/records/entity_projection.h"

namespace bq::sync::log {

namespace {

// Uses the first 16 of the 32 digest bytes. The words are assembled byte by byte, so the positions
// don't depend on the machine's byte order. 16384 is a power of two, so the modulo keeps the low
// 14 bits: 0x7dc96f77 gives 0x2f77, which is 12151.
std::array<uint32_t, 4> positions(std::string_view key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::array<uint32_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    const unsigned char* p = digest + 4 * i;
    const uint32_t value =
        (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    out[i] = value % (kRoutingFilterBytes * 8);
  }
  return out;
}

std::string entity_filter_key(const records::CloudSyncEntityKey& key) {
  std::string text = key.entity_type;
  text += '\0';
  text += key.entity_uuid;
  return text;
}

// Upper-case digits yield -1, so a given set of bits has just one accepted text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Result<RoutingFilterBits> parse_routing_filter(std::string_view text) {
  if (text.size() != kRoutingFilterBytes * 2) return fail("invalid v3 book filter");
  RoutingFilterBits bits{};
  for (size_t i = 0; i < kRoutingFilterBytes; ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return fail("invalid v3 book filter");
    bits[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bits;
}

std::string routing_filter_hex(const RoutingFilterBits& bits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(kRoutingFilterBytes * 2, '0');
  for (size_t i = 0; i < kRoutingFilterBytes; ++i) {
    text[2 * i] = kHex[bits[i] >> 4];
    text[2 * i + 1] = kHex[bits[i] & 0xF];
  }
  return text;
}

void routing_filter_insert(RoutingFilterBits& bits, std::string_view key) {
  // Position 12151 lands in byte 1518 as mask 0x80, since 1518 * 8 + 7 = 12151. Bits are only ever
  // set, so insertion order and repeated keys don't change the result.
  for (uint32_t bit : positions(key)) bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

bool routing_filter_test(const RoutingFilterBits& bits, std::string_view key) {
  for (uint32_t bit : positions(key)) {
    // One clear bit proves the key was never inserted. Four set bits may stem from other keys, so
    // true means "perhaps".
    if (!(bits[bit / 8] & (1u << (bit % 8)))) return false;
  }
  return true;
}

std::string build_routing_filter(const std::vector<std::string>& book_ids) {
  RoutingFilterBits bits{};
  for (const std::string& id : book_ids) routing_filter_insert(bits, id);
  return routing_filter_hex(bits);
}

std::string book_routing_filter(const std::vector<records::CloudFileBackedChangeRecord>& records) {
  RoutingFilterBits bits{};
  for (const auto& record : records) {
    for (const records::CloudSyncEntityKey& key : records::entity_reach_keys(record)) {
      // Other reached entities are dropped, because the key inserted here carries no type.
      if (key.entity_type == "book") routing_filter_insert(bits, key.entity_uuid);
    }
  }
  return routing_filter_hex(bits);
}

std::string entity_routing_filter(
    const std::vector<records::CloudFileBackedChangeRecord>& records) {
  RoutingFilterBits bits{};
  for (const auto& record : records) routing_filter_insert(bits, entity_filter_key(record.key()));
  return routing_filter_hex(bits);
}

Result<bool> routing_filter_may_contain_book(std::string_view filter, std::string_view book_id) {
  const RoutingFilterBits bits = BQ_TRY(parse_routing_filter(filter));
  return routing_filter_test(bits, book_id);
}

Result<bool> routing_filter_may_contain_any_entity(
    std::string_view filter, const std::set<records::CloudSyncEntityKey>& keys) {
  // Returns before parsing, so with no keys even a malformed filter gives false and not an error.
  if (keys.empty()) return false;
  const RoutingFilterBits bits = BQ_TRY(parse_routing_filter(filter));
  for (const auto& key : keys) {
    if (routing_filter_test(bits, entity_filter_key(key))) return true;
  }
  return false;
}

}  // namespace bq::sync::log
