// The full rebuild of the reading profile behind the two refresh commands:
// every evidence row is retired, the AI profile is dropped, the evidence is
// derived again from notes, ask-book threads, highlights and books and
// weighed, all in one transaction. Then the overview is built as the read
// commands build it.
#pragma once

#include <cstdint>
#include <utility>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/library/profile/profile_audit.h"
#include "core/library/profile/profile_context.h"

namespace bq::library::profile {

// One synchronisation intent naming all seven AI profile entities; nothing
// is recorded while no synchronisation account is configured.
Status record_ai_profile_change(db::Connection& conn, int64_t now);
// Rolls everything back on the first error.
Status rebuild_profile_evidence(db::Connection& conn, int64_t now);

// The overview after a rebuild, with a fresh notice whose only flag is
// `ai_profile_changed`.
Result<std::pair<ProfileOverview, domain::CoreDomainChangeBatch>> refresh_profile_overview(
    db::Connection& conn, int64_t now);
Result<std::pair<ProfileAuditOverview, domain::CoreDomainChangeBatch>> refresh_profile_audit(
    db::Connection& conn, int64_t now);

}  // namespace bq::library::profile
