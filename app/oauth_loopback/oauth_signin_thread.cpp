/*
 * Opens the authorization page, then waits on a named background thread for the loopback callback
 * and turns it into one outcome. The completion runs under the provider's operation lock and only
 * while the session is still current. The browser is answered after that lock is released, and the
 * front-end event follows. Failures go through a second step that takes the lock again and stays
 * silent if the session has already ended elsewhere.
 */
#include "app/oauth_loopback/oauth_signin_thread.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "app/ipc/window_host.h"
#include "app/oauth_loopback/oauth_result_page.h"
#include "core/utils/log.h"

namespace bq::app::oauth_loopback {

namespace {

// The lambda captures the handle by reference, so the app must still exist when it runs; without a
// window host it does nothing.
void bring_main_window_forward(AppHandle& app) {
  app.run_on_main([&app] {
    if (WindowHost* host = app.window_host()) {
      (void)host->show_window("main");
      (void)host->focus_window("main");
    }
  });
}

void emit_failure(OAuthSignInContext& context, const std::string& text) {
  context.app->emit(failed_event_of(context.row.provider), nlohmann::json(text));
  bring_main_window_forward(*context.app);
}

}  // namespace

std::string_view completed_event_of(OAuthLoopbackProvider provider) {
  return provider == OAuthLoopbackProvider::kGoogleDrive ? kGoogleDriveAuthCompleted
                                                         : kOneDriveAuthCompleted;
}

std::string_view failed_event_of(OAuthLoopbackProvider provider) {
  return provider == OAuthLoopbackProvider::kGoogleDrive ? kGoogleDriveAuthFailed
                                                         : kOneDriveAuthFailed;
}

Status run_oauth_auth_thread(OAuthSignInContext context, const std::string& authorization_url) {
  OAuthLoopbackRuntime& runtime = *context.runtime;
  // An empty opener takes the same failure path as one that returns an error.
  if (auto opened =
          runtime.opener() ? runtime.opener()(authorization_url) : Status(fail("no URL opener"));
      !opened) {
    context.listener.socket.close();
    return fail(fmt::format("{}{}", kOpenPageFailed, opened.error().display()));
  }
  const std::string name = context.row.provider == OAuthLoopbackProvider::kGoogleDrive
                               ? "oauth-gdrive"
                               : "oauth-onedrive";
  // The context lives on the heap so that a thread that cannot start still
  // closes the listener when the body is dropped.
  auto owned = std::make_shared<OAuthSignInContext>(std::move(context));
  return runtime.start_signin_thread(name, [owned] { wait_oauth_loopback_callback(*owned); });
}

void wait_oauth_loopback_callback(OAuthSignInContext& context) {
  const std::string_view name = provider_display_name(context.row.provider);
  auto callback = read_oauth_callback(context.listener, context.session, context.limits);
  std::optional<std::string> failure;
  if (!callback) {
    failure = fmt::format("{} authorization failed: {}", name, callback.error().display());
  } else if (*callback) {
    // Stays empty unless every check below passes, which makes it the success flag for both the
    // browser page and the event.
    std::optional<nlohmann::ordered_json> status;
    {
      // One hold of the lock covers the session check, the completion and the unregistering. The
      // block ends it before the browser is answered and before report_oauth_loopback_failure
      // locks the same provider again.
      auto guard = context.runtime->lock_oauth_operation(context.row.provider);
      if (!guard) {
        failure = guard.error().display();
      } else if (auto current = context.runtime->is_current_oauth_session(context.session);
                 !current) {
        failure = current.error().display();
      } else if (!*current) {
        failure = fmt::format("{} authorization session was cancelled", name);
      } else if (auto completed = context.row.complete((*callback)->url); !completed) {
        context.row.clear_pending();
        failure = completed.error().display();
      } else if (auto ended = context.runtime->unregister_oauth_session(context.session); !ended) {
        failure = ended.error().display();
      } else if (!*ended) {
        failure = fmt::format("{} authorization session ended before completion", name);
      } else {
        status = std::move(*completed);
      }
    }
    // The browser learns the outcome, not just that its request arrived.
    (void)write_oauth_result_page((*callback)->connection, context.row.provider, context.language,
                                  status.has_value());
    (*callback)->connection.close();
    if (status) {
      context.app->emit_ordered(completed_event_of(context.row.provider), *status);
      bring_main_window_forward(*context.app);
    }
  }
  // When the wait ends with neither a callback nor an error, failure is empty and only the
  // listener is closed.
  if (failure) report_oauth_loopback_failure(context, *failure);
  context.listener.socket.close();
}

// Unregistering decides whether to speak: true means this call ended the session, false means it
// was already gone and nothing is sent. If the lock or the unregistering itself fails, the event
// still goes out with both texts joined, as in "message; error".
void report_oauth_loopback_failure(OAuthSignInContext& context, const std::string& message) {
  auto guard = context.runtime->lock_oauth_operation(context.row.provider);
  if (!guard) {
    emit_failure(context, fmt::format("{}; {}", message, kOperationLockPoisoned));
    return;
  }
  auto ended = context.runtime->unregister_oauth_session(context.session);
  if (!ended) {
    emit_failure(context, fmt::format("{}; {}", message, ended.error().display()));
  } else if (*ended) {
    context.row.clear_pending();
    emit_failure(context, message);
  }
}

}  // namespace bq::app::oauth_loopback
