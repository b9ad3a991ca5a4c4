// The reading-profile bookkeeping that book, bookmark and highlight edits run
// inside their transactions: turning off the evidence of a removed highlight
// and dropping the AI profile snapshots that relied on it.
#pragma once

#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::library::books {

// "highlight:reader:<book>:<16 hex digits of the 64-bit FNV-1a of the range>".
std::string highlight_evidence_source_id(std::string_view book_uuid, std::string_view cfi_range);

Status delete_user_ai_profile_snapshots(db::Connection& conn);
// Turns off the evidence of one highlight and drops the AI profile snapshots.
Status deactivate_profile_evidence_source(db::Connection& conn, std::string_view book_uuid,
                                          std::string_view cfi_range);

}  // namespace bq::library::books
