// The reading-profile steps that book, bookmark and highlight edits run
// inside their transactions. Deactivating evidence is plain bookkeeping and
// lives here; recording and weighing evidence belong to the reading-profile
// feature, which installs its operations with set_profile_evidence_hooks.
// Until it does, those steps do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/highlights/highlight_rows.h"

namespace bq::library::books {

struct ProfileEvidenceHooks {
  std::function<Status(db::Connection&, int64_t now)> weigh;
  std::function<Status(db::Connection&, std::string_view book_uuid, int64_t now)> record_book;
  std::function<Status(db::Connection&, const db::BookHighlight&, int64_t now)> record_highlight;
  std::function<Status(db::Connection&, std::string_view note_uuid, int64_t now)> record_note;
  std::function<Status(db::Connection&, std::string_view thread_uuid, int64_t now)> record_ask_book;
};

// Installs the hooks process-wide; a missing member stays a no-op.
void set_profile_evidence_hooks(ProfileEvidenceHooks hooks);

Status weigh_profile_evidence(db::Connection& conn, int64_t now);
Status record_book_profile_evidence(db::Connection& conn, std::string_view book_uuid, int64_t now);
Status record_highlight_profile_evidence(db::Connection& conn, const db::BookHighlight& highlight,
                                         int64_t now);
// Each highlight in order; the first error ends it.
Status record_highlights_profile_evidence(db::Connection& conn,
                                          std::span<const db::BookHighlight> highlights,
                                          int64_t now);
Status record_note_profile_evidence(db::Connection& conn, std::string_view note_uuid, int64_t now);
Status record_ask_book_profile_evidence(db::Connection& conn, std::string_view thread_uuid,
                                        int64_t now);

// "highlight:reader:<book>:<16 hex digits of the 64-bit FNV-1a of the range>".
std::string highlight_evidence_source_id(std::string_view book_uuid, std::string_view cfi_range);

Status delete_user_ai_profile_snapshots(db::Connection& conn);
// Turns off the evidence of one highlight and drops the AI profile snapshots.
Status deactivate_profile_evidence_source(db::Connection& conn, std::string_view book_uuid,
                                          std::string_view cfi_range);

}  // namespace bq::library::books
