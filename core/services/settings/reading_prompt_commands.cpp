/*
 * Reads and edits the stored list of reading prompts through JSON commands.
 * `run_reading_prompts_command` parses a command, loads the list inside a transaction, compares
 * revisions, lets `apply` change the list in memory, and then validates, stores and commits it.
 * `apply` checks only what it needs to find and place an item; the limits on the list and its
 * texts are left to the validator that runs afterwards. `resolve_reading_prompt` uses the same
 * loader and identity to find the current form of a prompt chosen earlier.
 */
#include "core/services/settings/reading_prompt_commands.h"

#include <variant>

#include "core/json/record.h"
#include "core/utils/uuid.h"

namespace bq::settings {

namespace {

constexpr std::string_view kPromptsKey = "ai.reading_prompts.v1";

namespace prompt_command {
struct Get {};
struct Add {
  std::string revision;
  std::string name;
  std::string instruction;
};
struct Edit {
  std::string revision;
  std::string id;
  std::string name;
  std::string instruction;
};
struct Remove {
  std::string revision;
  std::string id;
};
// `offset` counts places from the item's present position; negative values move it towards the
// front.
struct Move {
  std::string revision;
  std::string id;
  int32_t offset = 0;
};
BQ_JSON_VARIANT(Get, "PromptCommand", "Get", "get")
BQ_JSON_VARIANT(Add, "PromptCommand", "Add", "add", field("revision", &Add::revision),
                field("name", &Add::name), field("instruction", &Add::instruction))
BQ_JSON_VARIANT(Edit, "PromptCommand", "Edit", "edit", field("revision", &Edit::revision),
                field("id", &Edit::id), field("name", &Edit::name),
                field("instruction", &Edit::instruction))
BQ_JSON_VARIANT(Remove, "PromptCommand", "Remove", "remove", field("revision", &Remove::revision),
                field("id", &Remove::id))
BQ_JSON_VARIANT(Move, "PromptCommand", "Move", "move", field("revision", &Move::revision),
                field("id", &Move::id), field("offset", &Move::offset))
using PromptCommand = std::variant<Get, Add, Edit, Remove, Move>;
// The "action" member of the JSON selects the alternative, by the lower-case names given above.
BQ_JSON_CHOICE(PromptCommand, "PromptCommand", "action")
}  // namespace prompt_command

using prompt_command::PromptCommand;
using Items = std::vector<domain::ReadingPromptPreset>;

Result<size_t> index_of(const Items& items, std::string_view id) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (domain::reading_prompt_identity(items[i]) == id) return i;
  }
  return fail("reading prompt not found");
}

domain::ReadingPromptPreset custom(std::string id, std::string name, std::string instruction) {
  return domain::prompt_preset::Custom{std::move(id), std::move(name), std::move(instruction)};
}

// Picks the revision from whichever command has one; `Get` has none and gives an empty view. The
// view points into `command`, which must outlive it.
std::string_view revision_of(const PromptCommand& command) {
  return std::visit(
      [](const auto& c) -> std::string_view {
        if constexpr (requires { c.revision; }) {
          return c.revision;
        } else {
          return {};
        }
      },
      command);
}

// Changes `items` in memory only, so a failure here or in the later validation leaves the stored
// list as it was.
Status apply(const PromptCommand& command, Items& items) {
  if (const auto* add = std::get_if<prompt_command::Add>(&command)) {
    items.push_back(custom(new_uuid_string(), add->name, add->instruction));
  } else if (const auto* edit = std::get_if<prompt_command::Edit>(&command)) {
    // The new item takes the same slot and id, which turns a built-in prompt into a custom one
    // without changing its identity or place.
    items[BQ_TRY(index_of(items, edit->id))] = custom(edit->id, edit->name, edit->instruction);
  } else if (const auto* remove = std::get_if<prompt_command::Remove>(&command)) {
    items.erase(items.begin() + static_cast<long>(BQ_TRY(index_of(items, remove->id))));
  } else if (const auto* move = std::get_if<prompt_command::Move>(&command)) {
    if (move->offset == 0 || move->offset < -24 || move->offset > 24) {
      return fail("invalid prompt move");
    }
    const size_t from = BQ_TRY(index_of(items, move->id));
    // Signed arithmetic is needed because a move past the front gives a negative position, which
    // `size_t` would wrap to a huge one. With six items, moving the last by 1 gives 5 + 1 = 6,
    // which is refused.
    const int64_t to = static_cast<int64_t>(from) + move->offset;
    if (to < 0 || to >= static_cast<int64_t>(items.size())) return fail("invalid prompt position");
    auto item = std::move(items[from]);
    // Erasing first makes `to` the final index in both directions: moving a by 2 in [a, b, c]
    // leaves [b, c], and inserting at 2 gives [b, c, a].
    items.erase(items.begin() + static_cast<long>(from));
    items.insert(items.begin() + to, std::move(item));
  }
  return {};
}

}  // namespace

