/*
 * Defines the five tools a model can call on a working draft and runs them by name.
 * run_theme_tool() passes the arguments to one handler: read and fonts only report, add_font and
 * update change the draft in the context, and finish validates it without saving. The context
 * carries state between calls, namely the draft with the edits so far and the family given to each
 * added font. Arguments are read with at() and get(), which throw on a missing key or wrong type,
 * so calls must fit the schemas from theme_tool_definitions() before they get here.
 */
#include "core/services/theme_packages/theme_ai_tools.h"

#include <algorithm>
#include <set>

#include "core/json/record.h"
#include "core/services/theme_packages/draft_editor.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::theme_packages {

namespace {

using ai::AiToolSchema;
using ai::AiToolSchemaType;
using nlohmann::json;

// Package paths entered in the manifest when the light or dark slot gets its first CSS and has no
// path yet.
constexpr std::string_view kLightCssPath = "styles/light.css";
constexpr std::string_view kDarkCssPath = "styles/dark.css";

// The flag separates a theme that was checked and found invalid from other refusals. Only
// finish_tool() sets it, and the loop's limit on failed validations depends on that distinction.
tl::unexpected<ThemeToolFailure> tool_error(std::string message, bool failed_validation = false) {
  return tl::unexpected(ThemeToolFailure{std::move(message), failed_validation});
}

// Each source type needs its own branch. A new alternative without one would leave the lambda
// without a return value.
json font_source_json(const ReaderThemePackageFontSource& source) {
  return std::visit(
      [](const auto& s) -> json {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, UserFontSource>)
          return {{"kind", "userFont"}, {"id", s.id}};
        if constexpr (std::is_same_v<T, BuiltinFontSource>)
          return {{"kind", "builtin"}, {"id", s.id}};
        if constexpr (std::is_same_v<T, PackageFontSource>) {
          return {{"kind", "package"}, {"path", s.path}};
        }
      },
      source);
}

// Null tells the model that the slot is absent, while an empty string means a slot with empty CSS.
json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json read_tool(const ThemeToolContext& context) { return theme_draft_snapshot_json(context.draft); }

tl::expected<json, ThemeToolFailure> fonts_tool(const json& arguments,
                                                const ThemeToolContext& context) {
  const std::string query = ascii_lower(arguments.at("query").get<std::string>());
  const json& offset_value = arguments.at("offset");
  // The JSON library stores a parsed 30 as unsigned, but a value built in code may be a signed
  // integer, so both forms are accepted. Negative numbers, fractions and other types are refused
  // before the conversion below.
  if (!offset_value.is_number_unsigned() &&
      !(offset_value.is_number_integer() && offset_value.get<int64_t>() >= 0)) {
    return tool_error("offset must be nonnegative");
  }
  const size_t offset = offset_value.get<uint64_t>();
  std::vector<ThemeAiFontOption> matches;
  for (const ThemeAiFontOption& font : context.catalogue) {
    if (query.empty() || ascii_lower(font.display_name).find(query) != std::string::npos ||
        font.id.find(query) != std::string::npos) {
      matches.push_back(font);
    }
  }
  // The total counts all matches, not just this page, so the model can tell whether to ask again.
  // With 45 matches, pages of 30 and offset 30, it gets 15 fonts and a total of 45.
  return json{{"fonts", theme_font_list_json(matches, offset, kThemeFontPageSize)},
              {"total", matches.size()}};
}

// "ThemeFont" + the smallest n from 1 that no alias family uses, ignoring
// ASCII case.
std::string free_theme_font_family(const ReaderThemePackageManifest& manifest) {
  // Families are compared in lower case: with aliases "ThemeFont1" and "themefont2" present, the
  // result is "ThemeFont3". The loop ends because the set of used names is finite.
  std::set<std::string> used;
  for (const auto& alias : manifest.font_aliases) used.insert(ascii_lower(alias.family));
  for (unsigned n = 1;; ++n) {
    std::string family = "ThemeFont" + std::to_string(n);
    if (!used.count(ascii_lower(family))) return family;
  }
}

