// The standing instructions of the theme-designing model.
#pragma once

#include <string_view>

namespace bq::theme_packages {

// The system message of every theme AI run, in English whatever the locale;
// the model answers in the user's language.
std::string_view theme_ai_system_prompt();

}  // namespace bq::theme_packages
