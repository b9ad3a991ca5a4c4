// What an AI analysis of the reading profile may see: the active evidence
// minus the rows of local-only books, notes and threads, and the input hash
// that identifies that evidence (an AI profile built from other evidence is
// not current).
#pragma once

#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/devices/account_rows.h"

namespace bq::library::profile {

// Active rows, newest first; with no local-only book every row is kept.
Result<std::vector<db::UserProfileEvidence>> load_analysis_evidence(db::Connection& conn);
// 16 hexadecimal digits over the rows in any order.
std::string compute_profile_input_hash(const std::vector<db::UserProfileEvidence>& rows);
Result<std::string> current_profile_input_hash(db::Connection& conn);

}  // namespace bq::library::profile
