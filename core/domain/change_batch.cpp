/*
 * Builds, merges and normalises change batches, and works out which domains a settings key
 * touches. Merging moves the lists and flags of one batch into another and then normalises the
 * result, which trims identifiers, removes repeats and derives the AI profile flag from the
 * cleaned lists. Merging many batches joins them first by plain appending, so the normalising is
 * done once at the end. The setting builders feed a key's domains through the same per-key
 * normalisation. No state is kept between calls; a batch is changed through the reference passed
 * in.
 */
#include "core/domain/change_batch.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/domain/settings_registry.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::domain {
namespace {

// Moves the elements but leaves `from` at its old size with moved-from values, so callers must not
// read it afterwards. The two vectors must be distinct, since inserting a vector's own range into
// itself is undefined.
template <class T>
void append(std::vector<T>& into, std::vector<T>& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.end()));
}

// The uuid lists of a batch, in declaration order.
std::array<std::vector<std::string>*, 11> uuid_lists(CoreDomainChangeBatch& batch) {
  // The pointers refer into `batch` and are valid as long as it lives. A new uuid list in the
  // struct must be added here and the array size raised; otherwise it is neither merged nor
  // normalised.
  return {&batch.library_book_uuids,
          &batch.bookmark_book_uuids,
          &batch.highlight_book_uuids,
          &batch.search_index_book_uuids,
          &batch.reading_position_book_uuids,
          &batch.reading_statistics_book_uuids,
          &batch.reader_theme_book_uuids,
          &batch.translation_book_uuids,
          &batch.tts_book_uuids,
          &batch.font_uuids,
          &batch.device_uuids};
}

// Moves `other` into `into` without normalising either: each uuid list
// through `unite`, the flags ORed, the other lists appended.
template <class Unite>
void combine(CoreDomainChangeBatch& into, CoreDomainChangeBatch& other, const Unite& unite) {
  const auto to = uuid_lists(into);
  const auto from = uuid_lists(other);
  // Index i names the same member in both arrays because both come from uuid_lists, so a list is
  // joined with its counterpart.
  for (size_t i = 0; i < to.size(); ++i) unite(*to[i], *from[i]);
  // ORing can turn a flag on but never off, so a change reported by either batch survives the
  // merge.
  into.library_structure_changed |= other.library_structure_changed;
  into.reading_home_changed |= other.reading_home_changed;
  into.account_changed |= other.account_changed;
  into.ai_profile_changed |= other.ai_profile_changed;
  append(into.notes, other.notes);
  append(into.ask_book_threads, other.ask_book_threads);
  append(into.settings, other.settings);
}

// std::unique drops adjacent repeats only, hence the sort first: {Devices, Account, Devices}
// becomes {Account, Devices}.
void sort_domains(std::vector<CoreSettingDomain>& domains) {
  std::sort(domains.begin(), domains.end());
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
}

