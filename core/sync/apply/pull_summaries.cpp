#include "core/sync/apply/pull_summaries.h"

#include "core/sync/apply/conflict_rule.h"

namespace bq::sync::apply {

StructuredPullSummary new_apply_change_sets() { return StructuredPullSummary{}; }

void note_missing_structured_book(StructuredPullSummary& summary, std::string_view uuid) {
  ++summary.skipped_missing_books;
  append_once(summary.missing_book_uuids, uuid);
}

void note_missing_book(AskBookPullSummary& summary, std::string_view book_uuid) {
  ++summary.skipped_missing_books;
  append_once(summary.missing_book_uuids, book_uuid);
}

}  // namespace bq::sync::apply
