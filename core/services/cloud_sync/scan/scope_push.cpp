/*
 * Pushes the pending local changes to the remote log and writes back what became of them.
 * dispatch_sync_scope collects up to four batches, lets push_device_changes take the devices out
 * of the account batch, and passes the rest as pointers to commit_and_record. That helper turns
 * the batches into the engine's entry types, commits them together and then marks the entities one
 * by one through the host. The steps share no state beyond the host, the engine and these batches.
 * Order matters: collect, commit, record refusals, then record successes.
 */
#include "core/services/cloud_sync/scan/scope_push.h"

#include <fmt/format.h>

#include <optional>

#include "core/services/cloud_sync/scan/push_activity.h"
#include "core/sync/records/entity_codecs.h"

namespace bq::cloud_sync {

namespace {

using sync::local_state::AskBookPushBatch;
using sync::local_state::NotesPushBatch;
using sync::local_state::StructuredPushBatch;

// device_uuid is not looked at, so an account batch whose devices have been moved out counts as
// empty when its other lists are.
bool is_empty(const AccountRecordSet& b) {
  return b.user_accounts.empty() && b.ai_profiles.empty() && b.fonts.empty() &&
         b.settings.empty() && b.devices.empty() && b.reading_positions.empty() &&
         b.reading_session_slices.empty();
}
bool is_empty(const StructuredPushBatch& b) {
  return b.bookmarks.empty() && b.highlights.empty() && b.translation_blocks.empty() &&
         b.tts_progress.empty() && b.folders.empty() && b.folder_memberships.empty() &&
         b.tags.empty();
}
bool is_empty(const NotesPushBatch& b) { return b.notes.empty() && b.blocks.empty(); }
bool is_empty(const AskBookPushBatch& b) { return b.threads.empty() && b.messages.empty(); }

// The lists are matched to the entry type's members by position, here and in the overloads below,
// so their order must follow that type's declaration.
domain::AccountScopeEntries entries_of(const AccountRecordSet& b) {
  return {b.user_accounts,     b.ai_profiles,           b.fonts, b.settings, b.devices,
          b.reading_positions, b.reading_session_slices};
}
domain::StructuredScopeEntries entries_of(const StructuredPushBatch& b) {
  return {b.bookmarks,          b.highlights, b.translation_blocks, b.tts_progress, b.folders,
          b.folder_memberships, b.tags};
}
domain::NotesScopeEntries entries_of(const NotesPushBatch& b) { return {b.notes, b.blocks}; }
domain::AskBookScopeEntries entries_of(const AskBookPushBatch& b) {
  return {b.threads, b.messages};
}

using sync::local_state::PushOutcome;
using MarkFn = Status (CloudSyncHost::*)(std::string_view, std::string_view, PushOutcome,
                                         std::optional<std::string_view>, int64_t);

// Calls `mark` once per entity of the lists, list by list; the first error
// stops the walk.
class OutcomeWalk {
 public:
  // The clock is read once here, so the entities marked by one walk share a single timestamp.
  OutcomeWalk(CloudSyncHost& host, MarkFn mark, PushOutcome outcome,
              std::optional<std::string_view> error)
      : host_(host), mark_(mark), outcome_(outcome), error_(error), now_(host.now_unix_seconds()) {}

  template <sync::records::SyncEntity T>
  OutcomeWalk& list(const std::vector<T>& entries) {
    for (const T& entry : entries) {
      // The chained calls cannot return early, so the check sits here: once a mark fails, the
      // remaining lists are still entered but mark nothing, and status() hands back that first
      // error.
      if (!status_) return *this;
      status_ = (host_.*mark_)(sync::records::kEntityKind<T>.entity_type,
                               domain::entity_identity(entry), outcome_, error_, now_);
    }
    return *this;
  }
  Status status() const { return status_; }

