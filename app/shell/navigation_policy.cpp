/*
 * Ties a handler to a view's decide-policy signal and cancels navigations whose scheme is not on a
 * fixed list. The handler takes the address out of WebKit's decision, its scheme is cut off and
 * lowercased, and a lookup in the list settles the answer. Host and path play no part in it.
 */
#include "app/shell/navigation_policy.h"

#include <webkit2/webkit2.h>

#include <array>
#include <string>

#include "app/shell/app_scheme.h"
#include "app/shell/asset_protocol.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

// The part of a refused address the log keeps.
constexpr size_t kLoggedAddress = 200;

std::string lower_scheme(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !other) return {};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string_view address = uri ? uri : "";
  // A missing action, request or address arrives here as an empty string, which is refused. FALSE
  // leaves the decision to WebKit's default handling.
  if (may_navigate_to(address)) return FALSE;
  log::warn("[Brindlequay][Shell] refused a navigation of {} to {}", static_cast<const char*>(data),
            address.substr(0, kLoggedAddress));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool may_navigate_to(std::string_view uri) {
  const std::string scheme = lower_scheme(uri);
  static const std::array<std::string_view, 6> kAllowed = {
      kAppScheme, kSurfaceScheme, kBookSurfaceScheme, kAssetScheme, "blob", "about"};
  for (std::string_view allowed : kAllowed) {
    if (scheme == allowed) return true;
  }
  return false;
}

// `label` need not be null-terminated or outlive this call, so the handler gets its own copy,
// freed along with the closure.
void refuse_foreign_navigation(WebKitWebView* view, std::string_view label) {
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), g_strndup(label.data(), label.size()),
      +[](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
}

}  // namespace bq::app::shell
