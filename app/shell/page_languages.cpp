/*
 * Builds a list of language tags in order of preference and hands it to a WebKit context. Locale
 * names from GLib are turned into tags and added behind the chosen language, with repeats dropped.
 */
#include "app/shell/page_languages.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace bq::app::shell {

namespace {

// "de_DE.UTF-8@euro" → "de-DE"; empty for the C and POSIX locales.
std::string tag_of_locale_name(std::string_view name) {
  // A missing mark gives npos, the largest value, so the minimum cuts at whichever mark comes
  // first, or keeps the whole name.
  name = name.substr(0, std::min(name.find('.'), name.find('@')));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

bool same_tag(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

}  // namespace

std::vector<std::string> page_languages(std::string_view chosen,
                                        const std::vector<std::string>& system_names) {
  std::vector<std::string> tags;
  const auto add = [&](std::string tag) {
    if (tag.empty()) return;
    // The earliest entry keeps its place: "de_DE.UTF-8" and "de_DE" both become "de-DE", and the
    // second is dropped.
    if (std::none_of(tags.begin(), tags.end(), [&](const auto& t) { return same_tag(t, tag); }))
      tags.push_back(std::move(tag));
  };
  add(std::string(chosen));
  for (const auto& name : system_names) add(tag_of_locale_name(name));
  if (tags.empty()) tags.emplace_back("en-US");
  return tags;
}

void set_page_languages(WebKitWebContext* context, std::string_view chosen) {
  if (!context) return;
  std::vector<std::string> system_names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name)
    system_names.emplace_back(*name);
  const auto tags = page_languages(chosen, system_names);
  std::vector<const gchar*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  // WebKit reads the array up to this null. The pointers borrow from `tags`, which must stay
  // unchanged until the call returns.
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace bq::app::shell
