/*
 * Pulls the account, structured, note and ask-book records for a scan and merges what changed into
 * the run's batch. The last three share run_pull_phase, which gets the scope's own work as three
 * callables: read from the engine, apply through the host, add counts to the log. The account pull
 * follows the same path of cursor, engine view and apply, but without notices or log rows. The
 * merge functions are separate, so that the caller can keep going after one failed pull and merge
 * only the summaries it received.
 */
#include "core/services/cloud_sync/scan/scope_pulls.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/json/record.h"

namespace bq::cloud_sync {

namespace {

using sync::apply::AskBookPullSummary;
using sync::apply::NotePullSummary;
using sync::apply::StructuredPullSummary;

constexpr std::string_view kProfileTitle = "profile.cloud";

// The constants below fill these fields by position, so a new or moved field must be matched in
// all three.
struct PhaseTexts {
  std::string_view kind;  // empty: no progress notices
  std::string_view processing_detail;
  std::string_view success_detail;
  // More than a label: it also selects the saved cursor of the scope, so changing it would make
  // the next pull look up another cursor.
  std::string_view prefix;
  std::string_view start_stage;
  std::string_view start_message;
  std::string_view done_stage;
  std::string_view done_message;
};

constexpr PhaseTexts kStructured{
    "cloud_structured_sync",          "activity.cloud.structured",
    "activity.cloud.structured_done", "structured",
    "structured_pull_start",          "Starting structured cloud pull.",
    "structured_pull_done",           "Structured cloud pull finished."};
constexpr PhaseTexts kNotes{
    "cloud_note_sync", "activity.cloud.notes",     "activity.cloud.notes_done",
    "notes",           "note_pull_start",          "Starting cloud note pull.",
    "note_pull_done",  "Cloud note pull finished."};
// The empty kind keeps this phase out of the progress notices, and the two detail texts are then
// unused. Its log rows are still written when detailed logging is on.
constexpr PhaseTexts kAskBook{"",
                              "",
                              "",
                              "ask_book",
                              "ask_book_pull_start",
                              "Starting cloud ask book pull.",
                              "ask_book_pull_done",
                              "Cloud ask book pull finished."};

Status append_phase_log(CloudSyncHost& host, const std::string& run_id, std::string_view stage,
                        std::string_view level, std::string_view message,
                        const nlohmann::ordered_json& details) {
  sync::local_state::CloudSyncLogEntry entry;
  entry.run_id = run_id;
  entry.stage = std::string(stage);
  entry.level = std::string(level);
  entry.message = std::string(message);
  // The details are stored as JSON text, not as a structure.
  entry.details_json = details.dump();
  entry.created_at = host.now_unix_seconds();
  return host.append_sync_log(entry);
}

// A summary in its written form, the field order of its declaration.
template <class Summary>
nlohmann::ordered_json summary_json(const Summary& summary) {
  // Goes through text so that the one writer of the summary decides its form; the ordered type
  // then keeps the fields as written, where the library's default type would sort them by name.
  return nlohmann::ordered_json::parse(json::write(summary));
}

// One phase: the run id of its log rows, the start notice and row, the
// cursor, the engine's page, the apply, the done notice and row.
template <class Entries, class Summary, class Pull, class Apply, class Details>
Result<Summary> run_pull_phase(const ScopePullInputs& in, const PhaseTexts& texts, Pull pull,
                               Apply apply, Details details) {
  // An error in any step returns at once, so a phase that fails after its start has a start notice
  // and row but no matching end. The log run id is made new for each call and ties the two rows of
  // one phase together.
  CloudSyncHost& host = in.host;
  const std::string log_run_id = host.new_uuid();
  if (!texts.kind.empty()) {
    BQ_CHECK(host.emit_job_progress(texts.kind, "Processing", texts.processing_detail, "",
                                    kProfileTitle));
  }
  if (in.detailed_logging) {
    nlohmann::ordered_json start;
    start["uid"] = std::string(in.provider_account_id);
    BQ_CHECK(
        append_phase_log(host, log_run_id, texts.start_stage, "info", texts.start_message, start));
  }
  // Read before the pull and kept unchanged, because the closing log row compares it with the new
  // position.
  const std::optional<std::string> cursor =
      BQ_TRY(host.load_delta_cursor(in.account_key, texts.prefix));
  auto pulled = BQ_TRY(pull(cursor));
  // The view and fingerprint are moved into the page, so from here on only the page may be used
  // for them. The partial flag goes along so that the apply can tell an incomplete view.
  sync::apply::DeltaPullPage<Entries> page{std::move(pulled.view), std::move(pulled.fingerprint),
                                           pulled.partial};
  // Taken after the engine's read, so that the apply gets the time at which it really starts.
  const int64_t now = host.now_unix_seconds();
  Summary summary = BQ_TRY(apply(page, now));
  if (!texts.kind.empty()) {
    BQ_CHECK(
        host.emit_job_progress(texts.kind, "Success", texts.success_detail, "", kProfileTitle));
  }
  if (in.detailed_logging) {
    nlohmann::ordered_json done;
    done["result"] = summary_json(summary);
    // The page was only lent to the apply, so its entries can still be counted here. The counts
    // describe what was pulled, while the summary tells what the apply made of it.
    details(done, page.entries, summary);
    // Compares the position after the pull with the one before: if both are the same the row says
    // false, and a first pull without a saved cursor that yields one says true.
    done["provider_cursor_advanced"] = page.next_cursor != cursor;
    // A single conflict raises the row to "warn"; with none it stays at "info".
    BQ_CHECK(append_phase_log(host, log_run_id, texts.done_stage,
                              summary.conflicts > 0 ? "warn" : "info", texts.done_message, done));
  }
  return summary;
}

template <class T>
void append_all(std::vector<T>& into, std::vector<T> from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.end()));
}

}  // namespace

