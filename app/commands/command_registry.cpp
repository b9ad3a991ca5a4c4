/*
 * Builds the table of callable commands at compile time and looks names up in it. The entries
 * written here and those pulled in from the group files form one array, which is copied, sorted by
 * name and checked for duplicates before the program can compile. Lookups then run a binary search
 * over the sorted copy and hand out pointers into it. Nothing is registered or changed at run
 * time, so a lookup needs no set-up call and no lock.
 */
#include "app/commands/command_registry.h"

#include <algorithm>
#include <array>

#include "app/commands/cloud_sync_conflict_commands.h"
#include "app/commands/cloud_sync_connection_commands.h"
#include "app/commands/cloud_drive_signin_commands.h"
#include "app/commands/data_maintenance_commands.h"
#include "app/commands/data_restore_commands.h"
#include "app/commands/library_command_groups.h"
#include "app/commands/platform_commands.h"
#include "app/commands/screenshot_commands.h"
#include "app/commands/window_commands.h"
#include "app/diagnostics/diagnostics_commands.h"
#include "app/linux_updates/linux_update_commands.h"
#include "app/online_library/online_library_commands.h"
#include "app/reader/reader_commands.h"
#include "app/tts/tts_commands.h"
#include "app/tts/tts_provider_commands.h"

namespace bq::app::commands {

namespace {

// One line per command whose body exists. Catalogued names that are not
// listed here are answered as unknown names.
constexpr CommandEntry kCommands[] = {
    command("book_review_prompt_haptic_feedback", book_review_prompt_haptic_feedback, "null"),
    command("capture_ai_eval_case", capture_ai_eval_case, "// Always refused here.\nnever"),
    command("center_desktop_screenshot_window", center_desktop_screenshot_window, "// Always refused: screenshot automation is not active.\nnever"),
    command("close_reader_window", close_reader_window, "null"),
    command("configure_desktop_screenshot_window", configure_desktop_screenshot_window, "// Always refused: screenshot automation is not active.\nnever"),
    command("create_embedded_reader", create_embedded_reader, "null"),
    command("embedded_reader_exists", embedded_reader_exists, "boolean"),
    command("embedded_reader_presented", embedded_reader_presented, "boolean"),
    command("focus_or_create_main_window", focus_or_create_main_window, "null"),
    command("get_app_data_dir", get_app_data_dir, "string"),
    command("get_desktop_screenshot_config", get_desktop_screenshot_config, "null"),
    command("get_importable_book_extensions", get_importable_book_extensions, "// The extensions the import takes (the book formats, then \"zip\").\nstring[]"),
    command("greet", greet, "string"),
    command("interaction_haptic_feedback", interaction_haptic_feedback, "null"),
    command("interaction_haptics_supported", platform_flag_false, "// False: there is no haptic device here.\nboolean"),
    command("is_debug_build", platform_flag_false, "boolean"),
    command("is_linux", is_linux, "boolean"),
    command("is_macos", platform_flag_false, "boolean"),
    command("is_windows", platform_flag_false, "boolean"),
    command("open_devtools", open_devtools, "// Always refused: no developer tools in this build.\nnever"),
    command("present_embedded_reader", present_embedded_reader, "null"),
    command("reader_text_menu_plans", reader_text_menu_plans, "{ short: string[]; highlightAsMenuItem: boolean; long: string[] }"),
    command("request_app_review", request_app_review, "// Always refused here.\nnever"),
    command("set_interface_language", set_interface_language, "null"),
    command("set_desktop_screenshot_book_stats", set_desktop_screenshot_book_stats, "// Always refused: screenshot automation is not active.\nnever"),
    command("set_reader_trackpad_vertical_axis", set_reader_trackpad_vertical_axis, "null"),
    command("show_system_definition", show_system_definition, "boolean"),
    command("system_lookup_available", system_lookup_available, "// No system dictionary here: both always answer false.\nboolean"),
    command("take_pending_widget_url", take_pending_widget_url, "// A widget's address left for the main window, taken once.\nstring | null"),
    command("write_desktop_screenshot_marker", write_desktop_screenshot_marker, "// Always refused: screenshot automation is not active.\nnever"),
// Each command group keeps its own entries.
#include "app/commands/ai_command_entries.inc"
#include "app/commands/ai_generation_command_entries.inc"
#include "app/commands/ask_book_command_entries.inc"
#include "app/commands/book_command_entries.inc"
#include "app/commands/book_source_export_command_entries.inc"
#include "app/commands/book_theme_command_entries.inc"
#include "app/commands/clippings_command_entries.inc"
#include "app/commands/cloud_device_command_entries.inc"
#include "app/commands/cloud_sync_command_entries.inc"
#include "app/commands/cloud_sync_conflict_command_entries.inc"
#include "app/commands/cloud_sync_connection_command_entries.inc"
#include "app/commands/cloud_drive_signin_command_entries.inc"
#include "app/commands/cover_command_entries.inc"
#include "app/commands/data_maintenance_command_entries.inc"
#include "app/commands/reader_translation_command_entries.inc"
#include "app/commands/data_restore_command_entries.inc"
#include "app/commands/import_command_entries.inc"
#include "app/commands/index_command_entries.inc"
#include "app/commands/library_organize_command_entries.inc"
#include "app/commands/library_organize_preview_command_entries.inc"
#include "app/commands/library_view_command_entries.inc"
#include "app/commands/local_book_rule_command_entries.inc"
#include "app/commands/note_command_entries.inc"
#include "app/commands/note_migration_command_entries.inc"
#include "app/commands/reading_command_entries.inc"
#include "app/commands/settings_command_entries.inc"
#include "app/commands/theme_package_command_entries.inc"
#include "app/commands/thought_export_command_entries.inc"
#include "app/linux_updates/linux_update_command_entries.inc"
#include "app/commands/user_font_command_entries.inc"
#include "app/reader/reader_command_entries.inc"
#include "app/diagnostics/diagnostics_command_entries.inc"
#include "app/tts/tts_command_entries.inc"
#include "app/tts/tts_provider_command_entries.inc"
#include "app/online_library/online_library_command_entries.inc"
};

// Counted from the initialiser, the included entries among them, so adding an entry needs no
// number kept in step.
constexpr size_t kRegistered = std::size(kCommands);

// Returns a sorted copy; kCommands keeps its written order, so entries may be listed in whatever
// order reads best. The order is that of string_view's <, which compares character by character
// and is case-sensitive. std::sort does not keep equal names in order, but that cannot matter
// because unique_names() rejects them.
constexpr std::array<CommandEntry, kRegistered> sorted_commands() {
  std::array<CommandEntry, kRegistered> sorted{};
  std::copy(std::begin(kCommands), std::end(kCommands), sorted.begin());
  std::sort(sorted.begin(), sorted.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return sorted;
}

// Computed once by the compiler and stored for the whole run, which is why pointers and spans into
// it never dangle.
constexpr std::array<CommandEntry, kRegistered> kSorted = sorted_commands();

// Sorting puts equal names side by side, so comparing each entry with the one before it finds a
// duplicate wherever the two were written, for example one here and one in a group file. Starting
// at 1 keeps i - 1 in range.
constexpr bool unique_names() {
  for (size_t i = 1; i < kSorted.size(); ++i) {
    if (kSorted[i - 1].name == kSorted[i].name) return false;
  }
  return true;
}
// Without this check a second entry of the same name would compile, and the binary search would
// return only the first of the two, leaving the other handler unreachable.
static_assert(unique_names(), "a command is registered twice");

}  // namespace

// The match is exact: "greet" is found, while "Greet" and "greet " give null. The returned pointer
// refers to the static table and must not be freed.
const CommandEntry* find_command(std::string_view name) {
  // Turns away a name of impossible length before any comparison. Both bounds are inclusive, and
  // they must span the length of every registered name, or that command could not be found.
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  // The comparison has to use the same order as sorted_commands(), since a binary search over a
  // table sorted differently can miss entries that are there.
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first entry not less than the name, which need not be equal: "greet2"
  // lands on whatever follows it, and the second test turns that into null. The end test must come
  // first, because a name beyond the last entry yields end(), which may not be dereferenced.
  if (it == kSorted.end() || it->name != name) return nullptr;
  return &*it;
}

// The span lists the entries in name order, not in the order they were written, and stays valid
// for the whole run.
std::span<const CommandEntry> registered_commands() { return kSorted; }

}  // namespace bq::app::commands
