/*
 * Looks up how much a source type counts for a profile key and supplies the arithmetic that the
 * weighing builds on. Two constant tables drive the lookups: the key picks a row, and the position
 * of the source type in the column list picks the factor in it, so both tables must keep the same
 * column order. The functions hold no state, and unknown names get a fallback value instead of an
 * error.
 */
#include "core/library/profile/profile_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bq::library::profile {

namespace {

// Columns: the source types in this order.
constexpr std::array<std::string_view, 9> kFactorSources = {
    kNoteUserText,    kNoteExcerpt, kManualPrompt,        kAcceptedAiPrompt, kBookReview,
    kAskBookQuestion, kHighlight,   kReaderConceptLookup, "bookmark",
};

struct KeyFactors {
  std::string_view key;
  double saturation;
  std::array<double, 9> factors;
};

constexpr std::array<KeyFactors, 7> kKeyFactors = {{
    {"question_style_profile", 12, {0.2, 0, 1.0, 0.45, 0, 1.0, 0, 0.25, 0}},
    {"writing_style_profile", 18, {1.0, 0, 0.15, 0, 0.55, 0, 0, 0, 0}},
    {"interpretive_attention_profile", 28, {0.85, 0.9, 0.55, 0, 0.45, 0.75, 0.95, 0.45, 0}},
    {"curiosity_profile", 15, {0, 0.25, 0.9, 0.4, 0, 1.0, 0.3, 0.85, 0}},
    {"book_preference_profile", 18, {0.45, 0.5, 0.25, 0, 1.0, 0.35, 0.55, 0, 0}},
    {"reading_behavior_profile", 20, {0, 0, 0, 0, 0.25, 0, 0, 0, 0.2}},
    {"negative_preference_profile", 10, {0.25, 0, 0.2, 0, 1.0, 0.2, 0, 0, 0}},
}};

constexpr double kDefaultSaturation = 16;
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

double profile_key_source_factor(std::string_view key, std::string_view source_type) {
  const auto row = std::find_if(kKeyFactors.begin(), kKeyFactors.end(),
                                [&](const KeyFactors& k) { return k.key == key; });
  const auto column = std::find(kFactorSources.begin(), kFactorSources.end(), source_type);
  // Both searches must have succeeded before the row is read, because either iterator may be the
  // end of its table.
  if (row == kKeyFactors.end() || column == kFactorSources.end()) return 0;
  return row->factors[static_cast<size_t>(column - kFactorSources.begin())];
}

double profile_key_saturation(std::string_view key) {
  for (const auto& k : kKeyFactors) {
    if (k.key == key) return k.saturation;
  }
  return kDefaultSaturation;
}

std::string fnv1a_64_hex(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    // The XOR comes before the multiplication; swapping the two steps would change the hashes. The
    // loop variable is unsigned so that bytes from 0x80 up are not sign-extended.
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

double round_to_cents(double value) { return std::round(value * 100.0) / 100.0; }

int32_t index_percent(double value) {
  const double rounded = std::round(value);
  // Written as a negation so that NaN also gives 0 instead of reaching the integer cast. The upper
  // bound is tested on the double for the same reason: infinity becomes 100.
  if (!(rounded > 0)) return 0;
  return rounded >= 100 ? 100 : static_cast<int32_t>(rounded);
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // The subtraction can only overflow when the signs differ, so the sign of b tells the direction:
  // taking away a negative number overflows upwards.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

double decayed_weight(double base_weight, double half_life_days, int64_t occurred_at, int64_t now) {
  const double age =
      std::max(static_cast<double>(saturating_sub(now, occurred_at)) / kSecondsPerDay, 0.0);
  // A half-life under one day counts as one day, which also rules out a division by zero.
  return base_weight * std::exp2(-age / std::max(half_life_days, 1.0));
}

}  // namespace bq::library::profile