// Returns only the changes from the apply; an error from the cursor, the engine or the apply is
// returned to the caller, which decides whether the run goes on.
Result<domain::CoreDomainChangeBatch> pull_account_records(CloudSyncHost& host,
                                                           FileBackedV3Store& engine,
                                                           std::string_view account_key) {
  auto cursor = BQ_TRY(host.load_delta_cursor(account_key, "account"));
  auto pulled = BQ_TRY(engine.pull_account_entries(std::move(cursor)));
  sync::apply::AccountPullPage page{std::move(pulled.view), std::move(pulled.fingerprint),
                                    pulled.partial};
  const int64_t now = host.now_unix_seconds();
  auto applied = BQ_TRY(host.apply_account_pull_page(account_key, page, now));
  return std::move(applied.changes);
}

Result<StructuredPullSummary> pull_structured_records(const ScopePullInputs& in) {
  return run_pull_phase<domain::StructuredScopeEntries, StructuredPullSummary>(
      in, kStructured,
      [&](std::optional<std::string> cursor) { return in.engine.pull_structured_entries(cursor); },
      [&](const sync::apply::StructuredPullPage& page, int64_t now) {
        return in.host.apply_structured_pull_page(in.account_key, page, now);
      },
      [](nlohmann::ordered_json& d, const domain::StructuredScopeEntries& e,
         const StructuredPullSummary& s) {
        // A fixed zero, not a count taken from the pulled entries.
        d["reading"] = 0;
        d["bookmarks"] = e.bookmarks.size();
        d["highlights"] = e.highlights.size();
        d["book_folders"] = e.folders.size();
        d["book_folder_memberships"] = e.folder_memberships.size();
        d["book_tags"] = e.tags.size();
        d["missing_book_count"] = s.missing_book_uuids.size();
        // Limits the row to five uuids and keeps the range within the list: with 12 missing books
        // the count says 12 and five are listed, with 2 both are listed.
        const size_t sample = std::min<size_t>(5, s.missing_book_uuids.size());
        d["missing_book_sample"] = texts_to_json_array(
            {s.missing_book_uuids.begin(), s.missing_book_uuids.begin() + sample});
      });
}

// The summary is not used for the extra counts, since run_pull_phase already logs it whole under
// "result".
Result<NotePullSummary> pull_cloud_notes(const ScopePullInputs& in) {
  return run_pull_phase<domain::NotesScopeEntries, NotePullSummary>(
      in, kNotes,
      [&](std::optional<std::string> cursor) { return in.engine.pull_note_entries(cursor); },
      [&](const sync::apply::NotesPullPage& page, int64_t now) {
        return in.host.apply_notes_pull_page(in.account_key, page, now);
      },
      [](nlohmann::ordered_json& d, const domain::NotesScopeEntries& e, const NotePullSummary&) {
        d["notes"] = e.notes.size();
        d["blocks"] = e.note_blocks.size();
      });
}

Result<AskBookPullSummary> pull_cloud_ask_book(const ScopePullInputs& in) {
  return run_pull_phase<domain::AskBookScopeEntries, AskBookPullSummary>(
      in, kAskBook,
      [&](std::optional<std::string> cursor) { return in.engine.pull_ask_book_entries(cursor); },
      [&](const sync::apply::AskBookPullPage& page, int64_t now) {
        return in.host.apply_ask_book_pull_page(in.account_key, page, now);
      },
      [](nlohmann::ordered_json& d, const domain::AskBookScopeEntries& e,
         const AskBookPullSummary&) {
        d["threads"] = e.threads.size();
        d["messages"] = e.messages.size();
      });
}

// The per-scope lists are not part of summary.changes and are appended by hand. Normalising comes
// last, so that it covers the appended entries as well as the merged ones.
void merge_structured_summary(domain::CoreDomainChangeBatch& run, StructuredPullSummary summary) {
  domain::merge_change_batch(run, std::move(summary.changes));
  append_all(run.bookmark_book_uuids, std::move(summary.bookmark_book_uuids));
  append_all(run.highlight_book_uuids, std::move(summary.highlight_book_uuids));
  append_all(run.translation_book_uuids, std::move(summary.translation_book_uuids));
  append_all(run.tts_book_uuids, std::move(summary.tts_book_uuids));
  append_all(run.library_book_uuids, std::move(summary.library_book_uuids));
  // Once true the flag stays true, so a later pull without structure changes cannot hide an
  // earlier one.
  run.library_structure_changed =
      run.library_structure_changed || summary.library_structure_changed;
  domain::normalize_change_batch(run);
}

void merge_notes_summary(domain::CoreDomainChangeBatch& run, NotePullSummary summary) {
  domain::merge_change_batch(run, std::move(summary.changes));
  append_all(run.notes, std::move(summary.changed_notes));
  domain::normalize_change_batch(run);
}

// Changed threads join those the catalog apply may already have added to the same batch, which is
// why the list is appended to and not replaced.
void merge_ask_book_summary(domain::CoreDomainChangeBatch& run, AskBookPullSummary summary) {
  domain::merge_change_batch(run, std::move(summary.changes));
  append_all(run.ask_book_threads, std::move(summary.changed_threads));
  domain::normalize_change_batch(run);
}

nlohmann::ordered_json texts_to_json_array(const std::vector<std::string>& texts) {
  // Starts as an explicit array, so that an empty list is written as [] and not as null.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

}  // namespace bq::cloud_sync
