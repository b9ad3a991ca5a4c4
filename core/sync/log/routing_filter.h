// Routing filters: 16,384-bit Bloom filters with four positions per key,
// carried as 4,096 lower-case hex characters in every transaction,
// checkpoint and bucket reference, so that a reader can skip a document
// that certainly holds nothing about a book or an entity.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::log {

inline constexpr size_t kRoutingFilterBytes = 2048;
using RoutingFilterBits = std::array<uint8_t, kRoutingFilterBytes>;

// Fails with "invalid v3 book filter" unless the text is exactly 4096
// characters of 0-9 and a-f.
Result<RoutingFilterBits> parse_routing_filter(std::string_view text);
std::string routing_filter_hex(const RoutingFilterBits& bits);

void routing_filter_insert(RoutingFilterBits& bits, std::string_view key);
bool routing_filter_test(const RoutingFilterBits& bits, std::string_view key);

// The filter of a list of book ids.
std::string build_routing_filter(const std::vector<std::string>& book_ids);
// The books that the records reach.
std::string book_routing_filter(const std::vector<records::CloudFileBackedChangeRecord>& records);
// The entities the records are about: type, a zero byte, uuid.
std::string entity_routing_filter(const std::vector<records::CloudFileBackedChangeRecord>& records);

Result<bool> routing_filter_may_contain_book(std::string_view filter, std::string_view book_id);
Result<bool> routing_filter_may_contain_any_entity(
    std::string_view filter, const std::set<records::CloudSyncEntityKey>& keys);

}  // namespace bq::sync::log
