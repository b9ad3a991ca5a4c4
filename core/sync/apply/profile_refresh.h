// Bringing the reader-profile evidence up to date after pulled records were
// applied: the notes and ask-book threads that changed, and the highlights
// of the books whose highlights changed. Each runs inside the caller's
// transaction and weighs the profile once at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"

namespace bq::sync::apply {

// Nothing for an empty list; otherwise each distinct note re-derived in
// byte order, then the profile weighed.
Status finish_notes_apply(db::Connection& conn,
                          std::span<const domain::CoreOwnedEntityChange> changed_notes,
                          int64_t now);
Status finish_ask_book_apply(db::Connection& conn,
                             std::span<const domain::CoreOwnedEntityChange> changed_threads,
                             int64_t now);
// For each distinct book: retires the evidence of its highlights (matched by
// the exact source prefix, so a uuid holding LIKE wildcards reaches no other
// book), derives it again from the book's live highlights, then weighs.
Status deactivate_deleted_profile_evidence(db::Connection& conn,
                                           std::span<const std::string> book_uuids, int64_t now);

}  // namespace bq::sync::apply
