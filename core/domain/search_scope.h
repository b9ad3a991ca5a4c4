// The scope of the desktop global search and its resolution.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

// The request as it arrives: `kind` decides which optional field must be filled.
// "author_book_titles" needs `author`, while "book_text" and "book_notes" need `bookUuid`.
struct DesktopSearchScope {
  std::string kind;
  std::optional<std::string> author;
  std::optional<std::string> bookUuid;
};
BQ_JSON_RECORD(DesktopSearchScope, "DesktopSearchScope", field("kind", &DesktopSearchScope::kind),
               field("author", &DesktopSearchScope::author),
               field("bookUuid", &DesktopSearchScope::bookUuid))

namespace search_scope {
// The alternatives without members say everything by their type.
struct WholeLibrary {};
struct BookTitles {};
struct AuthorBookTitles {
  std::string author;
};
// Has the same member as BookNotes, but stays a type of its own so that the variant can tell a
// search in the text from one in the notes.
struct BookText {
  std::string book_uuid;
};
struct AllNotes {};
struct BookNotes {
  std::string book_uuid;
};
}  // namespace search_scope

using ResolvedSearchScope = std::variant<search_scope::WholeLibrary, search_scope::BookTitles,
                                         search_scope::AuthorBookTitles, search_scope::BookText,
                                         search_scope::AllNotes, search_scope::BookNotes>;

// The carried author or book UUID stays untrimmed.
Result<ResolvedSearchScope> resolve_search_scope(const DesktopSearchScope& scope);

}  // namespace bq::domain
