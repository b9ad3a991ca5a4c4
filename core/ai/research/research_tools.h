// The executor of the research tools: one model tool call against the
// state of the current run. The model sees only opaque passage ids of this
// run, never the index's chunk ids, so it can read and cite only what the
// run has shown it; passages that search or read returned become evidence
// candidates (at most 16). Nothing here writes to the library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/research/research_records.h"
#include "core/ai/tool_schema.h"

namespace bq::ai::research {

inline constexpr size_t kMaxEvidenceCandidates = 16;

struct EvidenceCandidate {
  std::string passage_id;
  ResearchPassage passage;
  std::string content;
  float score = 0;
  bool read = false;
};

struct ResearchFinding {
  std::string evidence_pattern;
  std::string answer_implication;
  std::vector<std::string> passage_ids;
};

// One run's state; the orchestrator owns it and hands it to each call.
struct BookResearchScope {
  BookResearchScope(ResearchBook book_in, BookTextProvider& provider_in)
      : book(std::move(book_in)), provider(&provider_in) {}

  std::vector<EvidenceCandidate> candidates;
  std::vector<std::string> selected_passage_ids;
  std::vector<ResearchFinding> findings;
  std::vector<std::string> limitations;
  ResearchBook book;
  BookTextProvider* provider;
  std::map<std::string, PassageRef> passage_registry;
  std::map<std::string, std::string> chunk_keys;
  std::map<std::string, std::string> aliases;
  std::map<std::string, Json> search_cache;
  bool finished = false;
};

enum class BookResearchToolKind {
  kUnknown,
  kGetOutline,
  kSearchText,
  kReadPassage,
  kFinishResearch
};
BookResearchToolKind research_tool_kind(std::string_view name);

struct ToolCallError {
  std::string code;
  std::string message;
};

// The result of one call: the tool's output, or an error code and message.
struct BookResearchToolOutcome {
  std::string call_id;
  std::string name;
  std::optional<Json> output;
  std::optional<ToolCallError> error;
  BookResearchToolKind kind = BookResearchToolKind::kUnknown;

  bool failed() const { return error.has_value(); }
};

// Never fails as a whole: every failure is an outcome with an error code.
BookResearchToolOutcome execute_book_research_tool(BookResearchScope& scope,
                                                   const AiToolCall& call);
// A refused call.
BookResearchToolOutcome failed_tool_call_result(const AiToolCall& call, std::string code,
                                                std::string message);

std::string research_passage_id(BookResearchScope& scope, const PassageRef& ref);
void add_evidence_candidate(BookResearchScope& scope, EvidenceCandidate candidate);
// White space collapsed and trimmed; over `max_chars` scalar values it is
// cut there and "…" appended.
std::string compact_evidence_quote(std::string_view text, size_t max_chars);
// Whether a cited id names a candidate (its alias resolved).
bool research_passage_is_valid(const BookResearchScope& scope, const std::string& id);
std::string canonical_passage_id(const BookResearchScope& scope, const std::string& id);

}  // namespace bq::ai::research
