// What a note change leaves besides its rows: the sync intent recorded
// inside the change's transaction, and the change notice published after
// its commit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/domain/note_record.h"

namespace bq::library::notes {

// Inside the caller's write transaction: one "structured_push" intent for
// "note:<uuid>" and a "note_block:<uuid>" key per block (any order,
// repeats allowed), coalesced under the note's key.
Status push_note_structured_change(db::Connection& conn, std::string_view note_uuid,
                                   const std::vector<std::string>& block_uuids, int64_t now);

// A fresh notice naming the note, owned by its related book when it has one.
domain::CoreDomainChangeBatch note_change_notice(const domain::NoteRecord& note);
// The notice of a note known only by its uuid; a note that is gone is named
// without owner and without a profile change.
Result<domain::CoreDomainChangeBatch> note_change_batch_for_uuid(db::Connection& conn,
                                                                 std::string_view note_uuid);

}  // namespace bq::library::notes
