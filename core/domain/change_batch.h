// The change notice published after local edits, with its merge and
// normalisation steps and the small builders and lookups over changes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record.h"

namespace bq::domain {

// Declaration order is also the sort order.
enum class CoreSettingDomain {
  AppShell,
  LibraryCatalog,
  ReadingHome,
  Reader,
  Account,
  Settings,
  Profile,
  Devices,
};
BQ_JSON_ENUM(CoreSettingDomain, "CoreSettingDomain",
             item(CoreSettingDomain::AppShell, "app_shell", "AppShell"),
             item(CoreSettingDomain::LibraryCatalog, "library_catalog", "LibraryCatalog"),
             item(CoreSettingDomain::ReadingHome, "reading_home", "ReadingHome"),
             item(CoreSettingDomain::Reader, "reader", "Reader"),
             item(CoreSettingDomain::Account, "account", "Account"),
             item(CoreSettingDomain::Settings, "settings", "Settings"),
             item(CoreSettingDomain::Profile, "profile", "Profile"),
             item(CoreSettingDomain::Devices, "devices", "Devices"))

struct CoreOwnedEntityChange {
  std::string entity_uuid;
  std::vector<std::string> owner_book_uuids;
};
BQ_JSON_RECORD(CoreOwnedEntityChange, "CoreOwnedEntityChange",
               field("entity_uuid", &CoreOwnedEntityChange::entity_uuid),
               field("owner_book_uuids", &CoreOwnedEntityChange::owner_book_uuids))

struct CoreSettingChange {
  std::string key;
  std::vector<CoreSettingDomain> domains;
};
BQ_JSON_RECORD(CoreSettingChange, "CoreSettingChange", field("key", &CoreSettingChange::key),
               field("domains", &CoreSettingChange::domains))

struct CoreDomainChangeBatch {
  std::string change_id;
  std::vector<std::string> library_book_uuids;
  bool library_structure_changed = false;
  bool reading_home_changed = false;
  std::vector<CoreOwnedEntityChange> notes;
  std::vector<std::string> bookmark_book_uuids;
  std::vector<std::string> highlight_book_uuids;
  std::vector<std::string> search_index_book_uuids;
  std::vector<std::string> reading_position_book_uuids;
  std::vector<std::string> reading_statistics_book_uuids;
  std::vector<std::string> reader_theme_book_uuids;
  std::vector<std::string> translation_book_uuids;
  std::vector<std::string> tts_book_uuids;
  std::vector<CoreOwnedEntityChange> ask_book_threads;
  bool account_changed = false;
  bool ai_profile_changed = false;
  std::vector<CoreSettingChange> settings;
  std::vector<std::string> font_uuids;
  std::vector<std::string> device_uuids;
};
BQ_JSON_RECORD(
    CoreDomainChangeBatch, "CoreDomainChangeBatch",
    field("change_id", &CoreDomainChangeBatch::change_id),
    field("library_book_uuids", &CoreDomainChangeBatch::library_book_uuids),
    field("library_structure_changed", &CoreDomainChangeBatch::library_structure_changed),
    field("reading_home_changed", &CoreDomainChangeBatch::reading_home_changed),
    field("notes", &CoreDomainChangeBatch::notes),
    field("bookmark_book_uuids", &CoreDomainChangeBatch::bookmark_book_uuids),
    field("highlight_book_uuids", &CoreDomainChangeBatch::highlight_book_uuids),
    field("search_index_book_uuids", &CoreDomainChangeBatch::search_index_book_uuids),
    field("reading_position_book_uuids", &CoreDomainChangeBatch::reading_position_book_uuids),
    field("reading_statistics_book_uuids", &CoreDomainChangeBatch::reading_statistics_book_uuids),
    field("reader_theme_book_uuids", &CoreDomainChangeBatch::reader_theme_book_uuids),
    field("translation_book_uuids", &CoreDomainChangeBatch::translation_book_uuids),
    field("tts_book_uuids", &CoreDomainChangeBatch::tts_book_uuids),
    field("ask_book_threads", &CoreDomainChangeBatch::ask_book_threads),
    field("account_changed", &CoreDomainChangeBatch::account_changed),
    field("ai_profile_changed", &CoreDomainChangeBatch::ai_profile_changed),
    field("settings", &CoreDomainChangeBatch::settings),
    field("font_uuids", &CoreDomainChangeBatch::font_uuids),
    field("device_uuids", &CoreDomainChangeBatch::device_uuids))

// A fresh change id (random version-4 UUID), empty lists, false flags.
CoreDomainChangeBatch new_change_batch();

// Appends every list of `other` to `into`, ORs the flags, keeps `into`'s
// change id, then normalises `into`.
void merge_change_batch(CoreDomainChangeBatch& into, CoreDomainChangeBatch other);
// The same as merging each of `others` into `into` in turn, but in time
// linear in all their sizes: for many small batches gathered over a long run.
void merge_change_batches(CoreDomainChangeBatch& into, std::vector<CoreDomainChangeBatch> others);
void normalize_change_batch(CoreDomainChangeBatch& batch);
// One change per trimmed, non-empty entity uuid, sorted by bytes, owners merged.
std::vector<CoreOwnedEntityChange> normalize_owned_entity_changes(
    std::vector<CoreOwnedEntityChange> changes);
// One change per trimmed, non-empty key, sorted by bytes, domains united.
std::vector<CoreSettingChange> normalize_setting_changes(std::vector<CoreSettingChange> changes);

// A normalised batch naming the book whose read-aloud progress changed.
CoreDomainChangeBatch read_aloud_progress_change_batch(const std::string& book_uuid);

// The stored setting paired with an empty batch: an update to the value the
// setting already has writes nothing.
template <class Setting>
std::pair<Setting, CoreDomainChangeBatch> unchanged_setting_update(Setting setting) {
  return {std::move(setting), new_change_batch()};
}

// The change domains of a settings key, sorted and without repeats; a key
// outside the registry gives ["settings"].
std::vector<CoreSettingDomain> setting_change_domains(std::string_view key);
// The key trimmed of Unicode white space, with its change domains.
CoreSettingChange new_setting_change(std::string_view key);
// A new batch whose settings list names the one key.
CoreDomainChangeBatch setting_change_batch_for_key(std::string_view key);

// Library-organisation changes: the trimmed uuid of the first "delete_book"
// (or "delete_folder") change; the kind is read from "kind", else "change_kind".
std::optional<std::string> first_deleted_book_uuid(const std::vector<nlohmann::json>& changes);
std::optional<std::string> first_deleted_folder_uuid(const std::vector<nlohmann::json>& changes);

// The uuids of the thoughts-feed entries whose kind is exactly "note".
template <class Entry>
std::vector<std::string> note_uuids_of_page(const std::vector<Entry>& entries) {
  std::vector<std::string> uuids;
  for (const auto& entry : entries) {
    if (entry.kind == "note") uuids.push_back(entry.uuid);
  }
  return uuids;
}

}  // namespace bq::domain
