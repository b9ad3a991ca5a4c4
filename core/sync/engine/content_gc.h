// The review of content garbage-collection candidates that each maintenance
// run makes: a candidate that the loaded records name again, whose object
// is gone, or whose object was rewritten since it was marked is dropped; an
// unchanged one is marked afresh for another day. No content object is ever
// deleted here.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/log/objects/object_paths.h"
#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

class FileBackedV3Store;

inline constexpr uint64_t kContentGcReviewLimit = 8;
inline constexpr int64_t kContentGcDelaySeconds = 86400;

// The remote paths that the current, not deleted entries of the records
// name as content: book covers, book files, user fonts and the default
// cover images. Decoding runs books, book files, fonts, settings; the first
// failure is returned.
Result<std::set<std::string>> content_reference_set(
    const std::vector<records::CloudFileBackedChangeRecord>& records);

// A fresh candidate for an object as stored now, due one day after `now`
// (saturating).
log::objects::CloudFileBackedV3ContentGcCandidate content_gc_candidate(
    const records::CloudFileBackedObjectMetadata& object, int64_t now);

// Reviews up to 8 due candidates in path order after reloading the remote
// state. Needs the context's state store.
Status review_content_gc_candidates(FileBackedV3Store& engine, const EngineContext& context,
                                    int64_t now);

}  // namespace bq::sync::engine
