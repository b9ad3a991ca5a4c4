/*
 * Runs the three tag tools and holds the helpers that both batch writes share. Read tools trim
 * their input, query and shape the rows as JSON. The tag write checks the whole batch first, then
 * replaces the tags of one book after another and turns each outcome into an item, from which
 * batch_output takes the counts. Checks that fail the whole call come before any write.
 */
#include <fmt/format.h>

#include <set>

#include "core/ai/tools/library_tool_runners.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/mutations/book_tag_mutations.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::ai::tools {

namespace {

// Being a set of normalized names, the result ignores order and spelling, which is what the
// skipped test in run_set_book_tags needs.
std::set<std::string> normalized_names(const std::vector<db::BookTag>& tags) {
  std::set<std::string> out;
  for (const auto& t : tags) out.insert(t.normalized_name);
  return out;
}

Json display_names(const std::vector<db::BookTag>& tags) {
  Json out = Json::array();
  for (const auto& t : tags) out.push_back(t.name);
  return out;
}

// The uuids of the updates that name one, trimmed; the first repeat fails.
Status check_distinct_updates(const Json& updates, std::string_view tool) {
  std::set<std::string> seen;
  for (const auto& update : updates) {
    // Malformed entries, here and below, are passed over and not refused: they have no uuid to
    // compare, and the per-book step reports them as failed items.
    if (!update.is_object()) continue;
    auto it = update.find("book_uuid");
    if (it == update.end() || !it->is_string()) continue;
    std::string uuid(trim_unicode_whitespace(it->get_ref<const std::string&>()));
    if (uuid.empty()) continue;
    // Insertion fails on a uuid already seen, so "b2 " after "b2" is a repeat once trimmed.
    if (!seen.insert(uuid).second) {
      return fail(fmt::format("{} received duplicate update for book `{}`", tool, uuid));
    }
  }
  return {};
}

}  // namespace

Result<std::string> required_trimmed_string(const Json& object, std::string_view key) {
  if (object.is_object()) {
    auto it = object.find(std::string(key));
    if (it != object.end() && it->is_string()) {
      std::string_view trimmed = trim_unicode_whitespace(it->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  // Absent, not a string and blank all end in this one message, so callers can't tell them apart.
  return fail(fmt::format("missing {}", key));
}

// Shared by both batch writes: the whole-call checks in their fixed order.
Status check_batch_updates(const Json& arguments, std::string_view tool) {
  // Tests for the key before reading it, because indexing a const object with an absent key is not
  // allowed.
  if (!arguments.is_object() || !arguments.contains("updates") ||
      !arguments["updates"].is_array()) {
    return fail(fmt::format("{} requires updates array", tool));
  }
  const Json& updates = arguments["updates"];
  if (updates.empty()) return fail(fmt::format("{} requires at least one update", tool));
  if (updates.size() > 50) return fail(fmt::format("{} accepts at most {} updates", tool, 50));
  return check_distinct_updates(updates, tool);
}

Json batch_output(Json items) {
  uint64_t applied = 0, failed = 0, skipped = 0;
  for (const auto& item : items) {
    // Each item must carry a string status. Any value other than "applied" or "failed" is counted
    // as skipped, so a new status would need its own branch.
    const auto& status = item["status"].get_ref<const std::string&>();
    (status == "applied" ? applied : status == "failed" ? failed : skipped) += 1;
  }
  return {{"applied_count", applied},
          {"failed_count", failed},
          {"skipped_count", skipped},
          {"items", std::move(items)}};
}

Json failed_item_uuid(const Json& update) {
  if (update.is_object() && update.contains("book_uuid") && update["book_uuid"].is_string()) {
    return update["book_uuid"];
  }
  // Keeps the value a string, since the result schema requires book_uuid in each item.
  return "";
}

Result<Json> run_list_book_tags(db::Connection& conn, Json arguments) {
  // The failure is not reported: an absent, null or blank uuid selects the library-wide list
  // below.
  auto uuid = required_trimmed_string(arguments, "book_uuid");
  if (uuid) {
    auto tags = BQ_TRY(db::select_book_tags(conn, *uuid));
    return Json{{"book_uuid", *uuid}, {"tags", display_names(tags)}};
  }
  auto names = BQ_TRY(library::mutations::list_distinct_tag_names(conn));
  return Json{{"book_uuid", nullptr}, {"tags", names}};
}

Result<Json> run_find_books_by_tag(db::Connection& conn, Json arguments) {
  auto tag = BQ_TRY(required_trimmed_string(arguments, "tag"));
  auto rows = BQ_TRY(db::list_books_with_tags(conn, tag));
  Json books = Json::array();
  for (const auto& [row, book] : rows) {
    // A missing author is written as null and not left out, because the result schema requires the
    // key.
    books.push_back({{"book_uuid", book.uuid},
                     {"title", book.title},
                     {"author", book.author ? Json(*book.author) : Json(nullptr)}});
  }
  return Json{{"tag", tag}, {"books", std::move(books)}};
}

Result<Json> run_set_book_tags(db::Connection& conn, Json arguments) {
  constexpr std::string_view kTool = "tags.set_book_tags";
  BQ_CHECK(check_batch_updates(arguments, kTool));
  // Read once, so all books of the batch get the same time.
  const auto now = static_cast<int64_t>(unix_now_secs());
  Json items = Json::array();
  for (const auto& update : arguments["updates"]) {
    // The lambda confines early returns: a failing BQ_TRY ends this update only, not the whole
    // batch.
    auto item = [&]() -> Result<Json> {
      auto uuid = BQ_TRY(required_trimmed_string(update, "book_uuid"));
      if (!update.contains("tags") || !update["tags"].is_array()) return fail("missing tags");
      const Json& given = update["tags"];
      if (given.size() > 40) {
        return fail(fmt::format("{} accepts at most {} tags per book", kTool, 40));
      }
      std::vector<std::string> names;
      for (const auto& tag : given) {
        std::string_view trimmed =
            tag.is_string() ? trim_unicode_whitespace(tag.get_ref<const std::string&>()) : "";
        // One bad tag fails the book before anything is written, so its present tags stay as they
        // were.
        if (trimmed.empty()) return fail("tag must be a non-empty string");
        names.emplace_back(trimmed);
      }
      // Must be read before the replacement below, or there would be nothing to compare with.
      const auto before = normalized_names(BQ_TRY(db::select_book_tags(conn, uuid)));
      auto after = BQ_TRY(library::mutations::set_book_tags(conn, uuid, names, now));
      // The replacement has already run by now; only the reported status depends on this. Giving
      // "CLASSIC" to a book tagged "Classic" is reported as skipped.
      const bool same = normalized_names(after) == before;
      return Json{{"book_uuid", uuid},
                  {"status", same ? "skipped" : "applied"},
                  {"tags", display_names(after)},
                  {"error", nullptr}};
    }();
    if (item) {
      items.push_back(std::move(*item));
    } else {
      items.push_back({{"book_uuid", failed_item_uuid(update)},
                       {"status", "failed"},
                       {"tags", Json::array()},
                       {"error", item.error().display()}});
    }
  }
  return batch_output(std::move(items));
}

}  // namespace bq::ai::tools
