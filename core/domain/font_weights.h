// The weights a font offers to the reader's typography settings: fixed lists
// for the platform's own fonts, and the reading of an imported font file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace bq::domain {

struct FontWeightName {
  std::string language;
  std::string value;
};
BQ_JSON_RECORD(FontWeightName, "FontWeightName", field("language", &FontWeightName::language),
               field("value", &FontWeightName::value))

struct FontWeightOption {
  uint16_t weight = 400;
  std::vector<FontWeightName> names;
};
BQ_JSON_RECORD(FontWeightOption, "FontWeightOption", field("weight", &FontWeightOption::weight),
               field("names", &FontWeightOption::names))

struct FontWeightOptions {
  uint16_t defaultWeight = 400;
  // Ascending by weight.
  std::vector<FontWeightOption> options;
};
BQ_JSON_RECORD(FontWeightOptions, "FontWeightOptions",
               field("defaultWeight", &FontWeightOptions::defaultWeight),
               field("options", &FontWeightOptions::options))

FontWeightOptions platform_font_weight_options(std::string_view platform);

// Never fails: an unreadable file offers 400 alone.
FontWeightOptions font_file_weight_options(std::span<const uint8_t> bytes);

struct FontNameRecord {
  uint16_t platform_id = 0;
  uint16_t encoding_id = 0;
  uint16_t language_id = 0;
  uint16_t name_id = 0;
  std::string text;  // decoded to UTF-8
};

// The PostScript names (name id 6) in record order, each once.
std::vector<std::string> distinct_postscript_names(const std::vector<FontNameRecord>& records);

void add_unique_names(std::vector<FontWeightName>& names,
                      const std::vector<FontWeightName>& further);

// The naming-table records of a font file's first face (empty when unreadable).
std::vector<FontNameRecord> font_file_name_records(std::span<const uint8_t> bytes);

}  // namespace bq::domain
