// Where the pulls of remote changes resume: a watermark per scope that only
// grows, and a provider delta cursor per account and pull scope, with the
// one-time migration that discarded earlier pull positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

// 0 when absent or not a decimal integer.
Result<int64_t> get_pull_state(db::Connection& conn, std::string_view scope_name);
// Never lowers the stored watermark.
Status set_pull_state(db::Connection& conn, std::string_view scope_name, int64_t value);

// The SHA-256 over the sorted, unique members of the account projection,
// each as its big-endian 64-bit length and its bytes.
std::string account_projection_fingerprint();

struct ProviderPullScope {
  std::string account_key;
  std::string prefix;
};
// "pull/v1/" + scope, or "pull/v2/account/" + the projection fingerprint.
Result<ProviderPullScope> provider_pull_scope(std::string_view account_key, std::string_view scope);

Status migrate_provider_publication_cursors(db::Connection& conn);
// Stores the trimmed cursor, or clears it when it is blank or absent; an
// account cursor also removes the account's cursors of older projections.
Status save_provider_delta_cursor(db::Connection& conn, std::string_view account_key,
                                  std::string_view scope, std::optional<std::string_view> cursor,
                                  int64_t now);
Result<std::optional<std::string>> load_provider_delta_cursor(db::Connection& conn,
                                                              std::string_view account_key,
                                                              std::string_view scope);

}  // namespace bq::sync::local_state
