// The evidence of the reading profile: one row of `user_profile_evidence`
// per signal the user gave (a note's text, an excerpt kept in a note, a
// prompt written for an AI note block, a book review, an ask-book question,
// a highlight, a concept looked up in the reader). Each recorder re-derives
// the rows of one source from the current library rows, so calling it again
// after any change of that source is always right. Everything runs inside
// the caller's transaction; the recorders do not weigh (callers call
// weigh_profile_evidence afterwards). Retired rows keep their data with
// `active` = 0 and come back with the next upsert of their `source_id`.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/highlights/highlight_rows.h"

namespace bq::library::profile {

inline constexpr std::string_view kExcludeFromAiProfileKey = "library.exclude_from_ai_profile";
inline constexpr size_t kEvidenceSnapshotChars = 1200;

// A book as the recorders see it. `excluded` is the library-wide switch
// `library.exclude_from_ai_profile` at the time of the lookup: while it is
// on, no evidence tied to a book is written.
struct ProfileBookRef {
  std::string uuid;
  std::string title;
  std::optional<std::string> author;
  bool excluded = false;
};

// Books looked up during one recorder call, found or not.
using ProfileBookMap = std::map<std::string, std::optional<ProfileBookRef>, std::less<>>;

struct NewProfileEvidence {
  std::string source_type;
  std::string source_id;
  std::optional<std::string> book_uuid;
  int64_t occurred_at = 0;
  int64_t captured_at = 0;
  double base_weight = 0;
  double half_life_days = 0;
  std::string text;
  nlohmann::json metadata = nlohmann::json::object();
};

// Upserts by `source_id` with `active` = 1, keeping the row's uuid. Stores
// the first 1200 characters of the text, a weight of at least 0.05 and a
// half-life of at least one day.
Status insert_user_profile_evidence(db::Connection& conn, NewProfileEvidence evidence);

// None when no book has the uuid.
Result<std::optional<ProfileBookRef>> lookup_profile_book(db::Connection& conn,
                                                          std::string_view book_uuid);
// None for an absent uuid or an unknown book; each uuid is looked up once per map.
Result<const ProfileBookRef*> lookup_profile_book_cached(
    db::Connection& conn, const std::optional<std::string>& book_uuid, ProfileBookMap& books);

// The note's text, its excerpt blocks and the prompts of its AI blocks.
// Retires every row of the note first and drops the AI profile snapshots.
Status record_note_profile_evidence(db::Connection& conn, std::string_view note_uuid, int64_t now);
// For a deleted note: retires its rows and drops the AI profile snapshots.
Status deactivate_note_profile_evidence(db::Connection& conn, std::string_view note_uuid);
// The book's review; a book without a rating, or excluded, has none.
Status record_book_profile_evidence(db::Connection& conn, std::string_view book_uuid, int64_t now);
// The user messages of an ask-book thread. Ends as retiring every row of
// the thread and upserting each question would, but writes only the rows
// whose values changed (the others get `captured_at` = `now`), so that a
// write of the thread that changes no question (an answer's status, say)
// stays cheap on a long thread.
Status record_ask_book_profile_evidence(db::Connection& conn, std::string_view thread_uuid,
                                        int64_t now);
// The rows the thread's questions give, as the recorder writes them; none
// for a deleted thread or one whose book is excluded.
Result<std::vector<NewProfileEvidence>> derive_ask_book_profile_evidence(
    db::Connection& conn, std::string_view thread_uuid, int64_t now);
// Looks the highlight's book up and writes (or retires) its row.
Status record_highlight_profile_evidence(db::Connection& conn, const db::BookHighlight& highlight,
                                         int64_t now);
// A deleted highlight, one without a book or text, or of an excluded book
// is retired (and the AI profile snapshots dropped); any other is written.
Status write_highlight_profile_evidence(db::Connection& conn, const db::BookHighlight& highlight,
                                        const ProfileBookRef* book, int64_t now);
// Leaves the book's highlight evidence as retiring every row under
// "highlight:reader:<book>:" and "highlight:kindle:<book>:" and writing the
// rows of its live highlights would, but writes only what differs. The
// prefixes match byte for byte, so a uuid holding '%' or '_' or another
// letter case reaches no other book.
Status refresh_book_highlight_profile_evidence(db::Connection& conn, std::string_view book_uuid,
                                               int64_t now);
// For a removed reader highlight: retires its row, drops the AI snapshots.
Status deactivate_highlight_profile_evidence(db::Connection& conn, std::string_view book_uuid,
                                             const std::optional<std::string>& cfi_range);

// "highlight:reader:<book>:<hash of the range>", a missing range hashed as "".
std::string highlight_evidence_source_id(std::string_view book_uuid,
                                         const std::optional<std::string>& cfi_range);
// min(characters / 90, 1.5).
double review_length_bonus(std::string_view text);
// Tags dropped ('>' always becoming a space), then the entities nbsp, amp,
// lt, gt, quot and #39 replaced in that order, each over the whole text.
std::string strip_note_markup(std::string_view content);

}  // namespace bq::library::profile
