/*
 * Works out the ordered action ids of the selection menus. `text_menu_plans` reads the stored
 * configuration and runs `selection_menu_actions` once for each menu. That function turns the
 * look-up setting into one concrete action, lets `filter_text_menu_actions` put it in place of
 * "auto", and then fills up a short result.
 */
#include "core/domain/selection_menu.h"

#include <algorithm>

#include "core/domain/setting_values.h"

namespace bq::domain {

namespace {
bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

// `automatic` itself is not checked for availability, so the caller must pass one that can be
// used. It is compared with the whole configured list: {"auto", "ask"} with "ask" gives just
// "ask".
std::vector<std::string> filter_text_menu_actions(const std::vector<std::string>& configured,
                                                  const std::optional<std::string>& automatic,
                                                  bool ai_available, bool system_lookup_available) {
  std::vector<std::string> out;
  for (const std::string& id : configured) {
    if ((id == "ask" || id == "concept") && !ai_available) continue;
    if (id == "system" && !system_lookup_available) continue;
    if (id == "auto") {
      if (automatic && !contains(configured, *automatic)) out.push_back(*automatic);
      continue;
    }
    out.push_back(id);
  }
  return out;
}

std::vector<std::string> selection_menu_actions(std::vector<std::string> configured,
                                                const std::string& configured_lookup,
                                                bool ai_available, bool system_lookup_available,
                                                bool concept_lookup_allowed) {
  // Serves direct callers, as a parsed configuration has at least three actions.
  if (configured.empty()) configured = {"copy", "note", "auto"};
  const std::string system_or_web = system_lookup_available ? "system" : "web";
  std::string target;
  if (configured_lookup == "system") {
    target = system_or_web;
  } else if (configured_lookup == "web") {
    // Any other look-up word reaches the branches below, where AI is preferred and system or web
    // look-up stands in without it.
    target = "web";
  } else if (concept_lookup_allowed && ai_available) {
    target = "concept";
  } else if (!ai_available) {
    target = system_or_web;
  } else {
    target = "ask";
  }
  std::vector<std::string> actions =
      filter_text_menu_actions(configured, target, ai_available, system_lookup_available);
  // Filtering may leave fewer than three actions. "note" and then "web" fill the gap, but an
  // emptied list ends with just these two.
  if (actions.size() > 2) return actions;
  if (!contains(actions, "note")) {
    actions.push_back("note");
    if (actions.size() == 3) return actions;
  }
  if (!contains(actions, "web")) actions.push_back("web");
  return actions;
}

ReaderTextMenuPlans text_menu_plans(std::string_view configuration, const std::string& lookup,
                                    bool ai_available, bool system_lookup_available) {
  auto parsed = parse_text_menu_configuration(configuration);
  const TextMenuConfiguration config =
      parsed ? std::move(*parsed) : TextMenuConfiguration{{"copy", "note", "auto"}, false};
  // The menus differ only in whether "auto" may become "concept". The order follows the struct's
  // members: short, flag, long.
  return {
      selection_menu_actions(config.actions, lookup, ai_available, system_lookup_available, true),
      config.highlight_as_menu_item,
      selection_menu_actions(config.actions, lookup, ai_available, system_lookup_available, false)};
}

}  // namespace bq::domain
