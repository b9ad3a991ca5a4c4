// The vocabulary of the reading profile: the seven profile keys in their
// fixed order, the evidence source types, how much of each source type
// counts for a key, and the small numeric rules (decay, two-decimal
// rounding, the 64-bit FNV-1a identities) that the evidence, the weighing
// and the audit share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace bq::library::profile {

inline constexpr std::array<std::string_view, 7> kProfileKeys = {
    "question_style_profile",      "writing_style_profile",   "interpretive_attention_profile",
    "curiosity_profile",           "book_preference_profile", "reading_behavior_profile",
    "negative_preference_profile",
};

inline constexpr std::string_view kNoteUserText = "note_user_text";
inline constexpr std::string_view kNoteExcerpt = "note_excerpt";
inline constexpr std::string_view kManualPrompt = "manual_prompt";
inline constexpr std::string_view kAcceptedAiPrompt = "accepted_ai_prompt";
inline constexpr std::string_view kBookReview = "book_review";
inline constexpr std::string_view kAskBookQuestion = "ask_book_question";
inline constexpr std::string_view kHighlight = "highlight";
inline constexpr std::string_view kReaderConceptLookup = "reader_concept_lookup";

// The share of an evidence row of `source_type` that counts for `key`; 0
// for a pair outside the table.
double profile_key_source_factor(std::string_view key, std::string_view source_type);
// The weight at which a key's index approaches saturation.
double profile_key_saturation(std::string_view key);

// 16 lowercase hexadecimal digits of the 64-bit FNV-1a hash of the bytes.
std::string fnv1a_64_hex(std::string_view bytes);

// `value` to two decimals, halves away from zero.
double round_to_cents(double value);
// Nearest integer, halves away from zero, clamped to 0..100.
int32_t index_percent(double value);

// a - b, held at the ends of the signed 64-bit range.
int64_t saturating_sub(int64_t a, int64_t b);
// base × 2^(−age / max(half-life, 1)) with the age in days since
// `occurred_at`, never negative.
double decayed_weight(double base_weight, double half_life_days, int64_t occurred_at, int64_t now);

}  // namespace bq::library::profile
