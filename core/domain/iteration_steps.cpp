#include "core/domain/iteration_steps.h"

#include <fmt/format.h>

namespace bq::domain {

std::vector<ReportedEvidencePattern> evidence_patterns(
    const std::vector<EvidencePatternCandidate>& candidates, const std::set<std::string>& known,
    const std::set<std::string>& verified) {
  std::vector<ReportedEvidencePattern> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::set<std::string> kept;
    for (const auto& id : candidates[i].evidence_ids) {
      if (known.count(id)) kept.insert(id);
    }
    if (kept.empty()) continue;
    size_t verified_count = 0;
    for (const auto& id : kept) verified_count += verified.count(id);
    out.push_back({i, std::string(utf8_prefix(candidates[i].pattern, kResearchTextChars)),
                   std::string(utf8_prefix(candidates[i].implication, kResearchTextChars)),
                   kept.size(), verified_count});
  }
  return out;
}

namespace {
void collect_texts(const nlohmann::json& value, size_t limit, std::vector<std::string>& out,
                   int depth) {
  if (out.size() >= limit) return;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!is_blank(text)) {
      out.emplace_back(utf8_prefix(trim_unicode_whitespace(text), kResearchTextChars));
    }
  } else if (value.is_array() && depth == 0) {
    for (const auto& v : value) collect_texts(v, limit, out, depth + 1);
  }
}
}  // namespace

std::vector<std::string> research_texts(const std::vector<nlohmann::json>& values, size_t limit) {
  std::vector<std::string> out;
  for (const auto& v : values) collect_texts(v, limit, out, 0);
  return out;
}

std::vector<std::string> missing_translation_blocks(const std::vector<uint32_t>& requested,
                                                    const std::set<uint32_t>& returned) {
  std::vector<std::string> out;
  for (uint32_t index : requested) {
    if (!returned.count(index)) out.push_back(fmt::format("{}", index));
  }
  return out;
}

std::string quote_sql_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> restore_merge_assignments(std::string_view key_column,
                                                   const std::vector<std::string>& columns) {
  const std::string updated = quote_sql_identifier("updated_at");
  std::vector<std::string> out;
  for (const auto& column : columns) {
    if (column == key_column) continue;
    const std::string c = quote_sql_identifier(column);
    if (column == "updated_at") {
      out.push_back(fmt::format("{} = MAX({}, excluded.{})", c, c, c));
    } else {
      out.push_back(fmt::format("{} = CASE WHEN excluded.{} >= {} THEN excluded.{} ELSE {} END", c,
                                updated, updated, c, c));
    }
  }
  return out;
}

std::string parked_row_column_expression(size_t column_index) {
  return fmt::format("json_extract(parked.row_json, '$[{}]')", column_index + 3);
}

}  // namespace bq::domain
