/*
 * Builds the definitions of four tools on book metadata and tags, each with a schema for the
 * arguments, a schema for the output, wording and effect flags. Small helpers put the schemas
 * together, and nothing is kept between calls. The dispatcher finds a definition by name, checks
 * the call against it, reads its flags, and checks the runner's output against the result schema.
 * A schema changed here must therefore still agree with what the runners accept and return.
 */
#include "core/ai/tools/library_tool_catalogue.h"

namespace bq::ai::tools {

namespace {

using S = AiToolSchema;
using T = AiToolSchemaType;

S text(std::optional<uint64_t> min_length = std::nullopt,
       std::optional<uint64_t> max_length = std::nullopt, bool nullable = false) {
  S s = S::of_type(T::kString);
  s.min_length = min_length;
  s.max_length = max_length;
  s.nullable = nullable;
  return s;
}
// Sets no minimum, so an empty string passes as well as null.
S nullable_text(std::optional<uint64_t> max_length = std::nullopt) {
  return text(std::nullopt, max_length, true);
}
S list(S items, std::optional<uint64_t> min_items = std::nullopt,
       std::optional<uint64_t> max_items = std::nullopt) {
  S s = S::array_of(std::move(items));
  s.min_items = min_items;
  s.max_items = max_items;
  return s;
}
S integer() { return S::of_type(T::kInteger); }
S status_enum() { return S::string_enum({"applied", "skipped", "failed"}); }

// The counts and items every batch write answers with.
S batch_result(std::vector<std::pair<std::string, S>> item_members,
               std::vector<std::string> item_required) {
  // These keys must match what batch_output writes, because the dispatcher refuses an output that
  // does not fit and rolls the batch back.
  return S::object({{"applied_count", integer()},
                    {"failed_count", integer()},
                    {"skipped_count", integer()},
                    {"items", list(S::object(std::move(item_members), std::move(item_required)))}},
                   {"applied_count", "failed_count", "skipped_count", "items"});
}

AiToolDefinition update_books() {
  AiToolDefinition d;
  // Title is the one field that is not nullable: a book's author can be cleared with null, its
  // title cannot.
  S patch = S::object({{"title", text(1, 300)},
                       {"author", nullable_text(300)},
                       {"publisher", nullable_text(300)},
                       {"description", nullable_text(6000)}},
                      {});
  // No patch field is required, so an empty patch passes the schema and is refused later by the
  // runner, as a failed item of that one book.
  S update = S::object({{"book_uuid", text(std::nullopt, 80)}, {"metadata_patch", patch}},
                       {"book_uuid", "metadata_patch"});
  // The runner repeats the limit of 50 in check_batch_updates; change both together.
  d.parameters = S::object({{"updates", list(update, 1, 50)}}, {"updates"});
  d.result = batch_result(
      {{"book_uuid", text()},
       {"status", status_enum()},
       {"changed_fields", list(S::string_enum({"title", "author", "publisher", "description"}))},
       {"error", nullable_text()}},
      {"book_uuid", "status", "changed_fields"});
  d.name = std::string(kUpdateBooksTool);
  d.description =
      "Batch update book title, author, publisher, and description metadata. Missing patch "
      "fields are left unchanged; nullable optional fields clear existing values.";
  d.effect_summary = "Updates book metadata and enqueues metadata cloud sync for changed books.";
  d.requires_confirmation = true;
  // The dispatcher takes a non-zero class to mean a write and opens a transaction around the
  // runner.
  d.effect_class = 3;
  return d;
}

AiToolDefinition list_book_tags() {
  AiToolDefinition d;
  // With book_uuid optional and nullable, an empty object is a valid call and asks for the tags of
  // the whole library.
  d.parameters = S::object({{"book_uuid", nullable_text(80)}}, {});
  d.result =
      S::object({{"book_uuid", nullable_text()}, {"tags", list(text())}}, {"book_uuid", "tags"});
  d.name = std::string(kListBookTagsTool);
  d.description =
      "List active tags assigned to one book, or list all active tag names when no book_uuid is "
      "provided.";
  d.effect_summary = "Reads book tags without modifying library data.";
  return d;
}

AiToolDefinition find_books_by_tag() {
  AiToolDefinition d;
  // The minimum of 1 still lets a tag of blanks through; the runner trims it and answers "missing
  // tag".
  d.parameters = S::object({{"tag", text(1, 120)}}, {"tag"});
  S book = S::object({{"book_uuid", text()}, {"title", text()}, {"author", nullable_text()}},
                     {"book_uuid", "title", "author"});
  d.result = S::object({{"tag", text()}, {"books", list(book)}}, {"tag", "books"});
  d.name = std::string(kFindBooksByTagTool);
  d.description = "Find books that currently have the requested tag.";
  d.effect_summary = "Reads book tags and matching book metadata.";
  return d;
}

AiToolDefinition set_book_tags() {
  AiToolDefinition d;
  // The limit of 40 tags is checked again in run_set_book_tags. There is no minimum, so an empty
  // tag list is valid here.
  S update = S::object(
      {{"book_uuid", text(std::nullopt, 80)}, {"tags", list(text(1, 120), std::nullopt, 40)}},
      {"book_uuid", "tags"});
  d.parameters = S::object({{"updates", list(update, 1, 50)}}, {"updates"});
  d.result = batch_result({{"book_uuid", text()},
                           {"status", status_enum()},
                           {"tags", list(text())},
                           {"error", nullable_text()}},
                          {"book_uuid", "status", "tags"});
  d.name = std::string(kSetBookTagsTool);
  d.description =
      "Batch replace each book's active tag set. The supplied tags become the complete active "
      "tag set for that book and changed tags are enqueued for cloud sync.";
  d.effect_summary = "Updates book tags and enqueues tag cloud sync for changed books.";
  d.requires_confirmation = true;
  d.effect_class = 3;
  return d;
}

}  // namespace

std::vector<AiToolDefinition> list_ai_library_tools() {
  return {update_books(), list_book_tags(), find_books_by_tag(), set_book_tags()};
}

std::optional<AiToolDefinition> find_ai_library_tool(std::string_view name) {
  for (auto& d : list_ai_library_tools()) {
    // Moving out of the list is fine because it is a temporary that is dropped on return.
    if (d.name == name) return std::move(d);
  }
  return std::nullopt;
}

}  // namespace bq::ai::tools
