// The reader's text-selection menu: which actions appear.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

}  // namespace bq::domain
