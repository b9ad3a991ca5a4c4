// The rules that keep books on this device only: one book, or every book of
// an author, a folder or a tag. A rule is read, set or cleared in one write
// transaction that brings the books it touches into line, and the rules are
// listed with a readable title each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"

namespace bq::library::mutations {

inline constexpr std::string_view kUnknownExclusionKind = "unknown book exclusion kind";

enum class BookExclusionKind { kBook, kAuthor, kFolder, kTag };

struct LocalBookRule {
  BookExclusionKind kind = BookExclusionKind::kBook;
  std::string value;
};

struct LocalBookRuleRow {
  std::string kind;
  std::string value;
  std::string title;
  std::optional<std::string> author;
};
BQ_JSON_RECORD(LocalBookRuleRow, "LocalBookRuleRow", field("kind", &LocalBookRuleRow::kind),
               field("value", &LocalBookRuleRow::value), field("title", &LocalBookRuleRow::title),
               field("author", &LocalBookRuleRow::author, null_when_absent))

// "book", "author", "folder" or "tag", compared exactly.
Result<BookExclusionKind> parse_book_exclusion_kind(std::string_view kind);

// The rule's state after the call: none while cloud synchronisation is off.
// Without `excluded` nothing changes; with it the rule is made present or
// absent, which fails with the code "cloud_sync_disabled" while sync is
// off. Begins and ends its own transaction.
Result<std::optional<bool>> apply_local_book_rule(db::Connection& conn, const LocalBookRule& rule,
                                                  std::optional<bool> excluded, int64_t now);

// Books first, then the group rules, by kind, title (letter case aside) and
// value.
Result<std::vector<LocalBookRuleRow>> list_local_book_rule_rows(db::Connection& conn);

}  // namespace bq::library::mutations
