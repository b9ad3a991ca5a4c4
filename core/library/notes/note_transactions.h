// The write transactions behind the note commands: save a note document,
// delete a note, and delete a note of the thoughts view together with the
// one highlight it quotes. Each is one write transaction that changes the
// rows, retires the note's reading-profile evidence and records the sync
// intent before it commits. The full-text index is the caller's to update
// after the commit (core/services/notes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/library/notes/note_store.h"

namespace bq::library::notes {

struct NoteSaveOutcome {
  NoteDetail detail;
  bool created = false;
  // Something was written; an unchanged save writes nothing and its notice
  // is empty.
  bool changed = false;
  domain::CoreDomainChangeBatch changes;
};

struct ThoughtNoteDeletion {
  domain::CoreDomainChangeBatch changes;
  std::optional<std::string> deleted_highlight_uuid;
};

// Creates the note when `note_uuid` is none (whatever `replace_blocks`
// says, the blocks are written as the whole list); otherwise updates the
// live note: with `replace_blocks` the blocks become the note's list, else
// they are merged into it and nothing is removed. A title holding U+0000 is
// refused before anything is written.
Result<NoteSaveOutcome> save_note_document_rows(db::Connection& conn,
                                                const std::optional<std::string>& note_uuid,
                                                NoteInput input, bool replace_blocks, int64_t now);

Result<domain::CoreDomainChangeBatch> delete_note_rows(db::Connection& conn,
                                                       std::string_view note_uuid, int64_t now);

// When the note's excerpts name exactly one live highlight, that highlight
// goes too; with none, or with several, every highlight stays.
Result<ThoughtNoteDeletion> delete_thought_note_rows(db::Connection& conn,
                                                     std::string_view note_uuid, int64_t now);

}  // namespace bq::library::notes
