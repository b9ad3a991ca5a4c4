/*
 * Folds one submitted list of changes into the state carried between calls. Copies of retained
 * changes are dropped and the rest are appended after the retained ones, so the position in that
 * combined list tells old from new in the later steps. Entries are validated one by one, their
 * previews are checked against one another, and the outcomes are sorted into kept, rejected and
 * unchanged. All of this works on local copies that are moved into the state after the last
 * failing return, so an error changes nothing.
 */
#include "core/services/library_organize/proposal_merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/services/library_organize/change_validation.h"
#include "core/services/library_organize/preview_check.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::library_organize {
namespace {

using nlohmann::json;

// Read on each call rather than cached, so a change to the variable takes effect at the next
// merge.
bool trace_enabled() {
  const char* value = std::getenv("BRINDLEQUAY_LIBRARY_ORGANIZE_TRACE");
  if (!value) return false;
  const std::string text = ascii_lower(value);
  return text == "1" || text == "true";
}

void trace(const std::string& line) {
  log::write_verbatim("[Brindlequay][LibraryOrganize] " + line);
}

// Same types, same keys, equal values; integers never equal floats, and
// signed and unsigned integers compare by value.
bool structurally_equal(const json& a, const json& b) {
  const bool a_int = a.is_number_integer();
  const bool b_int = b.is_number_integer();
  // Integers are settled before the type comparison because the library keeps signed and unsigned
  // as distinct types. A signed 5 equals an unsigned 5, while -1 does not equal
  // 18446744073709551615, since the sign is tested before the cast.
  if (a_int && b_int) {
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    const json& s = a.is_number_unsigned() ? b : a;
    const json& u = a.is_number_unsigned() ? a : b;
    return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // nlohmann::json keeps object keys sorted, so two objects with the same keys line up when
    // walked in step, whatever order they were written in.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !structurally_equal(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!structurally_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Accepts an integer of zero or more, whichever signedness the JSON value has. -1, 1.0 and "1"
// give nothing, which the caller turns into an error.
std::optional<uint64_t> repair_id_value(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}

// Links an appended change to its origin. The index is its place in the submission, which shifts
// against the list of new changes once a retained copy is dropped: if item 0 is such a copy, the
// first entry has index 1.
struct NewChange {
  size_t index = 0;
  std::optional<uint64_t> repair_id;
};

}  // namespace

void order_create_folders_first(
    std::vector<size_t>& positions,
    const std::vector<std::optional<LibraryOrganizeChangePreview>>& results) {
  // For positions 3, 4, 5 where 5 creates a folder the result is 5, 3, 4. A position past the end
  // or without a preview counts as not creating, so an empty optional is not dereferenced.
  std::stable_partition(positions.begin(), positions.end(), [&](size_t position) {
    return position < results.size() && results[position] &&
           results[position]->kind == LibraryOrganizeChangeKind::CreateFolder;
  });
}

Result<nlohmann::json> merge_library_organize_proposal(LibraryOrganizeProposalState& state,
                                                       std::string_view prompt,
                                                       const LibraryOrganizeSnapshot& snapshot,
                                                       const nlohmann::json& arguments) {
  const bool tracing = trace_enabled();
  if (tracing) trace(fmt::format("{}={}", "proposal", json_text_or_null(arguments)));
  const json* submitted = nullptr;
  if (arguments.is_object()) {
    auto it = arguments.find("changes");
    if (it != arguments.end() && it->is_array()) submitted = &*it;
  }
  // An empty array passes: it still revalidates the retained changes against this snapshot and
  // rebuilds the candidate.
  if (!submitted) return fail("library organize proposal missing changes array");
  if (submitted->size() > kLibraryOrganizePreviewLimit) {
    return fail("library organize response returned too many changes");
  }

  auto pending = state.pending_repairs;
  auto unchanged_texts = state.unchanged_texts;
  uint64_t last_repair_id = state.last_repair_id;
  std::vector<json> in_force = state.retained_changes;
  const size_t retained_count = in_force.size();
  std::vector<NewChange> new_changes;
  std::set<uint64_t> used_ids;

  for (size_t i = 0; i < submitted->size(); ++i) {
    json change = (*submitted)[i];
    std::optional<uint64_t> repair_id;
    if (change.is_object()) {
      auto it = change.find("repair_id");
      if (it != change.end()) {
        auto id = repair_id_value(*it);
        if (!id || !pending.count(*id) || used_ids.count(*id)) {
          return fail(fmt::format("unknown or repeated repair_id at change index {}", i));
        }
        used_ids.insert(*id);
        repair_id = id;
        // The id is stripped so that comparisons and stored JSON hold the change alone; otherwise
        // a copy carrying an id would not match its retained twin.
        change.erase(it);
      }
    }
    // Compares with changes retained before this call, not with earlier items of the same
    // submission; duplicates within one list go on to validation.
    const bool is_retained =
        std::any_of(state.retained_changes.begin(), state.retained_changes.end(),
                    [&](const json& kept) { return structurally_equal(kept, change); });
    if (is_retained) {
      if (repair_id) pending.erase(*repair_id);
      continue;
    }
    in_force.push_back(std::move(change));
    new_changes.push_back({i, repair_id});
  }
  if (in_force.size() > kLibraryOrganizePreviewLimit) {
    return fail("retained and proposed changes exceed the preview limit");
  }

  // Gathered from the whole list before validation, so a move may name a folder whose creation
  // comes later. Names that already have a folder are left out.
  KeySet planned_folder_keys;
  for (const auto& change : in_force) {
    auto kind = loose_change_kind(change);
    if (!kind || *kind != "create_folder") continue;
    auto name = required_text_field(change, "folder_name", 120);
    if (!name) continue;
    if (!find_folder_uuid_by_name(snapshot, *name))
      planned_folder_keys.insert(folder_name_key(*name));
  }
  const KeySet all_deleted_folders = deleted_folder_uuids(in_force);
  const KeySet all_deleted_books = deleted_book_uuids(in_force);
  // Retained changes are validated against retained deletions alone, because a retained change
  // without a preview fails the whole call. New changes are validated against the deletions of the
  // complete list.
  const KeySet retained_deleted_folders = deleted_folder_uuids(state.retained_changes);
  const KeySet retained_deleted_books = deleted_book_uuids(state.retained_changes);

  std::vector<LibraryOrganizeValidation> results;
  results.reserve(in_force.size());
  KeySet change_keys;
  for (size_t p = 0; p < in_force.size(); ++p) {
    const bool retained = p < retained_count;
    results.push_back(validate_library_organize_change(
        in_force[p], snapshot, planned_folder_keys,
        retained ? retained_deleted_folders : all_deleted_folders,
        retained ? retained_deleted_books : all_deleted_books, change_keys));
  }

  std::vector<LibraryOrganizeChangePreview> all_previews;
  for (const auto& result : results) {
    if (result.is_preview()) all_previews.push_back(*result.preview);
  }
  // A consistent list needs nothing more. Otherwise the retained previews form the base and new
  // ones are tried on top one by one, so a conflict is charged to a new change and does not remove
  // a retained one.
  if (!check_library_organize_preview(snapshot, all_previews)) {
    std::vector<LibraryOrganizeChangePreview> kept;
    for (size_t p = 0; p < retained_count; ++p) {
      if (results[p].is_preview()) kept.push_back(*results[p].preview);
    }
    std::vector<size_t> positions;
    std::vector<std::optional<LibraryOrganizeChangePreview>> previews;
    for (size_t p = 0; p < results.size(); ++p) {
      // Entries without a preview are pushed too, so positions in in_force index this list
      // directly.
      previews.push_back(results[p].preview);
      if (p >= retained_count) positions.push_back(p);
    }
    order_create_folders_first(positions, previews);
    for (size_t p : positions) {
      if (!results[p].is_preview()) continue;
      kept.push_back(*results[p].preview);
      if (auto st = check_library_organize_preview(snapshot, kept); !st) {
        results[p] = {LibraryOrganizeValidation::Outcome::Error, std::nullopt, st.error().message};
        // Taking the failed preview out again lets later changes be judged against the kept ones
        // alone.
        kept.pop_back();
      }
    }
  }

  std::vector<json> new_retained;
  std::vector<LibraryOrganizeChangePreview> changes;
  std::vector<LibraryOrganizeUpdatePreview> updates;
  json rejected = json::array();
  auto take = [&](const json& change, const LibraryOrganizeChangePreview& preview) {
    new_retained.push_back(change);
    changes.push_back(preview);
    if (preview.kind == LibraryOrganizeChangeKind::UpdateBookMetadata) {
      updates.push_back(preview.as<LibraryOrganizeUpdatePreview>());
    }
  };
  for (size_t p = 0; p < in_force.size(); ++p) {
    const auto& change = in_force[p];
    auto& result = results[p];
    if (p < retained_count) {
      if (!result.is_preview()) return fail("new submission conflicts with a retained change");
      take(change, *result.preview);
      continue;
    }
    const auto& origin = new_changes[p - retained_count];
    if (result.is_error()) {
      if (tracing) {
        trace(fmt::format("skipped_error={} change={}", result.error, json_text_or_null(change)));
      }
      // The change's own id comes first, then that of an identical pending change, then a new
      // number. Two equal failures in one list thus share an id, as the first is already pending
      // when the second is looked up.
      std::optional<uint64_t> id = origin.repair_id;
      if (!id) {
        for (const auto& [pending_id, pending_change] : pending) {
          if (structurally_equal(pending_change, change)) {
            id = pending_id;
            break;
          }
        }
      }
      if (!id) id = ++last_repair_id;
      pending[*id] = change;
      rejected.push_back(
          json{{"index", origin.index}, {"repair_id", *id}, {"error", result.error}});
    } else if (result.is_unchanged()) {
      if (tracing) trace(fmt::format("{}={}", "skipped_noop", json_text_or_null(change)));
      // Kept as a set of texts, so the same no-op sent again is counted once.
      unchanged_texts.insert(json_text_or_null(change));
      if (origin.repair_id) pending.erase(*origin.repair_id);
    } else {
      if (origin.repair_id) pending.erase(*origin.repair_id);
      take(change, *result.preview);
    }
  }
  // The earlier bound left out repairs pending from previous calls, so a list that passed it can
  // still fail here.
  if (new_retained.size() + pending.size() > kLibraryOrganizePreviewLimit) {
    return fail("retained and unresolved changes exceed the preview limit");
  }

  state.pending_repairs = std::move(pending);
  state.unchanged_texts = std::move(unchanged_texts);
  state.last_repair_id = last_repair_id;
  state.retained_changes = std::move(new_retained);
  LibraryOrganizeCandidatePreview candidate;
  candidate.prompt = std::string(prompt);
  candidate.changes = std::move(changes);
  candidate.updates = std::move(updates);
  candidate.skipped_count = state.unchanged_texts.size() + state.pending_repairs.size();
  candidate.total_book_count = snapshot.books.size();
  state.candidate = std::move(candidate);

  json pending_ids = json::array();
  for (const auto& [id, _] : state.pending_repairs) pending_ids.push_back(id);
  // An empty submission is accepted even with repairs pending, which lets the model finish;
  // finish_with_retained shows it that form.
  return json{{"accepted", state.pending_repairs.empty() || submitted->empty()},
              {"retained_count", state.retained_changes.size()},
              {"unchanged_count", state.unchanged_texts.size()},
              {"pending_repair_ids", std::move(pending_ids)},
              {"rejected_items", std::move(rejected)},
              {"resubmit", "include repair_id in each corrected change"},
              {"finish_with_retained", json{{"changes", json::array()}}}};
}

}  // namespace bq::library_organize
