/*
 * Turns a request's `kind` text into one variant alternative that carries just the field that kind
 * needs. A required field is checked before it is copied, so a failed check returns an error
 * naming that field. A kind that matches no branch fails at the end with the kind in the message.
 */
#include "core/domain/search_scope.h"

#include <fmt/format.h>

#include "core/utils/text.h"

namespace bq::domain {

namespace {
// Blank text counts as missing. The presence test must come first, as an empty optional may not be
// dereferenced.
bool present(const std::optional<std::string>& text) { return text && !is_blank(*text); }
}  // namespace

Result<ResolvedSearchScope> resolve_search_scope(const DesktopSearchScope& scope) {
  using namespace search_scope;
  const std::string& kind = scope.kind;
  // Fields the kind does not use are ignored: "global" with an author is still WholeLibrary.
  if (kind == "global") return WholeLibrary{};
  if (kind == "book_titles") return BookTitles{};
  if (kind == "notes") return AllNotes{};
  if (kind == "author_book_titles") {
    if (!present(scope.author)) return bq::fail("author is required for author search");
    return AuthorBookTitles{*scope.author};
  }
  if (kind == "book_text") {
    if (!present(scope.bookUuid)) return bq::fail("bookUuid is required for book text search");
    return BookText{*scope.bookUuid};
  }
  if (kind == "book_notes") {
    if (!present(scope.bookUuid)) return bq::fail("bookUuid is required for book notes search");
    return BookNotes{*scope.bookUuid};
  }
  return bq::fail(fmt::format("unsupported search scope: {}", kind));
}

}  // namespace bq::domain
