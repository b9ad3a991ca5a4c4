// The languages the program's web pages are told the reader prefers: the
// engine writes dates, times and numbers in its form fields by the first of
// them, so they follow the interface language chosen in Settings rather
// than the system's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace bq::app::shell {

// `chosen` first (a language tag such as "de" or "zh-Hans"), then the
// system's languages from `system_names` (a locale's names, as
// g_get_language_names gives them: "de_DE.UTF-8", "de_DE", "de", "C"), each
// once, as tags ("de-DE"); the system's alone when `chosen` is empty, and
// "en-US" when nothing else is left (the C locale).
std::vector<std::string> page_languages(std::string_view chosen,
                                        const std::vector<std::string>& system_names);

// Tells every web process of `context` the page languages for `chosen` and
// this process's locale.
void set_page_languages(WebKitWebContext* context, std::string_view chosen);

}  // namespace bq::app::shell