Result<domain::ReadingPromptCatalog> load_reading_prompts(const SettingsStore& store) {
  const std::string normalized =
      BQ_TRY(domain::validate_reading_prompts(BQ_TRY(read_setting_value(store, kPromptsKey))));
  return ::bq::json::read_text<domain::ReadingPromptCatalog>(normalized);
}

Result<std::optional<domain::ReadingPromptPreset>> resolve_reading_prompt(
    const SettingsStore& store, const std::optional<domain::ReadingPromptPreset>& requested) {
  if (!requested) return std::optional<domain::ReadingPromptPreset>();
  const domain::ReadingPromptCatalog catalog = BQ_TRY(load_reading_prompts(store));
  const std::string_view identity = domain::reading_prompt_identity(*requested);
  for (const domain::ReadingPromptPreset& item : catalog.items) {
    if (domain::reading_prompt_identity(item) == identity) {
      // Returns the stored item rather than the requested one, whose name and text may be out of
      // date.
      return std::optional<domain::ReadingPromptPreset>(item);
    }
  }
  return fail("reading prompt was removed; choose another prompt");
}

Result<std::pair<std::string, domain::CoreDomainChangeBatch>> run_reading_prompts_command(
    const SettingsStore& store, std::string_view command_json,
    std::optional<std::string_view> locale, int64_t now) {
  const PromptCommand command = BQ_TRY(::bq::json::read_text<PromptCommand>(command_json));
  auto tx = BQ_TRY(db::Transaction::begin(store.db, store.db.default_transaction_kind()));
  domain::ReadingPromptCatalog catalog = BQ_TRY(load_reading_prompts(store));
  // Taken before any edit, for both the revision check and the test for a change. That test
  // compares text, so it relies on the validator writing the same form as `write`.
  const std::string current = ::bq::json::write(catalog);
  if (std::holds_alternative<prompt_command::Get>(command)) {
    return std::pair{domain::build_reading_prompts_reply(catalog, locale),
                     domain::new_change_batch()};
  }
  // The list was loaded in this transaction, so the check and the write below belong together.
  if (revision_of(command) != domain::reading_prompts_revision(current)) {
    return fail("reading prompts changed; reload before saving");
  }
  BQ_CHECK(apply(command, catalog.items));
  const std::string normalized =
      BQ_TRY(domain::validate_reading_prompts(::bq::json::write(catalog)));
  // Parsed again so that the reply shows the normalised texts, such as a name without its outer
  // spaces.
  catalog = BQ_TRY(::bq::json::read_text<domain::ReadingPromptCatalog>(normalized));
  // An edit that normalises to the stored text writes nothing and reports no change: " Careful "
  // over "Careful" ends here.
  if (normalized == current) {
    return std::pair{domain::build_reading_prompts_reply(catalog, locale),
                     domain::new_change_batch()};
  }
  const auto* definition = domain::setting_definition_for_key(kPromptsKey);
  if (definition == nullptr) return fail(unknown_setting_key(kPromptsKey));
  BQ_TRY(write_setting(store, *definition, normalized, now));
  // The reply is built before the commit, but it is returned only if the commit succeeds.
  std::string reply = domain::build_reading_prompts_reply(catalog, locale);
  BQ_CHECK(tx.commit());
  return std::pair{std::move(reply), domain::setting_change_batch_for_key(kPromptsKey)};
}

}  // namespace bq::settings
