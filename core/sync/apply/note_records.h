// Applying one batch of pulled notes and note blocks to the library under
// the conflict rule: the newer side wins, a tie with other content is kept
// as a conflict, and a block whose note has not arrived is parked until it
// does. Runs inside the caller's transaction and never ends it.
#pragma once

#include <cstdint>
#include <span>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"
#include "core/sync/apply/pull_summaries.h"

namespace bq::sync::apply {

Result<NotePullSummary> apply_note_records(db::Connection& conn,
                                           std::span<const domain::CloudNoteEntry> notes,
                                           std::span<const domain::CloudNoteBlockEntry> blocks,
                                           int64_t now);

}  // namespace bq::sync::apply