// Returns the CSS family for a catalogue font, adding it to the draft if needed. A built-in
// becomes an alias that refers to its ID; an imported font has its file embedded through
// add_theme_draft_file().
tl::expected<json, ThemeToolFailure> add_font_tool(const json& arguments,
                                                   ThemeToolContext& context) {
  const std::string id = arguments.at("id").get<std::string>();
  // Asking again for the same ID returns the remembered family, with no second alias or file.
  if (auto it = context.added_fonts.find(id); it != context.added_fonts.end()) {
    return json{{"family", it->second}};
  }
  auto font = std::find_if(context.catalogue.begin(), context.catalogue.end(),
                           [&](const ThemeAiFontOption& f) { return f.id == id; });
  if (font == context.catalogue.end()) return tool_error("unknown App font ID");
  std::string family;
  if (!font->file_path) {
    // A built-in that the draft already refers to keeps its existing family, so CSS using that
    // name goes on working and no duplicate alias appears.
    for (const auto& alias : context.draft.manifest.font_aliases) {
      const auto* builtin = std::get_if<BuiltinFontSource>(&alias.source);
      if (builtin && builtin->id == id) {
        family = alias.family;
        break;
      }
    }
    if (family.empty()) {
      family = free_theme_font_family(context.draft.manifest);
      context.draft.manifest.font_aliases.push_back({family, BuiltinFontSource{id}});
    }
  } else {
    auto updated = add_theme_draft_file(context.app_directory, context.draft, *font->file_path,
                                        std::nullopt, DraftFileKind::kFont);
    if (!updated) return tool_error(updated.error().display());
    // The call above returns a whole draft, not the name of the new entry. The file's hash finds
    // its resource, and the resource's path then finds the alias that holds the family.
    auto digest = sha256_file(*font->file_path);
    if (!digest) return tool_error(digest.error().display());
    auto resource =
        std::find_if(updated->manifest.resources.begin(), updated->manifest.resources.end(),
                     [&](const auto& r) { return r.sha256 == *digest; });
    if (resource == updated->manifest.resources.end()) return tool_error("font resource missing");
    auto alias =
        std::find_if(updated->manifest.font_aliases.begin(), updated->manifest.font_aliases.end(),
                     [&](const ReaderThemePackageFontAlias& a) {
                       const auto* package = std::get_if<PackageFontSource>(&a.source);
                       return package && package->path == resource->path;
                     });
    if (alias == updated->manifest.font_aliases.end()) return tool_error("font alias missing");
    family = alias->family;
    // The context takes the new draft only once resource and alias are both found, so the earlier
    // error returns don't replace its draft.
    context.draft = std::move(*updated);
  }
  // Reached only on success; a failed ID isn't remembered and can be tried again.
  context.added_fonts[id] = family;
  return json{{"family", family}};
}

// Works in two passes. The first rejects a call that names a field twice, the second applies the
// edits, so a refused call has changed nothing.
tl::expected<json, ThemeToolFailure> update_tool(const json& arguments, ThemeToolContext& context) {
  const json& edits = arguments.at("edits");
  std::set<std::string> fields;
  for (const json& edit : edits) {
    if (!fields.insert(edit.at("field").get<std::string>()).second) {
      return tool_error("duplicate edit field");
    }
  }
  ReaderThemePackageDraft& draft = context.draft;
  for (const json& edit : edits) {
    const std::string field = edit.at("field").get<std::string>();
    std::string value = edit.at("value").get<std::string>();
    if (field == "name") {
      draft.manifest.name = std::move(value);
    } else if (field == "commonCss") {
      draft.common_css = std::move(value);
    } else if (field == "lightCss") {
      draft.light_css = std::move(value);
      // A path already in the manifest is kept. The default is filled in only when the slot had
      // none, so that the CSS has a place in the package.
      if (!draft.manifest.styles.light) draft.manifest.styles.light = std::string(kLightCssPath);
    } else if (field == "darkCss") {
      draft.dark_css = std::move(value);
      if (!draft.manifest.styles.dark) draft.manifest.styles.dark = std::string(kDarkCssPath);
    }
  }
  return json{{"updated", true}};
}

// Checks the draft and returns the trimmed summary; bringing the draft back to the session is left
// to the caller. The order matters: a finish beside other calls is refused before any validation,
// and an invalid theme is reported before a blank summary, so it counts as a failed validation
// even when both are wrong.
tl::expected<json, ThemeToolFailure> finish_tool(const json& arguments, size_t calls_in_reply,
                                                 const ThemeToolContext& context) {
  if (calls_in_reply > 1) return tool_error("finish must be the only call in its response");
  auto check = validate_theme_draft(context.app_directory, context.draft);
  // The check itself could not be carried out, which says nothing about the theme, so the flag
  // stays unset.
  if (!check) return tool_error(check.error().display());
  if (!check->valid) return tool_error(check->diagnostic.value_or("invalid theme"), true);
  const std::string summary(trim_unicode_whitespace(arguments.at("summary").get<std::string>()));
  // The limit is in bytes, so a summary in a script with multibyte characters reaches it with
  // fewer characters.
  if (summary.empty() || summary.size() > kThemeSummaryMaxBytes) {
    return tool_error("provide a short nonempty summary");
  }
  return json{{"finished", true}, {"summary", summary}};
}

}  // namespace

// Adds what the theme tools share: the "theme." prefix, a closed parameter object, the version, no
// confirmation, and an effect class with its summary.
ai::AiToolDefinition make_theme_tool_definition(
    std::string_view short_name, std::string description,
    std::vector<std::pair<std::string, AiToolSchema>> parameters,
    std::vector<std::string> required) {
  ai::AiToolDefinition definition;
  definition.name = "theme." + std::string(short_name);
  definition.description = std::move(description);
  definition.parameters = AiToolSchema::object(std::move(parameters), std::move(required));
  definition.parameters.additional_properties = false;
  definition.version = 1;
  definition.requires_confirmation = false;
  // Read-only tools are recognised by name here. A new one must be added to this condition, or it
  // is declared as changing the draft.
  const bool read_only = short_name == "read" || short_name == "fonts";
  definition.effect_summary = read_only ? "Only current draft and App font metadata"
                                        : "Only the current working draft; user saves explicitly";
  definition.effect_class = read_only ? kThemeToolReadOnly : kThemeToolChangesDraft;
  return definition;
}

