// The remote overview: how many books, notes, ask-book threads and
// highlights are alive in the remote log and when the newest live content
// record was written, computed from the engine's loaded remote state and
// cached in it until its records change.
#pragma once

#include "core/sync/engine/entry_records.h"
#include "core/sync/records/status.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// The overview of the records. The first book, note, highlight or
// ask-book-thread payload that does not decode fails the whole overview;
// records of other types count for nothing.
Result<records::CloudSyncRemoteOverview> compute_remote_overview(RecordSpan records);

}  // namespace bq::sync::engine