 private:
  CloudSyncHost& host_;
  MarkFn mark_;
  PushOutcome outcome_;
  // Only a view: the text must outlive the walk, which the callers ensure by keeping it in a local
  // variable.
  std::optional<std::string_view> error_;
  int64_t now_;
  Status status_;
};

// Despite its name, `ok` is whichever outcome is to be stored; a failed commit passes its failure
// outcome here, together with the error text.
Status record_account_push_outcomes(CloudSyncHost& host, const AccountRecordSet& b, PushOutcome ok,
                                    std::optional<std::string_view> error) {
  return OutcomeWalk(host, &CloudSyncHost::mark_account_push_result, ok, error)
      .list(b.user_accounts)
      .list(b.ai_profiles)
      .list(b.fonts)
      .list(b.settings)
      .list(b.devices)
      .list(b.reading_positions)
      .list(b.reading_session_slices)
      .status();
}
Status record_structured_push_outcomes(CloudSyncHost& host, const StructuredPushBatch& b,
                                       PushOutcome ok, std::optional<std::string_view> error) {
  return OutcomeWalk(host, &CloudSyncHost::mark_structured_push_result, ok, error)
      .list(b.bookmarks)
      .list(b.highlights)
      .list(b.translation_blocks)
      .list(b.tts_progress)
      .list(b.folders)
      .list(b.folder_memberships)
      .list(b.tags)
      .status();
}
Status record_note_push_outcomes(CloudSyncHost& host, const NotesPushBatch& b, PushOutcome ok,
                                 std::optional<std::string_view> error) {
  return OutcomeWalk(host, &CloudSyncHost::mark_note_push_result, ok, error)
      .list(b.notes)
      .list(b.blocks)
      .status();
}
Status record_ask_book_push_outcomes(CloudSyncHost& host, const AskBookPushBatch& b, PushOutcome ok,
                                     std::optional<std::string_view> error) {
  return OutcomeWalk(host, &CloudSyncHost::mark_ask_book_push_result, ok, error)
      .list(b.threads)
      .list(b.messages)
      .status();
}

// The non-empty batches of one commit; a null pointer takes no part.
struct CommitBatches {
  // Stays first, because push_account_changes fills it by position with CommitBatches{&batch},
  // leaving the other three null.
  const AccountRecordSet* account = nullptr;
  const StructuredPushBatch* structured = nullptr;
  const NotesPushBatch* notes = nullptr;
  const AskBookPushBatch* ask_book = nullptr;
};

// Stops at the first scope whose marks fail. If the second note cannot be marked, account and
// structured marks are already made, while the ask_book ones are not attempted.
Status record_all(CloudSyncHost& host, const CommitBatches& c, PushOutcome ok,
                  std::optional<std::string_view> error) {
  if (c.account) BQ_CHECK(record_account_push_outcomes(host, *c.account, ok, error));
  if (c.structured) BQ_CHECK(record_structured_push_outcomes(host, *c.structured, ok, error));
  if (c.notes) BQ_CHECK(record_note_push_outcomes(host, *c.notes, ok, error));
  if (c.ask_book) BQ_CHECK(record_ask_book_push_outcomes(host, *c.ask_book, ok, error));
  return {};
}

// Commits the batches under the activity protocol and records every
// outcome. Returns the recording error if any, else the commit error
// (`commit_error` receives it separately so the caller can rank it).
Status commit_and_record(CloudSyncHost& host, FileBackedV3Store& engine, const CommitBatches& c,
                         std::optional<Error>& commit_error) {
  // Declared at function level because `changes` holds pointers to them, which must stay valid
  // until the commit has returned.
  domain::AccountScopeEntries account;
  domain::StructuredScopeEntries structured;
  domain::NotesScopeEntries notes;
  domain::AskBookScopeEntries ask_book;
  domain::ChangedScopeEntries changes;
  // The assignment yields the local variable itself, so its address is what gets stored. A scope
  // without a batch is not assigned here.
  if (c.account) changes.account = &(account = entries_of(*c.account));
  if (c.structured) changes.structured = &(structured = entries_of(*c.structured));
  if (c.notes) changes.notes = &(notes = entries_of(*c.notes));
  if (c.ask_book) changes.ask_book = &(ask_book = entries_of(*c.ask_book));

  // The lambda limits the life of `activity`: it is destroyed as soon as the commit returns, on
  // success or failure, before any outcome is recorded.
  Result<std::vector<CloudSyncPushRejection>> committed = [&] {
    auto activity =
        begin_push_activity(host, activity_groups(c.account, c.structured, c.notes, c.ask_book));
    return engine.commit_changes_checked(changes);
  }();

  if (!committed) {
    // Kept in a named string because the marks receive only a view of it.
    const std::string text = host.error_display_text(committed.error());
    // If recording fails, this returns before commit_error is set, which is how a recording error
    // outranks the commit's own.
    BQ_CHECK(record_all(host, c, sync::local_state::push_outcome_of(committed.error()), text));
    commit_error = std::move(committed).error();
    // Success here means only that the outcomes were recorded; the caller must still look at
    // commit_error.
    return {};
  }
  // Refused entities do not turn the commit into an error: once they are recorded, the push still
  // counts as successful.
  for (const auto& rejection : *committed) BQ_CHECK(record_push_rejection(host, rejection));
  return record_all(host, c, PushOutcome::kSynced, std::nullopt);
}

}  // namespace

// Devices, AI profiles, reading session slices and TTS progress add no group, so a commit holding
// only devices gives an empty list.
std::vector<std::string> activity_groups(const AccountRecordSet* account,
                                         const StructuredPushBatch* structured,
                                         const NotesPushBatch* notes,
                                         const AskBookPushBatch* ask_book) {
  std::vector<std::string> groups;
  if (account) {
    if (!account->reading_positions.empty()) groups.emplace_back("reading_position");
    if (!account->settings.empty()) groups.emplace_back("settings");
    if (!account->user_accounts.empty()) groups.emplace_back("account");
    if (!account->fonts.empty()) groups.emplace_back("font");
  }
  if (structured) {
    if (!structured->bookmarks.empty() || !structured->highlights.empty() ||
        !structured->translation_blocks.empty()) {
      groups.emplace_back("structured");
    }
    if (!structured->folders.empty() || !structured->folder_memberships.empty() ||
        !structured->tags.empty()) {
      groups.emplace_back("metadata");
    }
  }
  if (notes && !is_empty(*notes)) groups.emplace_back("note");
  if (ask_book && !is_empty(*ask_book)) groups.emplace_back("ask_book");
  return groups;
}

std::string push_rejection_text(const CloudSyncPushRejection& r) {
  return fmt::format("{} entity_type={} entity_uuid={} actual_bytes={} max_bytes={}", r.code,
                     r.entity_type, r.entity_uuid, r.actual_bytes, r.max_bytes);
}

// The type strings must cover the kinds that are pushed. An unlisted one fails before any mark is
// made, and commit_and_record then ends without writing the success marks, although the commit
// itself went through.
Status record_push_rejection(CloudSyncHost& host, const CloudSyncPushRejection& rejection) {
  const std::string_view type = rejection.entity_type;
  MarkFn mark = nullptr;
  if (type == "note" || type == "note_block") {
    mark = &CloudSyncHost::mark_note_push_result;
  } else if (type == "setting" || type == "user_font" || type == "user_account" ||
             type == "cloud_device" || type == "user_ai_profile" || type == "reading_position" ||
             type == "reading_session_slice") {
    mark = &CloudSyncHost::mark_account_push_result;
  } else if (type == "bookmark" || type == "book_tag" || type == "highlight" ||
             type == "book_folder" || type == "translation_block" || type == "book_tts_progress" ||
             type == "book_folder_membership") {
    mark = &CloudSyncHost::mark_structured_push_result;
  } else if (type == "ask_book_thread" || type == "ask_book_message") {
    mark = &CloudSyncHost::mark_ask_book_push_result;
  } else {
    return fail(fmt::format("unsupported cloud sync push rejection entity type: {}", type));
  }
  const std::string text = push_rejection_text(rejection);
  const int64_t now = host.now_unix_seconds();
  return (host.*mark)(type, rejection.entity_uuid, PushOutcome::kTooLarge, text, now);
}

Status push_account_changes(CloudSyncHost& host, FileBackedV3Store& engine,
                            const AccountRecordSet& batch) {
  if (is_empty(batch)) return {};
  std::optional<Error> commit_error;
  BQ_CHECK(commit_and_record(host, engine, CommitBatches{&batch}, commit_error));
  // By now the entities have been marked with the failure, so the error only informs the caller.
  if (commit_error) return fail(std::move(*commit_error));
  return {};
}

Status push_device_changes(CloudSyncHost& host, FileBackedV3Store& engine,
                           AccountRecordSet& batch) {
  if (batch.devices.empty()) return {};
  AccountRecordSet devices;
  devices.device_uuid = batch.device_uuid;
  // The devices leave `batch` whatever the push then returns, so a failed device push is not
  // repeated in the commit that follows.
  devices.devices = std::exchange(batch.devices, {});
  return push_account_changes(host, engine, devices);
}

Status dispatch_sync_scope(CloudSyncHost& host, FileBackedV3Store& engine) {
  // One call makes one round: with 120 notes pending, at most 50 are asked for, and nothing here
  // loops for the rest.
  AccountRecordSet account = BQ_TRY(host.collect_account_changes(kPushLimitPerKind));
  // The status is held back rather than returned, so a failed device push does not keep the other
  // changes from being sent.
  const Status device_status = push_device_changes(host, engine, account);
  const StructuredPushBatch structured = BQ_TRY(host.collect_structured_changes(kPushLimitPerKind));
  const NotesPushBatch notes = BQ_TRY(host.collect_note_changes(kPushLimitPerKind));
  const AskBookPushBatch ask_book = BQ_TRY(host.collect_ask_book_changes(kPushLimitPerKind));

  CommitBatches batches;
  // Tested after the devices were moved out, so an account batch that held nothing else takes no
  // part in this commit.
  if (!is_empty(account)) batches.account = &account;
  if (!is_empty(structured)) batches.structured = &structured;
  if (!is_empty(notes)) batches.notes = &notes;
  if (!is_empty(ask_book)) batches.ask_book = &ask_book;
  if (!batches.account && !batches.structured && !batches.notes && !batches.ask_book) {
    if (!device_status) return device_status;
    // With nothing left to send, the engine is still asked to resume a pending commit, but only if
    // the device push succeeded or had nothing to do.
    return engine.resume_pending_commit();
  }

  std::optional<Error> commit_error;
  BQ_CHECK(commit_and_record(host, engine, batches, commit_error));
  // When both pushes failed, the device error is the one returned; the commit's error has already
  // reached the host as the text of the failure marks.
  if (!device_status) return device_status;
  if (commit_error) return fail(std::move(*commit_error));
  return {};
}

}  // namespace bq::cloud_sync
