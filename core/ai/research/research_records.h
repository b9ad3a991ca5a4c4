// The records of book research: the book and the read-only text provider
// the tools read it through, the passages and evidence of one run, its
// progress reports and its outcome with the sources an answer cites.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/context_segments.h"
#include "core/domain/command_inputs.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::ai::research {

struct ResearchBook {
  std::string uuid;
  std::string title;
  std::optional<std::string> author;
};

// One indexed chunk of a book.
struct PassageRef {
  std::string book_uuid;
  std::string chunk_id;
};

// Text of one chunk together with where it sits in the book. section_index and chunk_index give
// book order: build_research_sources uses them, in that order, as the last tie-break between
// candidates.
struct ResearchPassage {
  std::string book_uuid;
  std::string chunk_id;
  std::string chapter_label;
  std::string text;
  std::optional<std::string> href;
  // Decides whether two passages are the same place: build_research_sources compares it trimmed
  // and cites one passage per locator. A blank value counts there as no locator, so it excludes
  // nothing.
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  float score = 0;
};

// Carries the same placement fields as ResearchPassage but no text and no score, so an outline
// page shows where chunks are without the book's words.
struct OutlineEntry {
  std::string book_uuid;
  std::string chunk_id;
  std::string chapter_label;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
};

struct OutlinePage {
  std::vector<OutlineEntry> entries;
  // Has the type of the cursor parameter of read_book_outline, so the value of one page can be
  // passed on unchanged to ask for the next.
  std::optional<std::string> next_cursor;
};

struct SearchHit {
  ResearchPassage passage;
  std::string snippet;
  std::vector<std::string> matched_terms;
};

struct PassageWindow {
  std::vector<ResearchPassage> passages;
  // Starts as false, so a provider that cuts the window short has to set it itself.
  bool truncated = false;
};

// An index that cannot be used is a value here and not an error of the Result around it, so a
// caller has to test both. The state starts as kEmpty: a status that was never filled in cannot
// pass for a ready index.
struct BookIndexStatus {
  enum class State { kReady, kEmpty, kUnavailable };
  State state = State::kEmpty;
  std::string reason;
};

// The book's text as the research tools may read it; every operation only
// reads. Errors carry the index side's text.
class BookTextProvider {
 public:
  virtual ~BookTextProvider() = default;
  virtual Result<BookIndexStatus> book_index_status(std::string_view book_uuid) = 0;
  virtual Result<OutlinePage> read_book_outline(std::string_view book_uuid,
                                                const std::optional<std::string>& cursor,
                                                uint32_t limit) = 0;
  virtual Result<std::vector<SearchHit>> search_book_text(std::string_view book_uuid,
                                                          std::string_view query,
                                                          uint32_t limit) = 0;
  virtual Result<PassageWindow> read_book_passage_window(const PassageRef& ref, uint32_t before,
                                                         uint32_t after, uint32_t max_chars) = 0;
};

// What the research reads of the answer request.
struct ResearchTurn {
  std::string role;
  std::string content;
};
struct ResearchRequest {
  std::optional<std::string> locale;
  std::optional<domain::ReadingPromptPreset> prompt_preset;
  // The request's spoiler policy is "avoid".
  bool avoid_spoilers = false;
  std::string user_prompt;
  std::vector<AskBookContextSegment> selected_segments;
  std::vector<AskBookContextSegment> context_segments;
  // The conversation's messages, oldest first.
  std::vector<ResearchTurn> conversation;
  std::optional<std::string> memory_summary;
};

// The preset the research prompts use: the request's, else spoiler-free when
// spoilers are to be avoided, else humanities.
domain::ReadingPromptPreset effective_reading_preset(const ResearchRequest& request);

// Each value needs an item in the table below as well; the two lists are kept in step by hand.
enum class ResearchPhase {
  kPreparing,
  kReadingOutline,
  kSearchingText,
  kReadingPassage,
  kFinalizing,
  kContextFallback,
  kFinalStreaming,
  kCompleted,
  kStopped,
  kFailed
};
BQ_JSON_ENUM(ResearchPhase, "ResearchPhase",
             item(ResearchPhase::kPreparing, "preparing", "Preparing"),
             item(ResearchPhase::kReadingOutline, "reading_outline", "ReadingOutline"),
             item(ResearchPhase::kSearchingText, "searching_text", "SearchingText"),
             item(ResearchPhase::kReadingPassage, "reading_passage", "ReadingPassage"),
             item(ResearchPhase::kFinalizing, "finalizing", "Finalizing"),
             item(ResearchPhase::kContextFallback, "context_fallback", "ContextFallback"),
             item(ResearchPhase::kFinalStreaming, "final_streaming", "FinalStreaming"),
             item(ResearchPhase::kCompleted, "completed", "Completed"),
             item(ResearchPhase::kStopped, "stopped", "Stopped"),
             item(ResearchPhase::kFailed, "failed", "Failed"))

