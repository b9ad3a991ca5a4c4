// Command inputs and stored values read with rules of their own: the sync
// directive, the thoughts export order, the reading prompt preset and the
// presentation member of a theme package manifest.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/json/record.h"

namespace bq::domain {

// Absent members read as true; the array form is [network, host].
struct CloudSyncDirectiveInput {
  bool network_available = true;
  bool host_available = true;
};
BQ_JSON_RECORD(CloudSyncDirectiveInput, "CloudSyncDirectiveInput",
               field("network_available", &CloudSyncDirectiveInput::network_available, defaulted),
               field("host_available", &CloudSyncDirectiveInput::host_available, defaulted))

// The value of the command argument `input`.
Result<CloudSyncDirectiveInput> read_cloud_sync_host_conditions(const nlohmann::json& input);

enum class ThoughtsExportOrder { Newest, Oldest, Reading };
BQ_JSON_ENUM(ThoughtsExportOrder, "ThoughtsExportOrder",
             item(ThoughtsExportOrder::Newest, "newest", "Newest"),
             item(ThoughtsExportOrder::Oldest, "oldest", "Oldest"),
             item(ThoughtsExportOrder::Reading, "reading", "Reading"))

namespace prompt_preset {
struct Humanities {};
struct SpoilerFree {};
struct PlainExplanation {};
struct KnowledgeStructure {};
struct CriticalReading {};
struct GuidedThinking {};
struct Custom {
  std::string id;
  std::string name;
  std::string instruction;
};
BQ_JSON_VARIANT(Humanities, "ReadingPromptPreset", "Humanities", "humanities")
BQ_JSON_VARIANT(SpoilerFree, "ReadingPromptPreset", "SpoilerFree", "spoiler_free")
BQ_JSON_VARIANT(PlainExplanation, "ReadingPromptPreset", "PlainExplanation", "plain_explanation")
BQ_JSON_VARIANT(KnowledgeStructure, "ReadingPromptPreset", "KnowledgeStructure",
                "knowledge_structure")
BQ_JSON_VARIANT(CriticalReading, "ReadingPromptPreset", "CriticalReading", "critical_reading")
BQ_JSON_VARIANT(GuidedThinking, "ReadingPromptPreset", "GuidedThinking", "guided_thinking")
BQ_JSON_VARIANT(Custom, "ReadingPromptPreset", "Custom", "custom", field("id", &Custom::id),
                field("name", &Custom::name), field("instruction", &Custom::instruction))
using ReadingPromptPreset =
    std::variant<Humanities, SpoilerFree, PlainExplanation, KnowledgeStructure, CriticalReading,
                 GuidedThinking, Custom>;
BQ_JSON_CHOICE(ReadingPromptPreset, "ReadingPromptPreset", "")
}  // namespace prompt_preset
using prompt_preset::ReadingPromptPreset;

// Overrides are read by the theme package model; absent reads as empty.
struct ReaderThemePackagePresentation {
  nlohmann::json overrides = nlohmann::json::object();
};
BQ_JSON_STRICT_RECORD(ReaderThemePackagePresentation, "ReaderThemePackagePresentation",
                      field("overrides", &ReaderThemePackagePresentation::overrides, defaulted))

}  // namespace bq::domain