// The order is part of the result: finish comes last, and tests address tools by index.
std::vector<ai::AiToolDefinition> theme_tool_definitions() {
  const AiToolSchema text = AiToolSchema::of_type(AiToolSchemaType::kString);
  AiToolSchema value = text;
  value.max_length = kThemeEditValueMaxChars;
  AiToolSchema edit = AiToolSchema::object(
      {{"field", AiToolSchema::string_enum({"name", "commonCss", "lightCss", "darkCss"})},
       {"value", value}},
      {"field", "value"});
  edit.additional_properties = false;
  AiToolSchema edits = AiToolSchema::array_of(edit);
  // There are four field names and no field may appear twice, so four edits cover the largest
  // useful call.
  edits.max_items = 4;
  std::vector<ai::AiToolDefinition> tools;
  tools.push_back(make_theme_tool_definition("read", "Read current working draft", {}, {}));
  tools.push_back(make_theme_tool_definition(
      "fonts", "Find App fonts; query may be empty, offset starts at zero. Returns at most 30.",
      {{"query", text}, {"offset", AiToolSchema::of_type(AiToolSchemaType::kInteger)}},
      {"query", "offset"}));
  tools.push_back(make_theme_tool_definition(
      "add_font",
      "Add an App font only when the requested typeface requires it; prefer existing aliases. "
      "Built-ins add references; imported fonts embed files. Return its CSS family",
      {{"id", text}}, {"id"}));
  tools.push_back(make_theme_tool_definition(
      "update",
      "Update only specified name/CSS fields. Empty CSS clears a slot. Other fields stay "
      "unchanged.",
      {{"edits", edits}}, {"edits"}));
  tools.push_back(make_theme_tool_definition(
      "finish",
      "Validate entire package and finish. Provide a short localized summary of actual changes.",
      {{"summary", text}}, {"summary"}));
  return tools;
}

// Builds the model's view of a draft, used by theme.read. It lists resources by path, type and
// hash, without their contents, and leaves out the draft's token.
json theme_draft_snapshot_json(const ReaderThemePackageDraft& draft) {
  const ReaderThemePackageManifest& manifest = draft.manifest;
  json fonts = json::array();
  for (const auto& alias : manifest.font_aliases) {
    fonts.push_back({{"family", alias.family}, {"source", font_source_json(alias.source)}});
  }
  json resources = json::array();
  for (const auto& resource : manifest.resources) {
    resources.push_back(
        {{"path", resource.path}, {"mediaType", resource.media_type}, {"sha256", resource.sha256}});
  }
  json overrides = json::object();
  for (const auto& [id, value] : manifest.presentation.overrides) overrides[id] = value;
  return {{"name", manifest.name},
          {"commonCss", draft.common_css},
          {"lightCss", optional_text(draft.light_css)},
          {"darkCss", optional_text(draft.dark_css)},
          {"fonts", fonts},
          {"resources", resources},
          {"policy",
           {{"owns", manifest.policy.owns},
            {"fontScale", manifest.policy.font_scale},
            {"publicationFonts", manifest.policy.publication_fonts}}},
          {"presentation", {{"overrides", overrides}}}};
}

// Returns at most count entries starting at offset; an offset at or past the end gives an empty
// array, not an error. The source label depends only on whether the font has a file path, the same
// test that add_font_tool() uses.
json theme_font_list_json(const std::vector<ThemeAiFontOption>& catalogue, size_t offset,
                          size_t count) {
  json list = json::array();
  for (size_t i = offset; i < catalogue.size() && list.size() < count; ++i) {
    const ThemeAiFontOption& font = catalogue[i];
    list.push_back({{"id", font.id},
                    {"displayName", font.display_name},
                    {"source", font.file_path ? "imported" : "builtin"}});
  }
  return list;
}

// Matches full names exactly, so a form such as "theme__read" must be turned into "theme.read"
// before this call. An unmatched name comes back as an ordinary failure the model can be told
// about. calls_in_reply affects finish only.
tl::expected<json, ThemeToolFailure> run_theme_tool(std::string_view name, const json& arguments,
                                                    size_t calls_in_reply,
                                                    ThemeToolContext& context) {
  if (name == "theme.read") return read_tool(context);
  if (name == "theme.fonts") return fonts_tool(arguments, context);
  if (name == "theme.add_font") return add_font_tool(arguments, context);
  if (name == "theme.update") return update_tool(arguments, context);
  if (name == "theme.finish") return finish_tool(arguments, calls_in_reply, context);
  return tool_error("unknown tool");
}

}  // namespace bq::theme_packages
