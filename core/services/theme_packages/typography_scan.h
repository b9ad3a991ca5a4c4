// Which reader typography entries a theme stylesheet takes over, found from
// the properties it declares inside style rules.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr std::string_view kInvalidThemeCss = "invalid theme CSS";

// Adds the entries the stylesheet takes over to `owned`; refuses only
// blocks nested more than 75 deep ("invalid theme CSS"), after which `owned`
// may hold what was found before.
Status collect_css_owned_typography(std::string_view css, std::set<std::string>& owned);

}  // namespace bq::theme_packages
