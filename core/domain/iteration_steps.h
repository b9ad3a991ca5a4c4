// Selection steps that the AI, translation, restore and sync bookkeeping
// features apply to their lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bq::domain {

inline constexpr size_t kResearchTextChars = 240;

struct EvidencePatternCandidate {
  std::string pattern;
  std::string implication;
  std::vector<std::string> evidence_ids;
};

struct ReportedEvidencePattern {
  size_t candidate_index = 0;
  std::string pattern;
  std::string implication;
  size_t support_count = 0;
  size_t verified_support_count = 0;
};

std::vector<ReportedEvidencePattern> evidence_patterns(
    const std::vector<EvidencePatternCandidate>& candidates, const std::set<std::string>& known,
    const std::set<std::string>& verified);

// The non-blank JSON texts in order, trimmed and cut to 240 characters; a
// value that is an array is walked as one more list.
std::vector<std::string> research_texts(const std::vector<nlohmann::json>& values, size_t limit);

// Requested indexes (ascending) that did not come back, as decimal texts.
std::vector<std::string> missing_translation_blocks(const std::vector<uint32_t>& requested,
                                                    const std::set<uint32_t>& returned);

struct CompactionMessage {
  std::string message_uuid;
  std::string role;
  std::string content;
  int64_t sort_order = 0;
};

// Only "user" and "assistant" messages with content, trimmed. `Message` has
// message_uuid, role, content and sort_order.
template <class Message>
std::vector<CompactionMessage> compaction_messages(const std::vector<Message>& messages);

// "\"name\"" with embedded quotes doubled.
std::string quote_sql_identifier(std::string_view name);

// The upsert assignments of a restore merge: the newer row wins.
std::vector<std::string> restore_merge_assignments(std::string_view key_column,
                                                   const std::vector<std::string>& columns);

// The expression reading column k of a parked row.
std::string parked_row_column_expression(size_t column_index);

// Keys present in only one map or holding different values.
template <class V>
std::vector<std::string> changed_map_keys(const std::map<std::string, V>& before,
                                          const std::map<std::string, V>& after);

}  // namespace bq::domain

#include "core/utils/text.h"

namespace bq::domain {

template <class Message>
std::vector<CompactionMessage> compaction_messages(const std::vector<Message>& messages) {
  std::vector<CompactionMessage> out;
  for (const Message& m : messages) {
    if ((m.role != "user" && m.role != "assistant") || is_blank(m.content)) continue;
    out.push_back(
        {m.message_uuid, m.role, std::string(trim_unicode_whitespace(m.content)), m.sort_order});
  }
  return out;
}

template <class V>
std::vector<std::string> changed_map_keys(const std::map<std::string, V>& before,
                                          const std::map<std::string, V>& after) {
  std::vector<std::string> out;
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      out.push_back((b++)->first);
    } else if (b == before.end() || a->first < b->first) {
      out.push_back((a++)->first);
    } else {
      if (!(b->second == a->second)) out.push_back(a->first);
      ++a;
      ++b;
    }
  }
  return out;
}

}  // namespace bq::domain