// Scans in order and returns the first usable match. An entry that is not an object, has another
// kind, or has a missing or blank uuid is passed over, and the scan goes on to later entries.
std::optional<std::string> first_deleted(const std::vector<nlohmann::json>& changes,
                                         std::string_view kind_value, const char* uuid_key) {
  for (const auto& change : changes) {
    if (!change.is_object()) continue;
    const nlohmann::json* kind = nullptr;
    // "change_kind" is consulted when "kind" is missing or not a string. With "kind" 5 and
    // "change_kind" "delete_folder" the kind is delete_folder; a string in "kind" wins even if it
    // does not match.
    auto it = change.find("kind");
    if (it != change.end() && it->is_string()) {
      kind = &*it;
    } else {
      auto alt = change.find("change_kind");
      if (alt != change.end() && alt->is_string()) kind = &*alt;
    }
    if (kind == nullptr || kind->get_ref<const std::string&>() != kind_value) continue;
    auto uuid = change.find(uuid_key);
    if (uuid == change.end() || !uuid->is_string()) continue;
    // The view points into the JSON string, so the result is copied out before returning.
    const std::string_view trimmed = trim_unicode_whitespace(uuid->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

CoreDomainChangeBatch new_change_batch() {
  CoreDomainChangeBatch batch;
  batch.change_id = new_uuid_string();
  return batch;
}

// `other` is taken by value because its lists are moved from; its change_id is dropped.
void merge_change_batch(CoreDomainChangeBatch& into, CoreDomainChangeBatch other) {
  combine(into, other, [](std::vector<std::string>& to, std::vector<std::string>& from) {
    merge_string_lists(to, std::move(from));
  });
  normalize_change_batch(into);
}

void merge_change_batches(CoreDomainChangeBatch& into, std::vector<CoreDomainChangeBatch> others) {
  // With nothing to merge, `into` is still normalised, so callers get a clean batch with an id
  // whatever the count.
  if (others.empty()) {
    normalize_change_batch(into);
    return;
  }
  // All of `others` joined first, so that `into` is merged with them once.
  CoreDomainChangeBatch joined = std::move(others.front());
  // Starts at 1 because element 0 has already been moved into `joined`. Appending leaves repeats
  // and blanks in place for the final merge to remove.
  for (size_t k = 1; k < others.size(); ++k) {
    combine(joined, others[k],
            [](std::vector<std::string>& to, std::vector<std::string>& from) { append(to, from); });
  }
  merge_change_batch(into, std::move(joined));
}

void normalize_change_batch(CoreDomainChangeBatch& batch) {
  batch.change_id = std::string(trim_unicode_whitespace(batch.change_id));
  // An id of white space alone is replaced too, because the trim comes first.
  if (batch.change_id.empty()) batch.change_id = new_uuid_string();
  for (auto* list : uuid_lists(batch)) normalize_string_list(*list);
  batch.notes = normalize_owned_entity_changes(std::move(batch.notes));
  batch.ask_book_threads = normalize_owned_entity_changes(std::move(batch.ask_book_threads));
  batch.settings = normalize_setting_changes(std::move(batch.settings));
  // Must follow the list clean-up: a highlight list holding just " " is empty by now and does not
  // set the flag. A flag that was already true stays true.
  if (!batch.notes.empty() || !batch.highlight_book_uuids.empty() ||
      !batch.reading_statistics_book_uuids.empty() || !batch.ask_book_threads.empty()) {
    batch.ai_profile_changed = true;
  }
}

std::vector<CoreOwnedEntityChange> normalize_owned_entity_changes(
    std::vector<CoreOwnedEntityChange> changes) {
  std::map<std::string, std::vector<std::string>> merged;
  for (auto& change : changes) {
    std::string uuid(trim_unicode_whitespace(change.entity_uuid));
    if (uuid.empty()) continue;
    normalize_string_list(change.owner_book_uuids);
    // merged[uuid] creates the entry even when there are no owners, so an entity without books is
    // kept. {"n1", {"y"}} and {" n1", {"x"}} meet under "n1".
    append(merged[uuid], change.owner_book_uuids);
  }
  std::vector<CoreOwnedEntityChange> out;
  out.reserve(merged.size());
  for (auto& [uuid, owners] : merged) {
    // Repeated after the per-change pass because joining two clean lists can bring back repeats
    // and break the order.
    normalize_string_list(owners);
    out.push_back({uuid, std::move(owners)});
  }
  return out;
}

// The map supplies the byte order of the keys. A key with no domains is kept; a blank key is
// dropped along with its domains.
std::vector<CoreSettingChange> normalize_setting_changes(std::vector<CoreSettingChange> changes) {
  std::map<std::string, std::vector<CoreSettingDomain>> merged;
  for (auto& change : changes) {
    std::string key(trim_unicode_whitespace(change.key));
    if (key.empty()) continue;
    append(merged[key], change.domains);
  }
  std::vector<CoreSettingChange> out;
  out.reserve(merged.size());
  for (auto& [key, domains] : merged) {
    sort_domains(domains);
    out.push_back({key, std::move(domains)});
  }
  return out;
}

CoreDomainChangeBatch read_aloud_progress_change_batch(const std::string& book_uuid) {
  CoreDomainChangeBatch batch = new_change_batch();
  batch.tts_book_uuids.push_back(book_uuid);
  normalize_change_batch(batch);
  return batch;
}

std::optional<std::string> first_deleted_book_uuid(const std::vector<nlohmann::json>& changes) {
  return first_deleted(changes, "delete_book", "book_uuid");
}

std::optional<std::string> first_deleted_folder_uuid(const std::vector<nlohmann::json>& changes) {
  return first_deleted(changes, "delete_folder", "folder_uuid");
}

// The checks run from most to least specific: device prefix, registry lookup, fixed answers for
// single keys, then the group's domains with per-key additions. The key is matched as given, so
// callers trim it first, as new_setting_change does.
std::vector<CoreSettingDomain> setting_change_domains(std::string_view key) {
  using D = CoreSettingDomain;
  constexpr std::string_view kDeviceKindPrefix = "cloud.device_kind.";
  // substr stops at the end of a shorter key, so such a key just compares unequal. The bare prefix
  // itself matches.
  if (key.substr(0, kDeviceKindPrefix.size()) == kDeviceKindPrefix) return {D::Devices};
  const SettingDefinition* definition = setting_definition_for_key(key);
  if (definition == nullptr) return {D::Settings};
  // This and the next test return before the switch, so these keys ignore their group's domains.
  if (key == "app.startup_tab" || key == "app.open_on_launch" || key == "app.hide_ideas_tab" ||
      key == "app.hide_search_tab")
    return {D::AppShell, D::Settings};
  if (key == "home.cards.v1" || key == "library.show_title" || key == "library.display_style" ||
      key == "library.display_density" || key == "library.default_cover.v1")
    return {D::Settings};

  std::vector<D> domains;
  switch (definition->group) {
    case kSettingGroupAppShell:
      domains = {D::AppShell, D::Reader, D::Settings};
      break;
    case kSettingGroupReader:
    case kSettingGroupReadAloud:
    case kSettingGroupAi:
      domains = {D::Reader, D::Settings};
      break;
    case kSettingGroupReadingHome:
      domains = {D::ReadingHome, D::Settings};
      break;
    case kSettingGroupLibrary:
      domains = {D::LibraryCatalog, D::ReadingHome, D::Settings};
      break;
    case kSettingGroupCloud:
      domains = {D::Settings};
      break;
    case kSettingGroupReadingProfile:
      domains = {D::Settings, D::Profile};
      break;
    default:
      domains = {D::AppShell, D::Settings};
      break;
  }
  // Additions to the group's set: "ai.enabled" gets {Reader, Settings} from its group and AppShell
  // here.
  if (key == "ai.enabled") {
    domains.push_back(D::AppShell);
  } else if (key == "reader.show_random_book" || key == "reader.library_show_progress") {
    domains.push_back(D::LibraryCatalog);
    domains.push_back(D::ReadingHome);
  } else if (key == "reader.hide_finished_books") {
    domains.push_back(D::ReadingHome);
  } else if (key == "library.exclude_from_ai_profile") {
    domains.push_back(D::Profile);
  }
  // The additions land at the end, so sorting restores enum order: {Reader, Settings, AppShell}
  // becomes {AppShell, Reader, Settings}.
  sort_domains(domains);
  return domains;
}

CoreSettingChange new_setting_change(std::string_view key) {
  const std::string_view trimmed = trim_unicode_whitespace(key);
  return CoreSettingChange{std::string(trimmed), setting_change_domains(trimmed)};
}

CoreDomainChangeBatch setting_change_batch_for_key(std::string_view key) {
  CoreDomainChangeBatch batch = new_change_batch();
  batch.settings.push_back(new_setting_change(key));
  // Normalising just this list is enough, as the rest of the batch is new and empty. A blank key
  // is removed here, which leaves the settings list empty.
  batch.settings = normalize_setting_changes(std::move(batch.settings));
  return batch;
}

}  // namespace bq::domain
