// The page the browser shows once the sign-in has answered its callback:
// success or failure, in the interface language, with the program's icon
// and mark embedded.
#pragma once

#include <string>
#include <string_view>

#include "app/oauth_loopback/oauth_callback.h"
#include "app/oauth_loopback/oauth_loopback_runtime.h"

namespace bq::app::oauth_loopback {

struct ResultPageLanguage {
  std::string_view html_lang;
  std::string_view success_title;
  std::string_view success_message;
  std::string_view failure_title;
  std::string_view failure_message;
};

// The row for the `app.language` text: "zh-hk"/"zh-mo" prefixes give
// zh-HK, "zh-tw"/"zh-hant" zh-TW, other "zh" Simplified Chinese, else the
// first two bytes choose, English for everything unknown.
const ResultPageLanguage& choose_result_page_language(std::string_view language);

// Every "{provider}" replaced by `name`.
std::string fill_provider_placeholder(std::string_view text, std::string_view name);

std::string oauth_result_page(OAuthLoopbackProvider provider, std::string_view language,
                              bool succeeded);

// Writes the page with status "200 OK".
Status write_oauth_result_page(const SocketHandle& connection, OAuthLoopbackProvider provider,
                               std::string_view language, bool succeeded);

}  // namespace bq::app::oauth_loopback
