/*
 * Formats the remote log's paths from ids, sequence numbers and digests, and takes listed paths
 * apart again. The builders only join their arguments; checking ids and digests is left to
 * separate functions. Writer ids and epochs cut out of a path must pass the identifier rule before
 * they are returned. A head generation path is read by three independent parsers, for writer,
 * epoch and generation, so one can succeed where another gives nothing.
 */
#include "core/sync/log/layout.h"

#include <fmt/format.h>

#include <limits>

#include "core/utils/text.h"

namespace bq::sync::log {

std::string_view scope_name(CloudSyncScope scope) {
  switch (scope) {
    case CloudSyncScope::Account:
      return "account";
    case CloudSyncScope::Catalog:
      return "catalog";
    case CloudSyncScope::Structured:
      return "structured";
    case CloudSyncScope::Notes:
      return "notes";
    case CloudSyncScope::AskBook:
      return "ask_book";
  }
  // Reached only by a value that none of the cases names.
  return "account";
}

bool is_content_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A byte outside ASCII fails every range, so an accepted id contains no slash, dot or space and
// stays within one path segment.
bool is_identifier(std::string_view value) {
  if (value.empty() || value.size() > 128) return false;
  for (char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> validate_writer_id(std::string_view value, std::string_view field) {
  const std::string_view stripped = trim_unicode_whitespace(value);
  if (!is_identifier(stripped)) return fail(fmt::format("invalid {}", field));
  return std::string(stripped);
}

std::string head_path(std::string_view writer_id) {
  return fmt::format("{}/{}.json", kHeadsPrefix, writer_id);
}

std::string head_generation_path(std::string_view writer_id, std::string_view writer_epoch,
                                 int64_t generation, std::string_view kind,
                                 std::string_view sha256) {
  // An int64_t has at most 19 digits, so padding to 20 makes non-negative generations of one epoch
  // sort as text in numeric order. parse_generation_number relies on this width and on the hyphen
  // right after it.
  return fmt::format("{}/{}/{}/{:020}-{}-{}.json", kHeadGenerationsPrefix, writer_id, writer_epoch,
                     generation, kind, sha256);
}

std::string transaction_path(std::string_view writer_id, int64_t sequence,
                             std::string_view transaction_id) {
  return fmt::format("{}/{}/{:020}-{}.json", kTransactionsPrefix, writer_id, sequence,
                     transaction_id);
}

std::string checkpoint_path(CloudSyncScope scope, std::string_view writer_id,
                            std::string_view sha256) {
  return fmt::format("{}/{}/{}/{}.json", kCheckpointsPrefix, scope_name(scope), writer_id, sha256);
}

std::string bucket_path(std::string_view writer_id, std::string_view source_kind,
                        std::string_view source_sha256, uint64_t bucket_index,
                        std::string_view sha256) {
  // Three digits are a minimum width: 7 gives "007", while 1000 would keep its four digits.
  return fmt::format("{}/{}/{}/{}/{:03}-{}.json", kBookProjectionsPrefix, writer_id, source_kind,
                     source_sha256, bucket_index, sha256);
}

std::optional<std::string> parse_head_path(std::string_view path) {
  if (!path.starts_with(kHeadsPrefix)) return std::nullopt;
  path.remove_prefix(kHeadsPrefix.size());
  if (!path.starts_with('/') || !path.ends_with(".json")) return std::nullopt;
  // The checks above guarantee at least the six characters of "/.json", so the subtraction cannot
  // wrap. For "/w-1.json" it is 9 - 1 - 5 = 3, which cuts out "w-1".
  const std::string_view id = path.substr(1, path.size() - 1 - 5);
  if (!is_identifier(id)) return std::nullopt;
  return std::string(id);
}

namespace {

// Both views point into the path given to split_generation_path, so the callers copy them into
// strings before returning.
struct GenerationSegments {
  std::string_view writer;
  std::string_view epoch;
};

std::optional<GenerationSegments> split_generation_path(std::string_view path) {
  if (!path.starts_with(kHeadGenerationsPrefix)) return std::nullopt;
  path.remove_prefix(kHeadGenerationsPrefix.size());
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  const size_t first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view rest = path.substr(second + 1);
  // Exactly three segments are accepted: a missing file name or a fourth segment fails. Empty
  // writer or epoch segments pass here and are refused by the callers.
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  return GenerationSegments{path.substr(0, first), path.substr(first + 1, second - first - 1)};
}

}  // namespace

std::optional<std::string> parse_head_generation_path(std::string_view path) {
  auto segments = split_generation_path(path);
  if (!segments || !parse_head_path(head_path(segments->writer))) return std::nullopt;
  return std::string(segments->writer);
}

std::optional<std::string> parse_head_generation_epoch(std::string_view path) {
  auto segments = split_generation_path(path);
  if (!segments || !validate_writer_id(segments->epoch, "writer_epoch")) return std::nullopt;
  return std::string(segments->epoch);
}

std::optional<int64_t> parse_generation_number(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = path.substr(slash + 1);
  // Also proves that the name has more than 20 characters, which keeps name[i] below within
  // bounds.
  if (name.find('-') != 20) return std::nullopt;
  int64_t value = 0;
  for (size_t i = 0; i < 20; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before multiplying. With value 922337203685477580, a last digit of 7
    // still fits the int64_t maximum, while 8 lowers the limit to 922337203685477579 and is
    // refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace bq::sync::log
