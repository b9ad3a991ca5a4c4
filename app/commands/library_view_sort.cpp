/*
 * Maps the two sort texts sent with a library request to enum values by plain comparison, with a
 * fallback instead of an error.
 */
#include "app/commands/library_view_sort.h"

namespace bq::app::commands {

domain::LibrarySortField library_sort_field_from_arg(std::string_view field) {
  using domain::LibrarySortField;
  if (field == "addedTime") return LibrarySortField::kAddedTime;
  if (field == "title") return LibrarySortField::kTitle;
  if (field == "author") return LibrarySortField::kAuthor;
  if (field == "size") return LibrarySortField::kSize;
  if (field == "manual") return LibrarySortField::kManual;
  // A new sort field needs its own line above; without one its name lands here silently, just as
  // "Title" does.
  return LibrarySortField::kRecentRead;
}

domain::LibrarySortOrder library_sort_order_from_arg(std::string_view order) {
  return order == "asc" ? domain::LibrarySortOrder::kAscending
                        : domain::LibrarySortOrder::kDescending;
}

}  // namespace bq::app::commands
