/*
 * Fits an ask-book conversation into a model's token budget. Context segments are fitted first,
 * from what the fixed prompt leaves over; the remainder goes to memory and history. Messages are
 * paired into turns, turns covered by a valid memory are left out, and the oldest of the others
 * can be summarised by the fast model into a new memory when they don't fit. The newest turns
 * follow as messages, and the finished request is measured once more and trimmed.
 */
#include "core/ai/generation/conversation_compaction.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>

#include "core/ai/clients/dispatch.h"
#include "core/ai/context_budget.h"
#include "core/ai/generation/answer_prompt.h"
#include "core/ai/task_utils.h"
#include "core/utils/markup_escape.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::ai {
namespace {

// A segment costs its text plus 28 tokens. With the floor at 47 a segment is tried from 48 tokens
// up, which leaves at least 20 for its text.
constexpr uint64_t kSegmentOverhead = 28;
constexpr uint64_t kSegmentFloor = 47;
constexpr uint64_t kCompactionTurnBudget = 12000;
constexpr uint64_t kSummaryLimit = 1200;

uint64_t add_sat(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}
uint64_t sub_sat(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

uint64_t ceil_quarter(uint64_t n) { return n / 4 + (n % 4 != 0 ? 1 : 0); }
// Has to follow the same formula as estimate_text_tokens, as the fitting below measures a whole
// text by one and its slices by the other.
uint64_t estimate_counts(uint64_t ascii, uint64_t other) {
  return add_sat(add_sat(ceil_quarter(ascii), ceil_quarter(other * 5)), 4);
}

// The characters of a text: byte offsets of each start (plus the end) and
// running counts of ASCII characters, so any slice is estimated at once.
struct CharTable {
  std::vector<size_t> offsets;
  std::vector<uint64_t> ascii_before;

  // For "aé b" the offsets are 0, 1, 3, 4, 5 and the running counts 0, 1, 1, 2, 3, so counts(1, 3)
  // gives one ASCII character and one other.
  explicit CharTable(std::string_view text) {
    size_t pos = 0;
    uint64_t ascii = 0;
    while (pos < text.size()) {
      offsets.push_back(pos);
      ascii_before.push_back(ascii);
      const Utf8Unit unit = decode_utf8_at(text, pos);
      if (unit.length == 1 && static_cast<unsigned char>(text[pos]) < 0x80) ++ascii;
      pos += std::max<size_t>(unit.length, 1);
    }
    offsets.push_back(text.size());
    ascii_before.push_back(ascii);
  }
  size_t size() const { return offsets.size() - 1; }
  // ASCII and other characters of [from, to).
  std::pair<uint64_t, uint64_t> counts(size_t from, size_t to) const {
    const uint64_t ascii = ascii_before[to] - ascii_before[from];
    return {ascii, (to - from) - ascii};
  }
};

// Role compared exactly.
bool has_role(const AskBookConversationMessage& m, std::string_view role) { return m.role == role; }

// Two segments are the same when their trimmed text, book, href and range agree; the kind isn't
// compared, and an absent field equals an empty one. The zero bytes keep neighbouring fields from
// running together.
std::string segment_key(const AskBookContextSegment& s) {
  std::string key(trim_unicode_whitespace(s.text));
  for (const std::optional<std::string>* part : {&s.book_uuid, &s.href, &s.cfi_range}) {
    key += '\0';
    if (*part) key += **part;
  }
  return key;
}

struct SplitPlan {
  uint64_t reserve = 0;
  size_t split = 0;
};

// Walks the uncovered turns from the newest back while their costs stay
// within `room`; at least the newest turn is kept.
size_t newest_run_start(const std::vector<ConversationTurn>& turns, uint64_t room) {
  // With costs 50, 30 and 40 and room 80, the sums 40 and 70 fit but 120 doesn't, so 1 is
  // returned. The walk stops at the first turn that doesn't fit, so the kept run has no gaps.
  uint64_t sum = 0;
  size_t start = turns.size();
  for (size_t i = turns.size(); i-- > 0;) {
    const uint64_t next = add_sat(sum, conversation_turn_cost(turns[i]));
    if (next > room) break;
    sum = next;
    start = i;
  }
  // `turns` must not be empty, or size() - 1 would wrap; both callers check first.
  if (start == turns.size()) start = turns.size() - 1;
  return start;
}

SplitPlan plan_split(const std::vector<ConversationTurn>& uncovered, uint64_t history_budget,
                     bool valid_memory) {
  SplitPlan plan;
  // At most a third, so the subtraction below can't wrap. A history budget of 3000 reserves 1000
  // and leaves 2000 for turns; 6000 reserves the cap of 1400 and leaves 4600.
  const uint64_t memory_reserve = std::min<uint64_t>(history_budget / 3, 1400);
  if (uncovered.empty()) {
    plan.reserve = valid_memory ? memory_reserve : 0;
    return plan;
  }
  uint64_t total = 0;
  for (const ConversationTurn& turn : uncovered)
    total = add_sat(total, conversation_turn_cost(turn));
  uint64_t room = history_budget;
  // Room is kept for a memory that exists or for the summary that overflowing turns call for.
  // Otherwise all the turns fit and split comes out as 0.
  if (valid_memory || total > history_budget) {
    plan.reserve = memory_reserve;
    room = history_budget - plan.reserve;
  }
  plan.split = newest_run_start(uncovered, room);
  return plan;
}

std::vector<clients::LlmMessage> turn_messages(const std::vector<ConversationTurn>& turns,
                                               size_t from) {
  std::vector<clients::LlmMessage> out;
  out.reserve((turns.size() - std::min(from, turns.size())) * 2);
  for (size_t i = from; i < turns.size(); ++i) {
    out.push_back({"user", turns[i].user_content, {}, std::nullopt, std::nullopt});
    out.push_back({"assistant", turns[i].assistant_content, {}, std::nullopt, std::nullopt});
  }
  return out;
}

}  // namespace

// The error text is lower-cased first, so phrases added here must be lower case to match.
bool is_context_length_error(const Error& error) {
  static constexpr std::array<std::string_view, 11> kPhrases = {
      "context_length_exceeded", "context length",     "context window",
      "maximum context",         "max context",        "prompt is too long",
      "request too large",       "too many tokens",    "input token limit",
      "input tokens exceed",     "token count exceeds"};
  const std::string text = ascii_lower(error.display());
  return std::any_of(kPhrases.begin(), kPhrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

// Empty content is handled apart because the text estimate would add 4 for it. "Why?" costs 1 + 4
// + 6 = 11.
uint64_t llm_message_cost(std::string_view content) {
  return content.empty() ? 6 : add_sat(estimate_text_tokens(content), 6);
}

uint64_t llm_messages_cost(const std::vector<clients::LlmMessage>& messages) {
  uint64_t sum = 0;
  for (const auto& m : messages) sum = add_sat(sum, llm_message_cost(m.content));
  return sum;
}

// The 12 is twice the 6 per message, so a turn costs the same here as its two messages do in
// llm_messages_cost.
uint64_t conversation_turn_cost(const ConversationTurn& turn) {
  uint64_t cost = 12;
  if (!turn.user_content.empty()) cost = add_sat(cost, estimate_text_tokens(turn.user_content));
  if (!turn.assistant_content.empty()) {
    cost = add_sat(cost, estimate_text_tokens(turn.assistant_content));
  }
  return cost;
}

// A text over the limit keeps its head and tail, about two to one, around an ellipsis. With 100
// ASCII characters and a limit of 10, 14 are kept, 9 from the start and 5 from the end: 16 ASCII
// characters with the line breaks cost 4, the ellipsis 2, plus 4. Cuts fall on character starts,
// so UTF-8 sequences stay whole.
std::string fit_text_to_token_budget(std::string_view text, uint64_t limit) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (limit == 0 || trimmed.empty()) return {};
  if (estimate_text_tokens(trimmed) <= limit) return std::string(trimmed);
  const CharTable chars(trimmed);
  const size_t n = chars.size();
  // "\n…\n": two ASCII characters and one other.
  const auto head_tail_fits = [&](size_t m) {
    const size_t head = 2 * m / 3;
    const size_t tail = m - head;
    auto [a1, o1] = chars.counts(0, head);
    auto [a2, o2] = chars.counts(n - tail, n);
    return estimate_counts(a1 + a2 + 2, o1 + o2 + 1) <= limit;
  };
  size_t best = 0;
  // Binary search works because a larger m never shrinks the head or the tail, so the cost never
  // falls. As lo starts at 1, hi can reach 0 but not wrap.
  for (size_t lo = 1, hi = n; lo <= hi;) {
    const size_t mid = lo + (hi - lo) / 2;
    if (head_tail_fits(mid)) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (best > 0) {
    const size_t head = 2 * best / 3;
    const size_t tail = best - head;
    std::string out(trimmed.substr(0, chars.offsets[head]));
    out += "\n\u2026\n";
    out += trimmed.substr(chars.offsets[n - tail]);
    return out;
  }
  // Reached at very small limits, where the ellipsis costs too much: at 5 tokens four ASCII
  // characters fit, and at 4 or less nothing does, which gives an empty text.
  size_t prefix = 0;
  for (size_t lo = 1, hi = n; lo <= hi;) {
    const size_t mid = lo + (hi - lo) / 2;
    auto [a, o] = chars.counts(0, mid);
    if (estimate_counts(a, o) <= limit) {
      prefix = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return std::string(trimmed.substr(0, chars.offsets[prefix]));
}

std::vector<ConversationTurn> pair_conversation_turns(
    const std::vector<AskBookConversationMessage>& messages) {
  std::vector<ConversationTurn> turns;
  std::optional<ConversationTurn> pending;
  for (const AskBookConversationMessage& m : messages) {
    if (is_blank(m.content)) continue;
    const std::string_view content = trim_unicode_whitespace(m.content);
    if (has_role(m, "user")) {
      // User messages in a row join into one turn, which takes the UUID and sort order of the last
      // of them.
      if (!pending) {
        pending.emplace();
        pending->user_content = std::string(content);
      } else {
        pending->user_content += "\n\n";
        pending->user_content += content;
      }
      pending->user_uuid = m.message_uuid;
      pending->user_sort_order = m.sort_order;
    } else if (has_role(m, "assistant")) {
      // An assistant message with no user message waiting, such as a second answer in a row, is
      // skipped. A user message still waiting at the end gives no turn.
      if (!pending) continue;
      pending->assistant_uuid = m.message_uuid;
      pending->assistant_content = std::string(content);
      pending->assistant_sort_order = m.sort_order;
      turns.push_back(std::move(*pending));
      pending.reset();
    }
  }
  return turns;
}

std::string conversation_source_hash(const std::vector<AskBookConversationMessage>& messages,
                                     int64_t bound) {
  // The zero bytes make "ab", "c" and "a", "bc" hash differently, and 0xFF, which can't occur in
  // valid UTF-8, ends each message. Messages after the bound are left out, so new ones don't
  // change the hash, while an edit to a covered one does.
  Sha256 digest;
  const std::string_view zero("\0", 1);
  for (const AskBookConversationMessage& m : messages) {
    if (m.sort_order > bound) continue;
    digest.update(m.message_uuid);
    digest.update(zero);
    digest.update(m.role);
    digest.update(zero);
    std::array<uint8_t, 8> order{};
    const auto value = static_cast<uint64_t>(m.sort_order);
    for (size_t i = 0; i < 8; ++i) order[i] = static_cast<uint8_t>(value >> (8 * i));
    digest.update(std::span<const uint8_t>(order));
    digest.update(zero);
    digest.update(m.content);
    const uint8_t end = 0xFF;
    digest.update(std::span<const uint8_t>(&end, 1));
  }
  return digest.finish_hex();
}

FittedContextSegments select_context_segments(const std::vector<AskBookContextSegment>& context,
                                              const std::vector<AskBookContextSegment>* selected,
                                              const std::vector<AskBookContextSegment>* supporting,
                                              uint64_t budget) {
  FittedContextSegments out;
  std::set<std::string> seen;
  // The three calls below share `budget` and `seen`, so their order is their priority: a segment
  // in two lists counts in the first. From 100 tokens, a text of 40 leaves 100 - 40 - 28 = 32,
  // under the floor, and the later segments are dropped.
  const auto take = [&](const std::vector<AskBookContextSegment>& from,
                        std::vector<AskBookContextSegment>& into) {
    for (const AskBookContextSegment& segment : from) {
      if (!seen.insert(segment_key(segment)).second) continue;
      if (budget <= kSegmentFloor) continue;
      std::string fitted = fit_text_to_token_budget(segment.text, budget - kSegmentOverhead);
      if (is_blank(fitted)) continue;
      budget = sub_sat(sub_sat(budget, estimate_text_tokens(fitted)), kSegmentOverhead);
      AskBookContextSegment copy = segment;
      copy.text = std::move(fitted);
      into.push_back(std::move(copy));
    }
  };
  if (selected) take(*selected, out.selected);
  take(context, out.context);
  if (supporting) take(*supporting, out.supporting);
  return out;
}

std::string build_compaction_request(const AskBookConversationMemory* previous,
                                     std::span<const ConversationTurn> older_turns) {
  std::vector<std::string> lines = {"<conversation_compaction_request>"};
  // Charged by the summary and then by each turn from the oldest on. A turn takes at most 1500 +
  // 2500 tokens, so even after a full summary, with 10800 left, at least three turns are written
  // if given.
  uint64_t budget = kCompactionTurnBudget;
  if (previous) {
    const std::string summary = fit_text_to_token_budget(previous->summary, kSummaryLimit);
    lines.push_back("<previous_memory>");
    lines.push_back(escape_html(summary));
    lines.push_back("</previous_memory>");
    // An empty text isn't charged, as its estimate is 4 and not 0.
    if (!summary.empty()) budget = sub_sat(budget, estimate_text_tokens(summary));
  }
  lines.push_back("<older_conversation>");
  for (const ConversationTurn& turn : older_turns) {
    if (budget < 64) break;
    const std::string user =
        fit_text_to_token_budget(turn.user_content, std::min<uint64_t>(budget, 1500));
    if (!user.empty()) budget = sub_sat(budget, estimate_text_tokens(user));
    const std::string assistant =
        fit_text_to_token_budget(turn.assistant_content, std::min<uint64_t>(budget, 2500));
    if (!assistant.empty()) budget = sub_sat(budget, estimate_text_tokens(assistant));
    lines.push_back("<turn><user>" + escape_html(user) + "</user><assistant>" +
                    escape_html(assistant) + "</assistant></turn>");
  }
  lines.push_back("</older_conversation>");
  lines.push_back("</conversation_compaction_request>");
  return join_prompt_parts(lines);
}

// Expects user and assistant pairs, and drops the oldest two messages at a time. A last pair that
// is still too large is cut instead: a budget of 300 gives the user text 100 and the assistant
// text 300 - 100 - 12 = 188, the 12 paying for two message overheads.
void fit_history_messages(std::vector<clients::LlmMessage>& history, uint64_t budget) {
  while (history.size() > 2 && llm_messages_cost(history) > budget) {
    history.erase(history.begin(), history.begin() + 2);
  }
  if (history.size() == 2 && llm_messages_cost(history) > budget) {
    const uint64_t user_limit = budget / 3;
    history[0].content = fit_text_to_token_budget(history[0].content, user_limit);
    history[1].content =
        fit_text_to_token_budget(history[1].content, sub_sat(sub_sat(budget, user_limit), 12));
  }
}

bool is_valid_conversation_memory(const AskBookConversationMemory& memory,
                                  const std::vector<AskBookConversationMessage>& messages) {
  // The hash ties a summary to the messages it was made from: once a covered message is edited or
  // removed, the memory is ignored and its turns count as uncovered again.
  return memory.version == 1 && !is_blank(memory.summary) &&
         conversation_source_hash(messages, memory.covered_through_sort_order) ==
             memory.source_hash;
}

CompactedAnswerRequest compact_ask_book_conversation(const clients::LlmClientSet& clients,
                                                     const LlmTierConfigs& configs,
                                                     const CompactionInputs& inputs,
                                                     const PromptOverrides& overrides, bool tight,
                                                     bool allow_compaction) {
  const AskBookAnswerGenerateRequest& request = *inputs.request;
  AskBookAnswerPromptInput prompt;
  prompt.note_title = request.note_title;
  prompt.question = inputs.question;
  if (trim_unicode_whitespace(inputs.expanded_prompt) != trim_unicode_whitespace(inputs.question)) {
    prompt.generation_hint = std::string(trim_unicode_whitespace(inputs.expanded_prompt));
  }
  prompt.user_profile_view = request.user_profile_view;
  prompt.locale = request.locale;
  prompt.preset = answer_reading_preset(request);

  // Without a conversation nothing is fitted: the segments go in whole and no memory results.
  if (!request.conversation_context) {
    prompt.context_segments = inputs.context_segments;
    prompt.selected_segments = inputs.selected_segments;
    prompt.supporting_segments = inputs.supporting_segments;
    prompt.ask_book_mode = is_current_page_excerpt_set(
        inputs.context_segments, inputs.selected_segments ? &*inputs.selected_segments : nullptr);
    return {build_ask_book_answer_request(prompt, overrides), std::nullopt};
  }
  const AskBookConversationContext& conversation = *request.conversation_context;
  prompt.ask_book_mode = true;

  const uint64_t budget = llm_context_budget(configs.professional, tight);
  // The fixed part of the prompt is measured by building it before segments, memory or history are
  // set; setting them earlier would charge for them here as well.
  const uint64_t rest =
      sub_sat(budget, llm_messages_cost(build_ask_book_answer_request(prompt, overrides).messages));
  // Up to 3000 tokens are held back for history: 3000 of 24000, 2880 of 11520, 768 of 3072.
  const uint64_t segment_budget =
      conversation.messages.empty() ? rest : sub_sat(rest, std::min<uint64_t>(budget / 4, 3000));
  FittedContextSegments fitted = select_context_segments(
      inputs.context_segments, inputs.selected_segments ? &*inputs.selected_segments : nullptr,
      inputs.supporting_segments ? &*inputs.supporting_segments : nullptr, segment_budget);
  prompt.context_segments = std::move(fitted.context);
  // Set just when not empty, as the prompt builder goes by presence when it chooses the cutoff
  // source.
  if (!fitted.selected.empty()) prompt.selected_segments = std::move(fitted.selected);
  if (!fitted.supporting.empty()) prompt.supporting_segments = std::move(fitted.supporting);

  clients::LlmRequest without_history = build_ask_book_answer_request(prompt, overrides);
  uint64_t history_budget = sub_sat(budget, llm_messages_cost(without_history.messages));
  if (history_budget < 256) return {std::move(without_history), std::nullopt};

  const std::vector<ConversationTurn> turns = pair_conversation_turns(conversation.messages);
  if (turns.empty()) return {std::move(without_history), std::nullopt};

  const AskBookConversationMemory* valid_memory =
      conversation.memory &&
              is_valid_conversation_memory(*conversation.memory, conversation.messages)
          ? &*conversation.memory
          : nullptr;
  std::vector<ConversationTurn> uncovered;
  for (const ConversationTurn& turn : turns) {
    const int64_t last = std::max(turn.user_sort_order, turn.assistant_sort_order);
    if (!valid_memory || last > valid_memory->covered_through_sort_order) uncovered.push_back(turn);
  }
  const SplitPlan plan = plan_split(uncovered, history_budget, valid_memory != nullptr);

  std::optional<AskBookConversationMemory> new_memory;
  std::optional<std::string> memory_text;
  if (valid_memory) memory_text = valid_memory->summary;
  if (allow_compaction && plan.split > 0) {
    // The new memory reaches up to the last turn before the split. The earlier summary goes into
    // the request too, so that its content can carry over.
    const ConversationTurn& last_older = uncovered[plan.split - 1];
    const int64_t covered = std::max(last_older.user_sort_order, last_older.assistant_sort_order);
    clients::LlmRequest compaction;
    compaction.messages.push_back(
        {"system",
         build_system_prompt(
             overrides, PromptKind::kAskBookConversationCompact,
             request.locale ? std::optional<std::string_view>(*request.locale) : std::nullopt),
         {},
         std::nullopt,
         std::nullopt});
    compaction.messages.push_back(
        {"user",
         build_compaction_request(valid_memory,
                                  std::span<const ConversationTurn>(uncovered.data(), plan.split)),
         {},
         std::nullopt,
         std::nullopt});
    compaction.temperature = 0.1;
    compaction.tool_choice = std::nullopt;
    auto reply = clients::complete_llm_request(clients, configs.fast, compaction);
    // A failed or blank reply isn't an error here: a valid earlier memory stays in use and no new
    // one is returned.
    if (reply && !is_blank(reply->content)) {
      AskBookConversationMemory memory;
      memory.version = 1;
      memory.covered_through_sort_order = covered;
      memory.source_hash = conversation_source_hash(conversation.messages, covered);
      memory.summary =
          fit_text_to_token_budget(trim_unicode_whitespace(reply->content), kSummaryLimit);
      memory_text = memory.summary;
      new_memory = std::move(memory);
    }
  }

  std::vector<clients::LlmMessage> history;
  std::optional<std::string> fitted_memory;
  if (memory_text) {
    // The floor of 128 matters for small budgets: a history budget of 256 reserves just 85.
    std::string text =
        fit_text_to_token_budget(*memory_text, std::max<uint64_t>(plan.reserve, 128));
    if (!is_blank(text)) {
      history_budget = sub_sat(history_budget, estimate_text_tokens(text));
      history = turn_messages(uncovered, plan.split);
      fitted_memory = std::move(text);
    }
  }
  if (!fitted_memory) {
    // With no memory to send, its reserve goes back to the turns and the split is worked out again
    // on the whole history budget. The empty check guards newest_run_start.
    const size_t split = uncovered.empty() ? 0 : newest_run_start(uncovered, history_budget);
    history = turn_messages(uncovered, split);
  }
  fit_history_messages(history, history_budget);

  prompt.memory_text = fitted_memory;
  prompt.history = std::move(history);
  clients::LlmRequest final_request = build_ask_book_answer_request(prompt, overrides);
  // The memory's tags and any escaping weren't counted above, so the finished request is measured,
  // and the oldest pairs go until it fits or one pair is left.
  while (prompt.history.size() > 2 && llm_messages_cost(final_request.messages) > budget) {
    prompt.history.erase(prompt.history.begin(), prompt.history.begin() + 2);
    final_request = build_ask_book_answer_request(prompt, overrides);
  }
  return {std::move(final_request), std::move(new_memory)};
}

}  // namespace bq::ai
