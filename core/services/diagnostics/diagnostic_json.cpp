/*
 * Turns database rows into records fit for export, one column at a time: the column's type and
 * original name pick the rule. Stored JSON goes through an allow-list filter, which drops the keys
 * it does not know. The filter and the recovery summary call each other for nested objects and
 * pass a depth along, which bounds the recursion. Ordinary text columns are not filtered by name,
 * only shortened, so a newly sampled text column has to be checked against these rules first.
 */
#include "core/services/diagnostics/diagnostic_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>
#include <string_view>

#include "core/json/record.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::diagnostics {

namespace {

constexpr size_t kTextChars = 256;
// A string inside stored JSON that is longer than this is dropped whole, whereas an ordinary text
// column is cut.
constexpr size_t kAllowedStringBytes = 128;
constexpr size_t kRecoveryFailuresKept = 500;

constexpr std::string_view kNestedKeys[] = {"upload", "integrity", "next_action", "provider_error"};
// Kept when the value is a boolean, a number or a short plain code.
constexpr std::string_view kScalarKeys[] = {"applied",
                                            "attempted",
                                            "book_uuid",
                                            "check",
                                            "completed_at",
                                            "completion",
                                            "deferred_reason",
                                            "downloaded",
                                            "error_class",
                                            "failed",
                                            "full_inventory",
                                            "global_remote_check_completed",
                                            "http_status",
                                            "in_progress",
                                            "kind",
                                            "next_retry_at",
                                            "next_settle_at",
                                            "object_kind",
                                            "operation",
                                            "outcome_unknown",
                                            "phase",
                                            "provider",
                                            "provider_code",
                                            "reason",
                                            "requires_user_action",
                                            "retry_after",
                                            "retry_scope",
                                            "retryable",
                                            "run_id",
                                            "source",
                                            "started_at",
                                            "status",
                                            "terminal_repair",
                                            "uploaded",
                                            "user_error_code"};

bool contains(std::span<const std::string_view> keys, std::string_view key) {
  return !key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Spaces, slashes, dots and colons are refused, which keeps out paths and sentences. The empty
// string passes, because all_of holds for an empty range, so {"reason": ""} is kept.
bool is_plain_code(const std::string& text) {
  return text.size() <= kAllowedStringBytes && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

bool is_hex_digest(const nlohmann::json& value) {
  // The type test has to come first: get_ref throws when the value is no string.
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Matching by suffix admits new counters without a list entry. The caller takes only numbers and
// booleans under such keys, so "file_count": "3" is dropped.
bool is_count_key(std::string_view key) {
  return key.ends_with("_count") || key.ends_with("_bytes") || key.ends_with("_ms");
}

std::string_view text_view(const db::Statement& row, int index) {
  auto view = row.text_view(index);
  return view ? *view : std::string_view();
}

// Nesting past this depth is dropped, so that a hostile stored document
// cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Declared ahead because the two functions call each other.
nlohmann::json filter_at(const nlohmann::json& value, int depth);
nlohmann::json summarize_at(const nlohmann::json& object, int depth);

// The failure class of a row's stored last_error, for the export in place of
// the text (which can hold paths and names). The errors of this version
// carry their class as a record, never in their text; rows that earlier
// versions wrote name theirs after a marker, read here once as the row is
// exported: "cloud_local_preflight=<class>" (the class lower-cased, with or
// without its underscores), "v3_repair_unrecoverable_...", or
// "cloud_error_class=<class>". Any other text is a deferral.
std::string class_of_stored_failure_text(std::string_view text) {
  // One search now finds a marker in any letter case, provided that the markers and class lists
  // below stay in lower case.
  const std::string lowered = ascii_lower(text);
  static constexpr std::string_view kPreflight = "cloud_local_preflight=";
  static constexpr std::array<std::string_view, 7> kPreflightClasses = {
      "oauth_scope_missing",
      "network_unavailable",
      "credential_unavailable",
      "network_policy_restricted",
      "private_staging_unavailable",
      "local_network_permission_required",
      "credential_temporarily_unavailable"};
  // Reads up to the first character that cannot belong to a class: "credentialunavailable." gives
  // the token without its full stop. The view points into `lowered`, so it must not outlive this
  // function; the results are copied from the constant lists instead.
  const auto token_after = [&](size_t at) {
    const auto is_class_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    size_t end = at;
    while (end < lowered.size() && is_class_char(lowered[end])) ++end;
    return std::string_view(lowered).substr(at, end - at);
  };
  // Only the first occurrence of the marker is read. A token that is not in the list does not end
  // the search; the later markers still get their turn.
  if (const size_t at = lowered.find(kPreflight); at != std::string::npos) {
    const std::string_view token = token_after(at + kPreflight.size());
    for (std::string_view c : kPreflightClasses) {
      // Matches names written without underscores: "NetworkUnavailable" was lower-cased to
      // "networkunavailable", which equals "network_unavailable" stripped. The form with
      // underscores is returned either way.
      std::string bare;
      for (char ch : c) {
        if (ch != '_') bare += ch;
      }
      if (token == c || token == bare) return std::string(c);
    }
  }
  if (lowered.find("v3_repair_unrecoverable_") != std::string::npos) {
    return "remote_data_unrecoverable";
  }
  static constexpr std::string_view kClassMarker = "cloud_error_class=";
  static constexpr std::array<std::string_view, 5> kMarkedClasses = {
      "authentication_failed", "permission_denied", "request_limited", "storage_full",
      "temporarily_unavailable"};
  if (const size_t at = lowered.find(kClassMarker); at != std::string::npos) {
    const std::string_view token = token_after(at + kClassMarker.size());
    // The whole token must equal a listed class, so "storage_full_x" ends as a deferral. Stored
    // words are never passed on, only constants from this function.
    for (std::string_view c : kMarkedClasses) {
      if (token == c) return std::string(c);
    }
  }
  return "sync_deferred";
}

}  // namespace

nlohmann::json filter_diagnostic_json(const nlohmann::json& value) { return filter_at(value, 0); }

namespace {

nlohmann::json filter_at(const nlohmann::json& value, int depth) {
  nlohmann::json out = nlohmann::json::object();
  // The outermost object has depth 0, so objects at depths 0 to 64 are filtered and one at 65
  // becomes {}.
  if (!value.is_object() || depth > kMaxDepth) return out;
  for (const auto& [key, item] : value.items()) {
    // The first branch that matches the key settles the matter: {"integrity": 1} is dropped here,
    // since its value is no object, and no later rule sees it.
    if (contains(kNestedKeys, key)) {
      if (item.is_object()) out[key] = filter_at(item, depth + 1);
    } else if (key == "reference_hash") {
      if (is_hex_digest(item)) out[key] = item;
    } else if (key == "recovery_failure") {
      if (item.is_object()) out[key] = summarize_at(item, depth + 1);
    } else if (key == "additional_recovery_failures") {
      if (!item.is_array()) continue;
      nlohmann::json summaries = nlohmann::json::array();
      // Bounds the elements looked at; one that is no object uses up its place and is not made up
      // for by a later one.
      const size_t n = std::min(item.size(), kRecoveryFailuresKept);
      for (size_t i = 0; i < n; ++i) {
        if (item[i].is_object()) summaries.push_back(summarize_at(item[i], depth + 1));
      }
      out[key] = std::move(summaries);
    } else if (contains(kScalarKeys, key)) {
      if (item.is_boolean() || item.is_number() ||
          (item.is_string() && is_plain_code(item.get_ref<const std::string&>()))) {
        out[key] = item;
      }
    } else if (is_count_key(key) && (item.is_boolean() || item.is_number())) {
      out[key] = item;
    }
  }
  return out;
}

// The filter drops target_reference, as it is not on the allow-list, and the digest is added
// afterwards. It therefore replaces a reference_hash that the object already had. The caller has
// already raised the depth, so it is passed on unchanged.
nlohmann::json summarize_at(const nlohmann::json& object, int depth) {
  nlohmann::json out = filter_at(object, depth);
  if (object.is_object()) {
    auto reference = object.find("target_reference");
    if (reference != object.end() && reference->is_string()) {
      out["reference_hash"] = sha256_hex(reference->get_ref<const std::string&>());
    }
  }
  return out;
}

}  // namespace

// Sorts the output names first and then reads the columns in that order, because ordered_json
// keeps the order of insertion. Entry i of `columns` must name column i of the row. A failed
// number read ends the whole row with its error.
Result<nlohmann::ordered_json> diagnostic_row_to_json(const db::Statement& row,
                                                      const std::vector<std::string>& columns) {
  struct Named {
    std::string key;
    int index;
  };
  std::vector<Named> named;
  named.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    std::string key = columns[i];
    // Shortened before the sort, so that details_json takes its place as "details".
    if (key.ends_with("_json")) key.resize(key.size() - 5);
    named.push_back({std::move(key), static_cast<int>(i)});
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const Named& a, const Named& b) { return a.key < b.key; });

  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const Named& column : named) {
    const int i = column.index;
    const std::string& name = columns[static_cast<size_t>(i)];
    // Starts as null and stays so for NULL, blobs and infinite or NaN reals, which JSON cannot
    // express; the key still appears in the record.
    nlohmann::ordered_json value;
    switch (row.column_type(i)) {
      case db::ColumnType::kNull:
      case db::ColumnType::kBlob:
        break;
      case db::ColumnType::kInteger:
        value = BQ_TRY(row.integer(i));
        break;
      case db::ColumnType::kReal: {
        const double real = BQ_TRY(row.real(i));
        if (std::isfinite(real)) value = real;
        break;
      }
      case db::ColumnType::kText: {
        // Invalid UTF-8 is repaired first, since nlohmann's dump throws on it by default. The
        // account digest is thus taken from the repaired text.
        const std::string text = utf8_lossy(text_view(row, i));
        if (name == "account_key") {
          value = sha256_hex(text).substr(0, 16);
        } else if (name.ends_with("_json")) {
          auto parsed = json::parse(text);
          if (parsed) {
            value = nlohmann::ordered_json(filter_diagnostic_json(*parsed));
          } else {
            value = nlohmann::ordered_json{{"diagnostic_parse_error", true}};
          }
        } else if (name == "last_error") {
          value = class_of_stored_failure_text(text);
        } else {
          value = std::string(utf8_prefix(text, kTextChars));
        }
        break;
      }
    }
    record[column.key] = std::move(value);
  }
  return record;
}

}  // namespace bq::diagnostics
