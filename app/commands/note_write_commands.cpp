// The note commands that write: saving a note document and the two
// deletions. Each runs its write on the main library connection, then sends
// the sync-intent job and publishes the change notice.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands/blocking_reply.h"
#include "app/commands/library_command.h"
#include "app/commands/note_commands.h"
#include "core/services/notes/note_saving.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {

namespace {

using services::search::LazySearchAdapter;

// The save request as the front end sends it. save_body moves most members into a NoteInput, while
// note_uuid and replace_blocks go to the store call as separate arguments.
struct SaveNoteDocumentInput {
  std::optional<std::string> note_uuid;
  std::optional<std::string> title;
  std::string content;
  std::string note_type;
  std::optional<std::string> related_book_uuid;
  std::vector<db::NoteBlockUpsert> blocks;
  bool replace_blocks = false;
};
BQ_JSON_RECORD(SaveNoteDocumentInput, "SaveNoteDocumentInput",
               field("note_uuid", &SaveNoteDocumentInput::note_uuid),
               field("title", &SaveNoteDocumentInput::title),
               field("content", &SaveNoteDocumentInput::content),
               field("note_type", &SaveNoteDocumentInput::note_type),
               field("related_book_uuid", &SaveNoteDocumentInput::related_book_uuid),
               field("blocks", &SaveNoteDocumentInput::blocks),
               field("replace_blocks", &SaveNoteDocumentInput::replace_blocks))

struct SaveNoteDocumentResult {
  domain::NoteRecord note;
  std::vector<db::NoteBlock> blocks;
  bool created = false;
  // Also decides whether save_body sends the sync-intent job. It is separate from created, and
  // both are copied from the store's outcome.
  bool changed = false;
};
BQ_JSON_RECORD(SaveNoteDocumentResult, "SaveNoteDocumentResult",
               field("note", &SaveNoteDocumentResult::note),
               field("blocks", &SaveNoteDocumentResult::blocks),
               field("created", &SaveNoteDocumentResult::created),
               field("changed", &SaveNoteDocumentResult::changed))

struct ThoughtNoteDeletionReply {
  // With null_when_absent the key stays in the reply as null when no highlight was deleted, so the
  // front end can count on finding it.
  std::optional<std::string> deleted_highlight_uuid;
};
BQ_JSON_RECORD(ThoughtNoteDeletionReply, "ThoughtNoteDeletionReply",
               field("deleted_highlight_uuid", &ThoughtNoteDeletionReply::deleted_highlight_uuid,
                     null_when_absent))

Result<SaveNoteDocumentResult> save_body(AppHandle& app, const InvokeRequest& request,
                                         SaveNoteDocumentInput input) {
  // Read before the index is opened and the lock awaited, so the time marks the start of the save
  // however long those take.
  const int64_t now = command_now();
  auto adapter = BQ_TRY(take_state<LazySearchAdapter>(app, request, "search"));
  // Obtained before the lock, since opening may take time and a failure here must end the save
  // with nothing written.
  auto index = BQ_TRY(adapter->get_or_open_search_index());
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  library::notes::NoteInput note;
  // From here the content, type, blocks, title and book are moved out of the input, so only
  // note_uuid and replace_blocks may still be read from it.
  note.content = std::move(input.content);
  note.note_type = std::move(input.note_type);
  note.blocks = std::move(input.blocks);
  note.title = std::move(input.title);
  note.related_book_uuid = std::move(input.related_book_uuid);
  // Declared outside the locked block so that the outcome outlives the guard. The optional lets it
  // start empty and be built in place once the lock is held.
  std::optional<Result<library::notes::NoteSaveOutcome>> outcome;
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    outcome.emplace(services::notes::store_note_document(
        *guard, *index, input.note_uuid, std::move(note), input.replace_blocks, now));
  }
  // Unwrapped after the block has ended, so an error return, the sync job and the change notice
  // all happen without the main connection locked.
  auto saved = BQ_TRY(std::move(*outcome));
  // A save that changed nothing sends no sync job. The publish call below is made either way, with
  // whatever changes the store reported.
  if (saved.changed) detail::send_sync_intent(app);
  publish_app_changes(app, std::move(saved.changes));
  return SaveNoteDocumentResult{std::move(saved.detail.note), std::move(saved.detail.blocks),
                                saved.created, saved.changed};
}

// The index is obtained before the connection is locked; a failure to get
// it ends the deletion before any write.
template <class Delete>
void run_note_deletion(AppHandle& app, InvokeRequest& request, Delete remove) {
  // The uuid is checked first, so a bad request gets its argument error without the index being
  // opened. This function returns void, hence the explicit error replies in place of BQ_TRY.
  auto uuid = take_arg<std::string>(request, "noteUuid");
  if (!uuid) return reply_error(request, uuid.error());
  const int64_t now = command_now();
  auto adapter = take_state<LazySearchAdapter>(app, request, "search");
  if (!adapter) return reply_error(request, adapter.error());
  auto index = (*adapter)->get_or_open_search_index();
  if (!index) return reply_error(request, index.error());
  // The closure holds index, uuid and now by reference, so it must not be kept or run after this
  // function returns. The remove callback supplies a Changed value, which pairs the reply with the
  // change batch.
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) { return remove(conn, **index, *uuid, now); });
}

}  // namespace

void save_note_document(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<SaveNoteDocumentInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  reply_from_blocking_pool(app, std::move(request),
                           [input = std::move(*input)](AppHandle& a, const InvokeRequest& r) {
                             return save_body(a, r, input);
                           });
}

void delete_note(AppHandle& app, InvokeRequest request) {
  run_note_deletion(app, request,
                    [](db::Connection& conn, bq::search::SearchIndexHandle& index,
                       const std::string& uuid, int64_t now) -> Result<Changed<std::monostate>> {
                      auto batch =
                          BQ_TRY(services::notes::delete_note_records(conn, index, uuid, now));
                      // The empty first member is the reply value, as this deletion has nothing to
                      // report beyond success. The batch carries what was changed.
                      return Changed<std::monostate>{{}, std::move(batch)};
                    });
}

// Differs from delete_note in the store call and in its reply, which tells the front end whether a
// highlight went with the note.
void delete_thought_note(AppHandle& app, InvokeRequest request) {
  run_note_deletion(
      app, request,
      [](db::Connection& conn, bq::search::SearchIndexHandle& index, const std::string& uuid,
         int64_t now) -> Result<Changed<ThoughtNoteDeletionReply>> {
        auto deletion =
            BQ_TRY(services::notes::delete_thought_note_records(conn, index, uuid, now));
        // The inner braces build the reply from the optional highlight uuid, and the second member
        // is the change batch. Swapping them would not compile, as their types differ.
        return Changed<ThoughtNoteDeletionReply>{{std::move(deletion.deleted_highlight_uuid)},
                                                 std::move(deletion.changes)};
      });
}

}  // namespace bq::app::commands