enum class ResearchFallbackReason {
  kThreadBookMissing,
  kBookUnavailable,
  kIndexUnavailable,
  // ResearchStatus has no matching value, so an empty index ends with the status kNoEvidence, and
  // this reason tells it from a search that found nothing.
  kIndexEmpty,
  kNoEvidence
};
BQ_JSON_ENUM(ResearchFallbackReason, "ResearchFallbackReason",
             item(ResearchFallbackReason::kThreadBookMissing, "thread_book_missing",
                  "ThreadBookMissing"),
             item(ResearchFallbackReason::kBookUnavailable, "book_unavailable", "BookUnavailable"),
             item(ResearchFallbackReason::kIndexUnavailable, "index_unavailable",
                  "IndexUnavailable"),
             item(ResearchFallbackReason::kIndexEmpty, "index_empty", "IndexEmpty"),
             item(ResearchFallbackReason::kNoEvidence, "no_evidence", "NoEvidence"))

enum class ResearchStatus {
  kCompleted,
  kPartialBudgetExhausted,
  kIndexUnavailable,
  kNoEvidence,
  kStopped,
  kFailed
};
// The status is part of StoredResearch, so these strings end up in stored answers. Changing one
// would leave answers stored earlier with a word the table no longer knows.
BQ_JSON_ENUM(ResearchStatus, "ResearchStatus",
             item(ResearchStatus::kCompleted, "completed", "Completed"),
             item(ResearchStatus::kPartialBudgetExhausted, "partial_budget_exhausted",
                  "PartialBudgetExhausted"),
             item(ResearchStatus::kIndexUnavailable, "index_unavailable", "IndexUnavailable"),
             item(ResearchStatus::kNoEvidence, "no_evidence", "NoEvidence"),
             item(ResearchStatus::kStopped, "stopped", "Stopped"),
             item(ResearchStatus::kFailed, "failed", "Failed"))

std::string_view research_phase_message_key(ResearchPhase phase);

// Handed to the sink by const reference, so a sink that wants to keep a report copies it, as the
// tests do with push_back.
struct ResearchProgress {
  std::string message_key;
  uint32_t round = 0;
  uint32_t tool_call_count = 0;
  uint32_t evidence_count = 0;
  bool answer_mode = true;
  bool can_stop = true;
  std::optional<ResearchFallbackReason> fallback_reason;
  ResearchPhase phase = ResearchPhase::kPreparing;
};

// One citation. build_research_sources numbers them S1, S2 and so on in the order kept, without
// gaps.
struct ResearchSource {
  std::string source_id;
  std::optional<std::string> chapter_label;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  // build_research_sources writes the locator_json text here as well, and repeats href,
  // section_index and chunk_index in the fallback fields below.
  std::optional<std::string> navigation_target;
  std::optional<std::string> fallback_href;
  uint32_t fallback_section_index = 0;
  uint32_t fallback_chunk_index = 0;
  std::string quote;
  // SHA-256 of quote in hex, so the two must change together. Equal hashes are how repeated quotes
  // are dropped.
  std::string content_hash;
};
// null_when_absent stands on the five optional members; a new optional one takes the same mark to
// be written like them.
BQ_JSON_RECORD(ResearchSource, "ResearchSource", field("source_id", &ResearchSource::source_id),
               field("chapter_label", &ResearchSource::chapter_label, null_when_absent),
               field("section_index", &ResearchSource::section_index),
               field("chunk_index", &ResearchSource::chunk_index),
               field("href", &ResearchSource::href, null_when_absent),
               field("locator_json", &ResearchSource::locator_json, null_when_absent),
               field("navigation_target", &ResearchSource::navigation_target, null_when_absent),
               field("fallback_href", &ResearchSource::fallback_href, null_when_absent),
               field("fallback_section_index", &ResearchSource::fallback_section_index),
               field("fallback_chunk_index", &ResearchSource::fallback_chunk_index),
               field("quote", &ResearchSource::quote),
               field("content_hash", &ResearchSource::content_hash))

struct ResearchOutcome {
  std::vector<ResearchSource> sources;
  std::vector<std::string> limitations;
  // Includes calls that were answered with an error, such as a read of an unknown passage id, and
  // the finishing call. Calls turned away for the budget are left out: fifteen searches in one
  // round, ten of them run, plus the finish give 11.
  uint32_t tool_call_count = 0;
  // Counts the replies asked of the model, a retry after an unusable reply included.
  uint32_t research_round_count = 0;
  // Starts as nothing found, so a run has to set kCompleted itself.
  ResearchStatus status = ResearchStatus::kNoEvidence;
  std::optional<ResearchFallbackReason> fallback_reason;
  // The research brief JSON handed to the answer prompt only.
  std::optional<std::string> brief;
};

// The part of a stored answer: {"status","tool_call_count",
// "research_round_count","sources","limitations"}.
struct StoredResearch {
  // Holds the same facts as ResearchOutcome without fallback_reason and brief, which therefore
  // cannot be read back from a stored answer.
  ResearchStatus status = ResearchStatus::kNoEvidence;
  uint32_t tool_call_count = 0;
  uint32_t research_round_count = 0;
  std::vector<ResearchSource> sources;
  std::vector<std::string> limitations;
};
BQ_JSON_RECORD(StoredResearch, "StoredResearch", field("status", &StoredResearch::status),
               field("tool_call_count", &StoredResearch::tool_call_count),
               field("research_round_count", &StoredResearch::research_round_count),
               field("sources", &StoredResearch::sources),
               field("limitations", &StoredResearch::limitations))

using ResearchProgressSink = std::function<void(const ResearchProgress&)>;
// Answers true once a stop of the generation was requested.
using ResearchStopCheck = std::function<bool()>;

}  // namespace bq::ai::research
