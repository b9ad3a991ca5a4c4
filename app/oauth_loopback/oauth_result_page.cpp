/*
 * Builds the HTML page that tells the user in the browser how the sign-in ended, and sends it over
 * the callback's connection. A language setting is reduced to one row of a fixed table, the
 * provider's name is put into that row's texts, and the result is set into one HTML template with
 * the style and both images inlined. The page loads nothing from elsewhere, which fits the
 * response's content policy of data images and inline style only; a script or an outside resource
 * added here would be blocked by it.
 */
#include "app/oauth_loopback/oauth_result_page.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <span>

#include "core/utils/base64.h"
#include "core/utils/text.h"

namespace bq::app::oauth_loopback {

namespace {

// The ICO and the WebP made by tools/artwork/make_signin_images.sh.
constexpr uint8_t kIcon[] = {
#include "signin_icon.inc"
};
constexpr uint8_t kMark[] = {
#include "signin_mark.inc"
};

// The enumerators are indices into kLanguages, so both must keep the same order; a row inserted in
// one alone shifts each language after it.
enum LanguageRow { kEn, kZhCn, kZhHk, kZhTw, kJa, kKo, kDe, kEs, kFr, kIt, kPt, kRu };

// Columns: the html lang value, success title, success message, failure title, failure message.
// The texts enter the page without HTML escaping, so they must not contain markup characters such
// as < or &.
constexpr std::array<ResultPageLanguage, 12> kLanguages{{
    {"en", "{provider} authentication successful", "Connected to {provider}",
     "{provider} authentication failed", "Could not connect to {provider}"},
    {"zh-CN", "{provider} 认证成功", "已连接到 {provider}", "{provider} 认证失败",
     "未能连接到 {provider}"},
    {"zh-HK", "{provider} 認證成功", "已連接到 {provider}", "{provider} 認證失敗",
     "未能連接到 {provider}"},
    {"zh-TW", "{provider} 驗證成功", "已連線至 {provider}", "{provider} 驗證失敗",
     "無法連線至 {provider}"},
    {"ja", "{provider} の認証に成功しました", "{provider} に接続しました",
     "{provider} の認証に失敗しました", "{provider} に接続できませんでした"},
    {"ko", "{provider} 인증에 성공했습니다", "{provider}에 연결되었습니다",
     "{provider} 인증에 실패했습니다", "{provider}에 연결하지 못했습니다"},
    {"de", "{provider}-Authentifizierung erfolgreich", "Mit {provider} verbunden",
     "{provider}-Authentifizierung fehlgeschlagen", "Verbindung mit {provider} fehlgeschlagen"},
    {"es", "Autenticación de {provider} correcta", "Conectado a {provider}",
     "Error de autenticación de {provider}", "No se pudo conectar a {provider}"},
    {"fr", "Authentification {provider} réussie", "Connecté à {provider}",
     "Échec de l'authentification {provider}", "Impossible de se connecter à {provider}"},
    {"it", "Autenticazione di {provider} riuscita", "Connesso a {provider}",
     "Autenticazione di {provider} non riuscita", "Impossibile connettersi a {provider}"},
    {"pt", "Autenticação do {provider} concluída", "Conectado ao {provider}",
     "Falha na autenticação do {provider}", "Não foi possível conectar ao {provider}"},
    {"ru", "Аутентификация {provider} прошла успешно", "Подключено к {provider}",
     "Ошибка аутентификации {provider}", "Не удалось подключиться к {provider}"},
}};

// One rule per line of the page's style element.
constexpr std::array<std::string_view, 9> kStyleRules{
    ":root{color-scheme:light dark;--page-background:#f5f5f5;--page-text:#242424}",
    "*{box-sizing:border-box}",
    "html,body{min-width:100%;min-height:100%;margin:0}",
    "body{background:var(--page-background);color:var(--page-text);text-rendering:"
    "optimizeLegibility;-webkit-font-smoothing:antialiased;-moz-osx-font-smoothing:grayscale}",
    "main{display:grid;place-items:center;width:100%;min-height:100svh;padding:24px}",
    ".content{display:grid;justify-items:center;gap:clamp(18px,2.8svh,26px);text-align:center}",
    "img{display:block;width:clamp(112px,14vw,176px);height:auto}",
    "p{margin:0;color:var(--page-text);font-family:\"Source Han Serif SC\",\"Source Han Serif "
    "TC\",\"Songti SC\",\"Songti TC\",SimSun,PMingLiU,\"Yu Mincho\",\"Times New "
    "Roman\",serif;font-size:clamp(23px,2.5vw,34px);font-weight:400;line-height:1.18}",
    "@media(prefers-color-scheme:dark){:root{--page-background:#141414;--page-text:#f3f3f3}}",
};

}  // namespace

// Normalises the setting, then tests from the most specific tag to the least: "zh_MO" becomes
// "zh-mo" and gets the zh-HK row, while "zh-Hans-CN" passes the region tests and ends at plain
// "zh". The returned reference points into the static table and stays valid.
const ResultPageLanguage& choose_result_page_language(std::string_view language) {
  std::string key(trim_unicode_whitespace(language));
  for (char& c : key) {
    if (c == '_') c = '-';
    // Only ASCII letters are lowered, independent of the locale; other bytes pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view k = key;
  if (k.size() > 4) {
    if (k.starts_with("zh-hk") || k.starts_with("zh-mo")) return kLanguages[kZhHk];
    // The script tag counts like Taiwan, so "zh-Hant-HK" gets this row too: its region stands
    // behind the script and is not looked at.
    if (k.starts_with("zh-tw") || (k.size() > 6 && k.starts_with("zh-hant"))) {
      return kLanguages[kZhTw];
    }
  }
  // Must come after the regional tests, as it matches them all.
  if (k.size() >= 2 && k.starts_with("zh")) return kLanguages[kZhCn];
  if (k.size() >= 2) {
    // Only the first two bytes decide, so "pt-BR" and "pt" give the same row.
    const std::string_view two = k.substr(0, 2);
    static constexpr std::array<std::pair<std::string_view, LanguageRow>, 9> kByCode{{
        {"en", kEn},
        {"ja", kJa},
        {"ko", kKo},
        {"de", kDe},
        {"es", kEs},
        {"fr", kFr},
        {"it", kIt},
        {"pt", kPt},
        {"ru", kRu},
    }};
    for (const auto& [code, row] : kByCode) {
      if (two == code) return kLanguages[row];
    }
  }
  // Reached by an empty setting, a single letter and a language without a row.
  return kLanguages[kEn];
}

// Copies the text between placeholders and puts the name in their place. In "{provider} and
// {provider}" the matches are at 0 and 15, and the search resumes at 10 and 25. The inserted name
// is not searched again, so a name containing the placeholder could not loop.
std::string fill_provider_placeholder(std::string_view text, std::string_view name) {
  constexpr std::string_view kPlaceholder = "{provider}";
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(kPlaceholder, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(name);
    start = at + kPlaceholder.size();
  }
  // Also carries a text without any placeholder, which is copied whole.
  out.append(text.substr(start));
  return out;
}

std::string oauth_result_page(OAuthLoopbackProvider provider, std::string_view language,
                              bool succeeded) {
  const ResultPageLanguage& row = choose_result_page_language(language);
  const std::string_view name = provider_display_name(provider);
  const std::string title =
      fill_provider_placeholder(succeeded ? row.success_title : row.failure_title, name);
  const std::string message =
      fill_provider_placeholder(succeeded ? row.success_message : row.failure_message, name);
  std::string style;
  // The rules are full of braces, so they are passed as arguments; inside the format string fmt
  // would read those braces as fields.
  for (const std::string_view rule : kStyleRules) {
    style += fmt::format("\n    {}", rule);
  }
  // The arguments fill the fields strictly in order: language, icon, title, style, mark, message.
  // The style brings its own leading line breaks, which is why its field directly follows the
  // opening tag.
  return fmt::format(
      "<!doctype html>\n"
      "<html lang=\"{}\">\n"
      "<head>\n"
      "  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "  <meta name=\"color-scheme\" content=\"light dark\">\n"
      "  <link rel=\"icon\" href=\"data:image/x-icon;base64,{}\" sizes=\"any\">\n"
      "  <title>{}</title>\n"
      "  <style>{}\n"
      "  </style>\n"
      "</head>\n"
      "<body>\n"
      "  <main>\n"
      "    <div class=\"content\">\n"
      "      <img src=\"data:image/webp;base64,{}\" alt=\"\" aria-hidden=\"true\" width=\"1088\" "
      "height=\"1088\">\n"
      "      <p>{}</p>\n"
      "    </div>\n"
      "  </main>\n"
      "</body>\n"
      "</html>",
      row.html_lang, base64_encode(std::span<const uint8_t>(kIcon)), title, style,
      base64_encode(std::span<const uint8_t>(kMark)), message);
}

// The status is 200 for a failed sign-in too, since the request itself was answered; only the
// page's text tells the outcome. The connection is not closed here.
Status write_oauth_result_page(const SocketHandle& connection, OAuthLoopbackProvider provider,
                               std::string_view language, bool succeeded) {
  return write_loopback_response(connection, "200 OK",
                                 oauth_result_page(provider, language, succeeded));
}

}  // namespace bq::app::oauth_loopback
