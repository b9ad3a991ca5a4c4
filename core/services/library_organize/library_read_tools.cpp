/*
 * Answers the model's read-only tool calls from an in-memory snapshot of the library. The
 * dispatcher at the end picks a handler by tool name; the listing handlers parse paging leniently,
 * filter, cut one page and record in the run state which positions were returned. Book listings
 * and book details also draw on per-run budgets, and reaching one sets only_final in that state.
 * The snapshot is never changed, so the run state is the only thing that carries over between
 * calls.
 */
#include "core/services/library_organize/library_read_tools.h"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <map>

#include "core/utils/text.h"

namespace bq::library_organize {

namespace {

// Used when limit is absent or is not a non-negative integer.
constexpr size_t kDefaultPageSize = 40;
// Applies to the trimmed description; the three dots of a cut text are added on top.
constexpr size_t kDescriptionChars = 320;

// limit lies between 1 and kMaxToolResultsPerCall, while offset has no upper bound and may lie
// past the end.
struct Paging {
  size_t offset = 0;
  size_t limit = kDefaultPageSize;
  // Lowercased; none: no filter.
  std::optional<std::string> query;
};

// The unsigned case comes first because a value above the int64 range would turn negative in the
// signed read. Floats are refused, even whole ones such as 2.0.
std::optional<uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}

// The pointer refers into arguments and lives only as long as they do. A key present with a null
// value gives a pointer to that null, not nullptr.
const Json* member(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(std::string(key));
  return it == arguments.end() ? nullptr : &*it;
}

// Absent, non-string and blank values all come back as none, so callers treat them alike.
std::optional<std::string> trimmed_text(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view t = trim_unicode_whitespace(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Bad values never fail the call. An offset of -3 becomes 0, a limit of -5 falls back to the
// default, and a limit of 0 is raised to 1.
Paging read_paging(const Json& arguments) {
  Paging p;
  if (const Json* offset = member(arguments, "offset")) {
    p.offset = static_cast<size_t>(non_negative_integer(*offset).value_or(0));
  }
  if (const Json* limit = member(arguments, "limit")) {
    if (auto n = non_negative_integer(*limit)) {
      // Clamped while still 64 bits wide, so the cast cannot cut off a large value.
      p.limit = static_cast<size_t>(std::clamp<uint64_t>(*n, 1, kMaxToolResultsPerCall));
    }
  }
  if (auto q = trimmed_text(member(arguments, "query"))) p.query = unicode_lowercase(*q);
  return p;
}

// The full default lowercase mapping of `text` into `out`, UTF-8 to UTF-8
// without a round trip through UTF-16: every listing lowercases each field
// of every book, so this is the cost of a call.
void lowercase_into(std::string& out, std::string_view text) {
  // ASCII letters keep their length in lowercase, so the buffer can be sized up front and written
  // by index. The first byte of 0x80 or above ends this path.
  out.resize(text.size());
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) break;
    out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (i == text.size()) return;
  // The sink appends and ICU maps the text from its start, so the ASCII prefix written so far has
  // to go.
  out.clear();
  // The size is only a capacity hint. The result can be longer: İ takes two bytes and its
  // lowercase form three.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // Replaces whatever the failed mapping had already appended.
  if (U_FAILURE(status)) out = unicode_lowercase(text);
}

// Plain substring search. The query must already be lowercased, as read_paging does, since only
// the value is lowered here.
bool matches(const std::optional<std::string>& query, std::string_view value) {
  if (!query) return true;
  // Reusing the buffer saves an allocation per field, and each thread has its own, so parallel
  // calls do not collide.
  thread_local std::string lowered;
  lowercase_into(lowered, value);
  return lowered.find(*query) != std::string::npos;
}

Json argument_or_null(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  return value ? *value : Json(nullptr);
}

// Collects the pages of one listing under its key. An offset of 40 with 2 items returned adds
// positions 40 and 41; an empty page still updates the total.
void record_page(std::map<std::string, ListingProgress>& listings, const std::string& key,
                 size_t total, size_t offset, size_t returned) {
  auto& listing = listings[key];
  listing.total = total;
  for (size_t i = 0; i < returned; ++i) listing.returned.insert(offset + i);
}

// The offset comes from the model and may be close to SIZE_MAX. A wrapped sum would be small and
// make has_more true past the end.
size_t saturating_add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// A page of already-filtered items, as list_tags and list_authors answer.
Json paged_items(const std::vector<Json>& items, const Paging& paging, std::string_view key,
                 std::map<std::string, ListingProgress>& listings, const Json& arguments) {
  Json page = Json::array();
  // An offset past the end gives an empty page, not an error, and total still shows the real size.
  for (size_t i = paging.offset; i < items.size() && page.size() < paging.limit; ++i) {
    page.push_back(items[i]);
  }
  // The key uses the query as sent, so "gam" and " GAM " are separate listings although they match
  // the same items. Pages of one query share an entry.
  record_page(listings, json_text_or_null(Json{{"query", argument_or_null(arguments, "query")}}),
              items.size(), paging.offset, page.size());
  return {{std::string(key), std::move(page)},
          {"has_more", saturating_add(paging.offset, paging.limit) < items.size()},
          {"limit", paging.limit},
          {"offset", paging.offset},
          {"total", items.size()}};
}

Json list_tags(const LibraryOrganizeSnapshot& snapshot, const Json& arguments,
               LibraryOrganizeRunState& state) {
  const Paging paging = read_paging(arguments);
  // Ordered by key, so the tags come in the same order on each call and offsets stay meaningful.
  std::map<std::string, std::pair<std::string, size_t>> groups;
  for (const auto& row : snapshot.tags) {
    // An existing group is left as it is, so the first row's spelling is the one shown. The count
    // is of rows, not of distinct books.
    auto [it, fresh] = groups.try_emplace(row.normalized_name, row.name, 0);
    ++it->second.second;
  }
  std::vector<Json> items;
  for (const auto& [key, group] : groups) {
    // Searches the shown name, not the normalized key or the spellings of later rows.
    if (!matches(paging.query, group.first)) continue;
    items.push_back(
        {{"book_count", group.second}, {"name", group.first}, {"normalized_name", key}});
  }
  return paged_items(items, paging, "tags", state.tag_listings, arguments);
}

Json list_authors(const LibraryOrganizeSnapshot& snapshot, const Json& arguments,
                  LibraryOrganizeRunState& state) {
  const Paging paging = read_paging(arguments);
  std::vector<Json> items;
  for (auto& author : author_summaries(snapshot.books)) {
    // get_ref throws unless name is a string, so each author summary must carry one.
    if (matches(paging.query, author["name"].get_ref<const std::string&>())) {
      items.push_back(std::move(author));
    }
  }
  return paged_items(items, paging, "authors", state.author_listings, arguments);
}

// Looks at title, author, publisher and tag names, and stops at the first hit. The description is
// not searched.
bool book_matches(const LibraryOrganizeSnapshot& snapshot, const db::LibraryBook& book,
                  const std::optional<std::string>& query) {
  if (!query) return true;
  if (matches(query, book.title)) return true;
  if (book.author && matches(query, *book.author)) return true;
  if (book.publisher && matches(query, *book.publisher)) return true;
  if (auto tags = snapshot.tags_by_book.find(book.uuid); tags != snapshot.tags_by_book.end()) {
    // Positions index snapshot.tags, so that vector must keep the order it had when the map was
    // built.
    for (size_t position : tags->second) {
      if (matches(query, snapshot.tags[position].name)) return true;
    }
  }
  return false;
}

// The order matters: the scope is resolved first so that a wrong folder is reported even when the
// budget is spent, then books are filtered, and only then is the budget applied.
Result<Json> list_books(const LibraryOrganizeSnapshot& snapshot, const Json& arguments,
                        LibraryOrganizeRunState& state, std::optional<std::string_view> locale) {
  const Paging paging = read_paging(arguments);
  const Json* include_description = member(arguments, "include_description");
  const Json* include_tags = member(arguments, "include_tags");
  // Only a JSON true counts; null, 1 and the string "true" leave the field out.
  const bool with_description = include_description && *include_description == true;
  const bool with_tags = include_tags && *include_tags == true;

  const Json* scope = member(arguments, "scope");
  // Stays in force when scope is absent, is not an object or has no string kind.
  std::string kind = "all";
  if (scope && scope->is_object()) {
    if (const Json* k = member(*scope, "kind"); k && k->is_string()) {
      kind = std::string(trim_unicode_whitespace(k->get_ref<const std::string&>()));
    }
  }
  std::optional<std::string> folder;
  if (kind == "folder") {
    // scope cannot be null here, because kind becomes folder only from a scope object. The uuid
    // takes precedence, and an unknown one fails without trying the name.
    if (auto uuid = trimmed_text(member(*scope, "folder_uuid"))) {
      auto ref = BQ_TRY(folder_ref_by_uuid(snapshot, *uuid));
      folder = ref.folder_uuid;
    } else if (auto name = trimmed_text(member(*scope, "folder_name"))) {
      folder = find_folder_uuid_by_name(snapshot, *name);
      if (!folder) return fail(fmt::format("unknown folder_name: {}", *name));
    } else {
      return fail("folder scope requires folder_uuid or folder_name");
    }
  }
  // folder is dereferenced only for kind folder, where the code above has set it or returned. An
  // unrecognised kind matches no book.
  auto in_scope = [&](const db::LibraryBook& book) {
    if (kind == "all") return true;
    auto it = snapshot.folder_by_book.find(book.uuid);
    if (kind == "unfiled") return it == snapshot.folder_by_book.end();
    if (kind == "folder") return it != snapshot.folder_by_book.end() && it->second == *folder;
    return false;
  };
  // Points into snapshot.books, which must outlive this call's use of the list.
  std::vector<const db::LibraryBook*> kept;
  for (const auto& book : snapshot.books) {
    if (in_scope(book) && book_matches(snapshot, book, paging.query)) kept.push_back(&book);
  }
  if (state.listed_book_uuids.size() >= kMaxListedBooksPerRun) {
    state.only_final = true;
    return library_budget_exhausted_result("listed_book_budget_exhausted", locale);
  }
  // The check above keeps the subtraction from underflowing. With 150 of 160 books listed, a limit
  // of 40 becomes 10, and the answer reports 10.
  const size_t page_size =
      std::min(paging.limit, kMaxListedBooksPerRun - state.listed_book_uuids.size());
  Json books = Json::array();
  for (size_t i = paging.offset; i < kept.size() && books.size() < page_size; ++i) {
    state.listed_book_uuids.insert(kept[i]->uuid);
    books.push_back(library_book_entry(snapshot, *kept[i], with_description, with_tags));
  }
  record_page(state.book_listings,
              json_text_or_null(Json{{"query", argument_or_null(arguments, "query")},
                                     {"scope", argument_or_null(arguments, "scope")}}),
              kept.size(), paging.offset, books.size());
  // Reaching the budget with this page also forces has_more to false, even if further books match.
  const bool exhausted = state.listed_book_uuids.size() >= kMaxListedBooksPerRun;
  if (exhausted) state.only_final = true;
  return Json{{"books", std::move(books)},
              {"budget_exhausted", exhausted},
              {"has_more", !exhausted && saturating_add(paging.offset, page_size) < kept.size()},
              {"limit", page_size},
              {"offset", paging.offset},
              {"total", kept.size()}};
}

Result<Json> get_book_details(const LibraryOrganizeSnapshot& snapshot, const Json& arguments,
                              LibraryOrganizeRunState& state) {
  const Json* uuids = member(arguments, "book_uuids");
  if (!uuids || !uuids->is_array()) return fail("library.get_book_details requires book_uuids");
  // Counts the raw entries, including repeats and ones that are skipped below.
  if (uuids->size() > kMaxToolResultsPerCall) {
    return fail(
        fmt::format("library.get_book_details accepts at most {} books", kMaxToolResultsPerCall));
  }
  Json books = Json::array();
  Json missing = Json::array();
  // Moves both arrays out, so the caller must return the result at once.
  auto exhausted_answer = [&] {
    state.only_final = true;
    return Json{{"books", std::move(books)},
                {"budget_exhausted", true},
                {"has_more", false},
                {"missing_book_uuids", std::move(missing)}};
  };
  if (state.detail_book_uuids.size() >= kMaxDetailBooksPerRun) return exhausted_answer();
  for (const auto& element : *uuids) {
    auto uuid = trimmed_text(&element);
    // Blank and non-string entries are dropped without being listed as missing.
    if (!uuid) continue;
    // The lookup uses the trimmed uuid. A uuid that occurs twice gets two entries, and a missing
    // one uses no budget.
    if (const db::LibraryBook* book = snapshot.find_book(*uuid)) {
      state.detail_book_uuids.insert(*uuid);
      books.push_back(library_book_entry(snapshot, *book, true, true));
    } else {
      missing.push_back(*uuid);
    }
    // Checked after each entry, so those behind the limit are neither returned nor reported
    // missing.
    if (state.detail_book_uuids.size() >= kMaxDetailBooksPerRun) return exhausted_answer();
  }
  return Json{{"books", std::move(books)},
              {"budget_exhausted", false},
              {"has_more", false},
              {"missing_book_uuids", std::move(missing)}};
}

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

// Fields that were not asked for are null. Tags that were asked for but do not exist give an empty
// array, whereas a blank description is null either way.
Json library_book_entry(const LibraryOrganizeSnapshot& snapshot, const db::LibraryBook& book,
                        bool include_description, bool include_tags) {
  Json description = nullptr;
  if (include_description && book.description) {
    std::string_view trimmed = trim_unicode_whitespace(*book.description);
    if (!trimmed.empty()) {
      if (utf8_length(trimmed) > kDescriptionChars) {
        description = std::string(utf8_prefix(trimmed, kDescriptionChars)) + "...";
      } else {
        description = std::string(trimmed);
      }
    }
  }
  Json tags = nullptr;
  if (include_tags) {
    tags = Json::array();
    for (const db::BookTag* tag : snapshot.tags_of(book.uuid)) tags.push_back(tag->name);
  }
  // Stays null for a book that is in no folder.
  Json folder = nullptr;
  if (auto ref = folder_ref_of_book(snapshot, book.uuid)) {
    folder = {{"folder_uuid", ref->folder_uuid}, {"name", ref->name}};
  }
  return {{"author", text_or_null(book.author)},
          {"book_uuid", book.uuid},
          {"description", std::move(description)},
          {"folder", std::move(folder)},
          {"publisher", text_or_null(book.publisher)},
          {"source_type", book.source_type},
          {"tags", std::move(tags)},
          {"title", book.title}};
}

Result<Json> run_library_read_tool(const LibraryOrganizeSnapshot& snapshot,
                                   const LibraryToolCall& call, LibraryOrganizeRunState& state,
                                   std::optional<std::string_view> locale) {
  // Folders are neither paged nor recorded in the run state, and the arguments are ignored.
  if (call.name == kListFoldersTool) {
    auto folders = folder_summaries(snapshot);
    // Read before the move below empties the list.
    const size_t total = folders.size();
    return Json{{"folders", Json(std::move(folders))}, {"total", total}};
  }
  if (call.name == kListTagsTool) return list_tags(snapshot, call.arguments, state);
  if (call.name == kListAuthorsTool) return list_authors(snapshot, call.arguments, state);
  if (call.name == kListBooksTool) return list_books(snapshot, call.arguments, state, locale);
  if (call.name == kGetBookDetailsTool) return get_book_details(snapshot, call.arguments, state);
  return fail(fmt::format("unknown library organize tool: {}", call.name));
}

}  // namespace bq::library_organize
