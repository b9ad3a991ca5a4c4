/*
 * Turns what a research run gathered into the sources an answer can cite and the short JSON brief
 * for the answer prompt. build_research_sources picks, ranks and de-duplicates the evidence
 * candidates, and returns the sources with the ids of their passages. build_research_brief takes
 * such a set of ids, so the sources have to be built first; it keeps the findings that rest on at
 * least one cited passage that was also read. Neither function changes the scope or keeps state
 * between calls.
 */
#include "core/ai/research/research_sources.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/ai/context_budget.h"
#include "core/json/text_format.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::ai::research {

namespace {

constexpr size_t kMaxSources = 10;
// Measured over the whole block, the line with number and chapter included, not over the quote
// alone.
constexpr uint64_t kSourceTokenBudget = 8000;

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace

ResearchSourceSet build_research_sources(const BookResearchScope& scope) {
  std::vector<const EvidenceCandidate*> chosen;
  // With findings, all candidates compete. An unfinished run without findings falls back on the
  // passages it read, and a finished run without findings gets no sources. The pointers lead into
  // scope.candidates, which must stay as it is until the end.
  if (!scope.findings.empty()) {
    for (const auto& c : scope.candidates) chosen.push_back(&c);
  } else if (!scope.finished) {
    for (const auto& c : scope.candidates) {
      if (c.read) chosen.push_back(&c);
    }
  }
  std::map<std::string, size_t> selected;
  for (size_t i = 0; i < scope.selected_passage_ids.size(); ++i) {
    // emplace keeps the first position of a repeated id: a, b, a gives a = 0 and b = 1.
    selected.emplace(scope.selected_passage_ids[i], i);
  }
  // Selected passages come first, in the order selected. The rest follow by read before unread,
  // higher score, then place in the book.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](const EvidenceCandidate* a, const EvidenceCandidate* b) {
                     auto sa = selected.find(a->passage_id), sb = selected.find(b->passage_id);
                     const bool in_a = sa != selected.end(), in_b = sb != selected.end();
                     if (in_a != in_b) return in_a;
                     if (in_a) return sa->second < sb->second;
                     if (a->read != b->read) return a->read;
                     if (a->score != b->score) return a->score > b->score;
                     if (a->passage.section_index != b->passage.section_index) {
                       return a->passage.section_index < b->passage.section_index;
                     }
                     return a->passage.chunk_index < b->passage.chunk_index;
                   });
  ResearchSourceSet out;
  std::set<std::string> seen_hashes, seen_locators;
  uint64_t tokens = 0;
  for (const auto* c : chosen) {
    if (out.sources.size() >= kMaxSources) break;
    const std::string quote = compact_evidence_quote(c->content, 1200);
    if (is_blank(quote)) continue;
    const std::string hash = sha256_hex(quote);
    if (seen_hashes.count(hash)) continue;
    const auto locator = non_blank(c->passage.locator_json);
    const std::string locator_key =
        locator ? std::string(trim_unicode_whitespace(*locator)) : std::string();
    if (locator && seen_locators.count(locator_key)) continue;
    seen_hashes.insert(hash);
    if (locator) seen_locators.insert(locator_key);
    const size_t n = out.sources.size() + 1;
    const std::string block =
        fmt::format("[S{}] chapter={}; section={}; chunk={}\n{}", n, c->passage.chapter_label,
                    c->passage.section_index, c->passage.chunk_index, quote);
    const uint64_t estimate = estimate_text_tokens(block);
    // Skips this block but goes on, since a shorter one may still fit: at 7900 tokens a block of
    // 200 is passed over and one of 90 is taken. The skipped number is used again, so the ids have
    // no gaps.
    if (tokens + estimate > kSourceTokenBudget) continue;
    ResearchSource s;
    s.source_id = fmt::format("S{}", n);
    s.chapter_label = is_blank(c->passage.chapter_label)
                          ? std::nullopt
                          : std::optional<std::string>(c->passage.chapter_label);
    s.section_index = c->passage.section_index;
    s.chunk_index = c->passage.chunk_index;
    s.href = c->passage.href;
    s.locator_json = c->passage.locator_json;
    s.navigation_target = c->passage.locator_json;
    s.fallback_href = c->passage.href;
    s.fallback_section_index = c->passage.section_index;
    s.fallback_chunk_index = c->passage.chunk_index;
    s.quote = quote;
    s.content_hash = hash;
    out.sources.push_back(std::move(s));
    out.passage_ids.insert(c->passage_id);
    tokens += estimate;
  }
  return out;
}

std::optional<std::string> build_research_brief(const BookResearchScope& scope,
                                                const std::set<std::string>& source_passage_ids) {
  std::set<std::string> read;
  for (const auto& c : scope.candidates) {
    if (c.read) read.insert(c.passage_id);
  }
  struct Ranked {
    size_t position;
    size_t support;
    size_t verified;
    const ResearchFinding* finding;
  };
  std::vector<Ranked> ranked;
  for (size_t i = 0; i < scope.findings.size(); ++i) {
    const auto& f = scope.findings[i];
    // A set, so an id repeated within a finding counts once: p1, p1, p2, both cited and p1 alone
    // read, gives support 2 and verified 1.
    std::set<std::string> supported;
    for (const auto& id : f.passage_ids) {
      if (source_passage_ids.count(id)) supported.insert(id);
    }
    if (supported.empty()) continue;
    size_t verified = 0;
    for (const auto& id : supported) verified += read.count(id);
    if (verified == 0) continue;
    ranked.push_back({i, supported.size(), verified, &f});
  }
  // Passages read outweigh passages merely cited: 2 verified of 2 goes before 1 verified of 4.
  // Full ties keep the order of the findings.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.verified != b.verified) return a.verified > b.verified;
    if (a.support != b.support) return a.support > b.support;
    return a.position < b.position;
  });
  if (ranked.size() > 5) ranked.resize(5);
  // Limitations alone make no brief.
  if (ranked.empty()) return std::nullopt;
  nlohmann::json findings = nlohmann::json::array();
  for (const auto& r : ranked) {
    findings.push_back(
        {{"answer_implication", std::string(utf8_prefix(r.finding->answer_implication, 240))},
         {"evidence_pattern", std::string(utf8_prefix(r.finding->evidence_pattern, 240))},
         {"support_count", r.support},
         {"verified_support_count", r.verified}});
  }
  nlohmann::json limitations = nlohmann::json::array();
  for (size_t i = 0; i < scope.limitations.size() && i < 3; ++i) {
    limitations.push_back(std::string(utf8_prefix(scope.limitations[i], 160)));
  }
  nlohmann::json brief = {{"findings", std::move(findings)},
                          {"limitations", std::move(limitations)}};
  return json::write_json(brief);
}

}  // namespace bq::ai::research
