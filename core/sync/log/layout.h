// Paths of the remote log under Brindlequay/v3/ and the identifier rule of
// the ids inside them. Paths are derived from content (hashes, sequences,
// writer ids), so every device builds the same path for the same document,
// and a reader re-derives the path a document must have before trusting it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::log {

using records::CloudSyncScope;

inline constexpr std::string_view kHeadsPrefix = "Brindlequay/v3/heads";
inline constexpr std::string_view kHeadGenerationsPrefix = "Brindlequay/v3/head-generations";
inline constexpr std::string_view kTransactionsPrefix = "Brindlequay/v3/transactions";
inline constexpr std::string_view kCheckpointsPrefix = "Brindlequay/v3/checkpoints";
inline constexpr std::string_view kBookProjectionsPrefix = "Brindlequay/v3/book-projections";

inline constexpr int64_t kMaxHeadBytes = 8388608;
inline constexpr int64_t kMaxTransactionBytes = 1048576;
inline constexpr int64_t kMaxCheckpointBytes = 67108864;

std::string_view scope_name(CloudSyncScope scope);

// 64 characters of 0-9 and a-f; capitals never pass.
bool is_content_hash(std::string_view text);

// The identifier rule of writer ids, epochs, commit ids and transaction ids:
// after trimming Unicode white space, 1 to 128 ASCII letters, digits, "-" or
// "_". Fails with "invalid {field}".
Result<std::string> validate_writer_id(std::string_view value, std::string_view field);
bool is_identifier(std::string_view value);

std::string head_path(std::string_view writer_id);
std::string head_generation_path(std::string_view writer_id, std::string_view writer_epoch,
                                 int64_t generation, std::string_view kind,
                                 std::string_view sha256);
std::string transaction_path(std::string_view writer_id, int64_t sequence,
                             std::string_view transaction_id);
std::string checkpoint_path(CloudSyncScope scope, std::string_view writer_id,
                            std::string_view sha256);
std::string bucket_path(std::string_view writer_id, std::string_view source_kind,
                        std::string_view source_sha256, uint64_t bucket_index,
                        std::string_view sha256);

// The parsers return nothing for any path not of the exact shape, so that
// foreign objects in a listing are skipped.
std::optional<std::string> parse_head_path(std::string_view path);
std::optional<std::string> parse_head_generation_path(std::string_view path);
std::optional<std::string> parse_head_generation_epoch(std::string_view path);
std::optional<int64_t> parse_generation_number(std::string_view path);

}  // namespace bq::sync::log
