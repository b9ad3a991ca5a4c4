// The reader's text-selection menu: which actions appear.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace bq::domain {

// Drops "ask"/"concept" without AI and "system" without system look-up;
// "auto" becomes `automatic` unless that is absent or already configured.
std::vector<std::string> filter_text_menu_actions(const std::vector<std::string>& configured,
                                                  const std::optional<std::string>& automatic,
                                                  bool ai_available, bool system_lookup_available);

// An empty `configured` list means "copy", "note", "auto".
std::vector<std::string> selection_menu_actions(std::vector<std::string> configured,
                                                const std::string& configured_lookup,
                                                bool ai_available, bool system_lookup_available,
                                                bool concept_lookup_allowed);

// The two menus the reader shows for a selection.
struct ReaderTextMenuPlans {
  std::vector<std::string> short_plan;
  bool highlight_as_menu_item = false;
  std::vector<std::string> long_plan;
};
BQ_JSON_RECORD(ReaderTextMenuPlans, "ReaderTextMenuPlans",
               field("short", &ReaderTextMenuPlans::short_plan),
               field("highlightAsMenuItem", &ReaderTextMenuPlans::highlight_as_menu_item),
               field("long", &ReaderTextMenuPlans::long_plan))

// The short and the long menu of the stored `reader.text_menu.v1` text; a
// text that does not read as a valid configuration plans from "copy",
// "note" and "auto" with the palette row. Never fails.
ReaderTextMenuPlans text_menu_plans(std::string_view configuration, const std::string& lookup,
                                    bool ai_available, bool system_lookup_available);

}  // namespace bq::domain
