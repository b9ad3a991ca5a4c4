/*
 * Serves the front end's online catalogue commands. Apart from cancelling, each command takes its
 * arguments first and then hands a body to the blocking pool, where network, secret store and
 * database work runs; the JSON text the body returns becomes the reply. Except for the listing,
 * these bodies register the caller's request id with a shared runtime, which is how a cancel
 * command finds work in flight. The database lock is taken in short scopes and is not held during
 * catalogue fetches, so rows read earlier are checked again where that matters.
 */
#include "app/online_library/online_library_commands.h"

#include <optional>
#include <string>

#include "app/app_dir.h"
#include "app/commands/blocking_reply.h"
#include "app/commands/import_commands.h"
#include "app/commands/library_command.h"
#include "app/covers/cover_services.h"
#include "core/json/record.h"
#include "core/net/url_host.h"
#include "core/services/online_library/browse.h"
#include "core/services/online_library/catalog_import.h"
#include "core/services/online_library/covers.h"
#include "core/services/online_library/opds/entry_keys.h"
#include "core/services/online_library/runtime.h"
#include "core/services/online_library/sources.h"
#include "core/services/online_library/staging.h"

namespace bq::app::commands {

namespace ol = online_library;

namespace {

using ol::OnlineLibraryRuntime;

// The body gives the reply as JSON text; runs on the blocking pool.
template <class Body>
void reply_json_from_pool(AppHandle& app, InvokeRequest request, Body body) {
  // The reply is sent from the completion callback, which can run after this function has
  // returned, so the request moves into shared ownership.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  AppHandle* handle = &app;
  runtime::Runtime::shared().spawn_blocking<Result<std::string>>(
      [handle, body = std::move(body)]() -> Result<std::string> { return body(*handle); },
      [shared](Result<Result<std::string>> outcome) {
        // The outer result carries a failure of the pool task, the inner one an error the body
        // returned; both become the error reply.
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply_json_text(*shared, std::move(**outcome));
      });
}

Result<std::shared_ptr<OnlineLibraryRuntime>> online_runtime(AppHandle& app) {
  if (auto runtime = app.try_state<OnlineLibraryRuntime>()) return runtime;
  return fail("online library runtime unavailable");
}

Result<std::shared_ptr<AppState>> app_state(AppHandle& app) {
  if (auto state = app.try_state<AppState>()) return state;
  return fail("state not managed");
}

// The lock is released on return, so the row is a copy that can go stale during later network
// work. A missing row becomes the kSourceNotFound error.
Result<db::OnlineLibrarySource> load_source(AppState& state, std::string_view id) {
  auto guard = BQ_TRY(lock_connection(state.main_db));
  auto row = BQ_TRY(db::get_online_library_source(*guard, id));
  if (!row) return fail(std::string(ol::kSourceNotFound));
  return std::move(*row);
}

// Stores what a catalogue needs kept secret. An open catalogue has nothing
// secret, so nothing is written for it (writing would make the keyring ask
// for a new collection and fail the save when the user declines): an entry
// written before, when it had credentials, is removed instead.
Status keep_secret(secret_store::SecretStore& store, std::string_view source_id,
                   const ol::Secret& secret) {
  if (ol::holds_credentials(secret)) return ol::store_online_library_secret(store, source_id, secret);
  return ol::delete_online_library_secret(store, source_id);
}

struct SaveArgs {
  std::string request_id;
  std::optional<std::string> id;
  std::string name;
  std::string address;
  std::string username;
  // Absent keeps the stored password; a present value replaces it, even an empty one.
  std::optional<std::string> password;
  bool allow_insecure_http = false;
};

// Reaches the catalogue over the network before anything is stored. A new source gets its row
// first, because the secret is filed under the row's id; an edited one gets its secret first and
// its row second. Either way, when the second write is refused, the first is undone as far as
// possible.
Result<std::string> save_body(AppHandle& app, const SaveArgs& args) {
  auto runtime = BQ_TRY(online_runtime(app));
  auto request = BQ_TRY(runtime->begin_request(args.request_id));
  auto state = BQ_TRY(app_state(app));
  std::optional<db::OnlineLibrarySource> existing;
  ol::Secret previous;
  if (args.id) {
    existing = BQ_TRY(load_source(*state, *args.id));
    // The old secret serves twice: its password fills in when none was sent, and it is written
    // back if the row update is refused.
    previous = BQ_TRY(ol::load_online_library_secret(*state->secrets, *existing));
  }
  ol::Secret secret;
  secret.username = args.username;
  secret.password = args.password ? *args.password : previous.password;
  std::optional<ol::OnlineLibraryCredentials> credentials;
  // Without a user name no credentials are built, and discovery below gets a null pointer.
  if (!secret.username.empty()) {
    auto built =
        ol::build_online_library_credentials(args.address, secret.username, secret.password,
                                             args.allow_insecure_http, net::resolve_host_addresses);
    // The form asks before plain http to a private network: the reply text
    // starts with the code it looks for.
    if (!built && built.error().code == ol::kInsecureHttpCode) {
      return fail(built.error().with_code_prefix());
    }
    credentials = BQ_TRY(std::move(built));
    secret.private_http_confirmed = args.allow_insecure_http;
  }
  auto client = BQ_TRY(runtime->shared_client());
  ol::CatalogPage page = BQ_TRY(ol::discover_catalog(
      *client, args.address, credentials ? &*credentials : nullptr, request.cancel_flag()));
  // The URL of the discovered page is kept, here and in the row, not the address as typed.
  secret.catalog_url = page.url;
  // The last look at cancellation before the first write; from here the save runs to its end or to
  // an error.
  if (request.cancelled()) return fail(ol::to_error(domain::online_request::Cancelled{}));
  db::OnlineLibrarySource row;
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    const int64_t now = command_now();
    if (!existing) {
      row = BQ_TRY(ol::create_online_library_source(*guard, args.name, page.url, now));
    } else {
      // The lock was free during discovery, so another command may have removed the source since
      // it was loaded. Checking again stops the save before a secret is written for it.
      auto current = BQ_TRY(db::get_online_library_source(*guard, existing->id));
      if (!current) return fail(std::string(ol::kSourceNotFound));
    }
  }
  // For an edit, row is still unfilled at this point, so the id has to come from existing.
  const std::string source_id = existing ? existing->id : row.id;
  if (auto stored = keep_secret(*state->secrets, source_id, secret); !stored) {
    if (!existing) {
      // Without this a save reported as failed would leave its new row in the list. The secret
      // store's error is returned whether or not the row can be deleted.
      if (auto guard = lock_connection(state->main_db)) {
        (void)ol::delete_online_library_source(**guard, source_id);
      }
    }
    return fail(stored.error());
  }
  if (existing) {
    // The starting error is only a placeholder: the block below assigns the real outcome or
    // returns before it is read.
    Result<db::OnlineLibrarySource> updated = fail("unreachable");
    {
      // This scope gives the lock back before the secret store may be written again.
      auto guard = BQ_TRY(lock_connection(state->main_db));
      updated =
          ol::update_online_library_source(*guard, source_id, args.name, page.url, command_now());
    }
    if (!updated) {
      (void)keep_secret(*state->secrets, source_id, previous);
      return fail(updated.error());
    }
    row = std::move(*updated);
  }
  return json::write(row);
}

// Rows are copied out under the lock and secrets are read after it is released. One secret that
// cannot be loaded fails the whole list, not just its row.
Result<std::string> list_body(AppHandle& app) {
  auto state = BQ_TRY(app_state(app));
  std::vector<db::OnlineLibrarySource> rows;
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    rows = BQ_TRY(db::list_online_library_sources(*guard));
  }
  std::string out = "[";
  for (const db::OnlineLibrarySource& row : rows) {
    ol::Secret secret = BQ_TRY(ol::load_online_library_secret(*state->secrets, row));
    // The opening bracket alone makes the size 1, so the first row gets no comma: no rows give [],
    // two give [a,b].
    if (out.size() > 1) out += ",";
    // The view is given the user name but only whether a password exists, not the password itself.
    out += ol::source_view_json({row, secret.username, !secret.password.empty()});
  }
  return out + "]";
}

Result<std::string> remove_body(AppHandle& app, const std::string& request_id,
                                const std::string& source_id) {
  auto runtime = BQ_TRY(online_runtime(app));
  auto request = BQ_TRY(runtime->begin_request(request_id));
  auto state = BQ_TRY(app_state(app));
  // The secret goes first: if that fails, the row is still listed and the removal can be tried
  // again. The other order could leave a secret behind with no row leading to it.
  BQ_CHECK(ol::delete_online_library_secret(*state->secrets, source_id));
  auto guard = BQ_TRY(lock_connection(state->main_db));
  BQ_TRY(ol::delete_online_library_source(*guard, source_id));
  return std::string("null");
}

struct BrowseArgs {
  std::string request_id;
  std::string source_id;
  std::optional<std::string> page_url;
  std::optional<ol::CatalogLink> search_link;
  std::optional<std::string> query;
};

// The registration, the source, its credentials and the client of a request.
struct SourceRequest {
  // Declared before request and therefore destroyed after it, so the runtime is still held while
  // the registration goes away.
  std::shared_ptr<OnlineLibraryRuntime> runtime;
  // Empty only until open_source_request fills it; cancel() dereferences it without a check.
  std::optional<ol::OnlineLibraryRequest> request;
  std::shared_ptr<AppState> state;
  db::OnlineLibrarySource source;
  std::optional<ol::OnlineLibraryCredentials> credentials;
  std::shared_ptr<const ol::OnlineLibraryClient> client;

  // Points into this object, so the pointer must not outlive the SourceRequest or be kept across a
  // move. Null means a request without credentials.
  const ol::OnlineLibraryCredentials* creds() const {
    return credentials ? &*credentials : nullptr;
  }
  const ol::CancelFlag& cancel() const { return request->cancel_flag(); }
};

Result<SourceRequest> open_source_request(AppHandle& app, const std::string& request_id,
                                          const std::string& source_id) {
  SourceRequest out;
  out.runtime = BQ_TRY(online_runtime(app));
  out.request.emplace(BQ_TRY(out.runtime->begin_request(request_id)));
  out.state = BQ_TRY(app_state(app));
  out.source = BQ_TRY(load_source(*out.state, source_id));
  out.credentials = BQ_TRY(ol::online_library_request_credentials(*out.state->secrets, out.source));
  out.client = BQ_TRY(out.runtime->shared_client());
  return out;
}

Result<std::string> browse_body(AppHandle& app, const BrowseArgs& args) {
  SourceRequest r = BQ_TRY(open_source_request(app, args.request_id, args.source_id));
  // A search link wins over a page URL, which is then ignored; a missing query is passed as empty
  // text.
  ol::OnlineLibraryBrowseResult result =
      args.search_link ? BQ_TRY(ol::search_catalog(*r.client, r.source, *args.search_link,
                                                   args.query.value_or(""), r.creds(), r.cancel()))
                       : BQ_TRY(ol::browse_catalog_page(*r.client, r.source, args.page_url,
                                                        r.creds(), r.cancel()));
  {
    // Locked only after the fetch, so a slow catalogue does not hold up other database users, and
    // the marks reflect the library as it is now.
    auto guard = BQ_TRY(lock_connection(r.state->main_db));
    BQ_CHECK(ol::mark_imported_entries(*guard, result));
  }
  return ol::browse_result_json(result);
}

Result<std::string> cover_body(AppHandle& app, const std::string& request_id,
                               const std::string& source_id, const std::string& url,
                               const std::optional<std::string>& modified) {
  SourceRequest r = BQ_TRY(open_source_request(app, request_id, source_id));
  auto cache_dir = covers::cover_thumbnail_dir(app);
  if (!cache_dir) return fail("cannot resolve the application cache directory");
  std::string data_url = BQ_TRY(ol::load_online_library_cover(*cache_dir, *r.client, r.source, url,
                                                              modified, r.creds(), r.cancel()));
  return json::write(data_url);
}

struct ImportArgs {
  std::string request_id;
  std::string source_id;
  ol::CatalogEntry entry;
  uint64_t link_index = 0;
  std::optional<bool> sync;
};

// An entry that is already in the library returns its book at once, without reading credentials or
// downloading. Otherwise the download is staged with no lock held, then recorded and queued under
// the lock.
Result<std::string> import_body(AppHandle& app, const ImportArgs& args) {
  auto runtime = BQ_TRY(online_runtime(app));
  auto request = BQ_TRY(runtime->begin_request(args.request_id));
  auto state = BQ_TRY(app_state(app));
  const db::OnlineLibrarySource source = BQ_TRY(load_source(*state, args.source_id));
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    auto found = BQ_TRY(ol::find_imported_book(*guard, args.source_id, args.entry));
    if (found) return json::write(*found);
  }
  auto credentials = BQ_TRY(ol::online_library_request_credentials(*state->secrets, source));
  auto client = BQ_TRY(runtime->shared_client());
  const std::filesystem::path app_dir = app.app_data_dir();
  if (app_dir.empty()) return fail(app_data_dir_missing());
  ol::StagedCatalogImport staged = BQ_TRY(
      ol::stage_catalog_download(*client, args.entry, args.link_index, app_dir,
                                 credentials ? &*credentials : nullptr, request.cancel_flag()));
  // There are three cases, not two: absent gives kUnset, true gives kSync and false gives
  // kLocalOnly.
  const books::ImportSyncChoice choice =
      !args.sync
          ? books::ImportSyncChoice::kUnset
          : (*args.sync ? books::ImportSyncChoice::kSync : books::ImportSyncChoice::kLocalOnly);
  auto import_runtime = book_import_runtime(app);
  std::optional<ol::RecordedCatalogImport> recorded;
  std::vector<ActivityJob> snapshots;
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    // The staged download is handed over by move and must not be used afterwards. The cancel flag
    // goes along because a cancel can still arrive once the download is done.
    recorded.emplace(BQ_TRY(ol::record_catalog_import(*guard, *import_runtime, source, args.entry,
                                                      std::move(staged), command_now(),
                                                      request.cancel_flag(), choice)));
    // Taken under the same lock as the recording, so other users of this lock cannot change the
    // new jobs in between.
    snapshots = BQ_TRY(snapshot_book_import_jobs(*guard, recorded->enqueued.jobs));
  }
  // Reached only when recording succeeded, and after the lock is released, so neither the event
  // nor the queue wake-up runs while this body holds the database.
  emit_book_import_queue_changed(app, snapshots, {}, {}, domain::new_change_batch());
  schedule_book_import_drain(app, recorded->enqueued.wake);
  return json::write(recorded->book_uuid);
}

}  // namespace

void register_online_library_states(AppHandle& app) {
  auto online = std::make_shared<OnlineLibraryRuntime>();
  app.manage(online);
  // A download in flight at exit ends at its next check instead of running out.
  runtime::Runtime::shared().add_stop_hook([weak = std::weak_ptr<OnlineLibraryRuntime>(online)] {
    // The hook holds a weak pointer, so it does not keep the runtime alive and does nothing once
    // that is gone.
    if (auto live = weak.lock()) live->cancel_all();
  });
}

void online_library_list(AppHandle& app, InvokeRequest request) {
  reply_json_from_pool(app, std::move(request), [](AppHandle& a) { return list_body(a); });
}

// Arguments are taken one by one, and the first failure is answered at once with nothing queued.
// The request can still be answered there because it is moved away only in the last step.
void online_library_save(AppHandle& app, InvokeRequest request) {
  SaveArgs args;
  auto request_id = take_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  auto id = take_optional_arg<std::string>(request, "id");
  if (!id) return reply_error(request, id.error());
  auto name = take_arg<std::string>(request, "name");
  if (!name) return reply_error(request, name.error());
  auto address = take_arg<std::string>(request, "address");
  if (!address) return reply_error(request, address.error());
  auto username = take_arg<std::string>(request, "username");
  if (!username) return reply_error(request, username.error());
  auto password = take_optional_arg<std::string>(request, "password");
  if (!password) return reply_error(request, password.error());
  auto insecure = take_optional_arg<bool>(request, "allowInsecureHttp");
  if (!insecure) return reply_error(request, insecure.error());
  // An absent flag counts as false, so plain http needs an explicit yes. The values are gathered
  // into args for the lambda to own, since the body can run after these locals are gone.
  args = {*request_id, *id, *name, *address, *username, *password, insecure->value_or(false)};
  reply_json_from_pool(app, std::move(request),
                       [args = std::move(args)](AppHandle& a) { return save_body(a, args); });
}

void online_library_remove(AppHandle& app, InvokeRequest request) {
  auto request_id = take_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  auto source_id = take_arg<std::string>(request, "sourceId");
  if (!source_id) return reply_error(request, source_id.error());
  reply_json_from_pool(app, std::move(request),
                       [request_id = *request_id, source_id = *source_id](AppHandle& a) {
                         return remove_body(a, request_id, source_id);
                       });
}

// Handled directly instead of on the pool, so a cancel does not queue behind the work it should
// stop. The reply is null even when there is no runtime to ask.
void online_library_cancel(AppHandle& app, InvokeRequest request) {
  auto request_id = take_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  if (auto runtime = app.try_state<OnlineLibraryRuntime>()) runtime->cancel_request(*request_id);
  reply_null(request);
}

void online_library_browse(AppHandle& app, InvokeRequest request) {
  BrowseArgs args;
  auto request_id = take_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  auto source_id = take_arg<std::string>(request, "sourceId");
  if (!source_id) return reply_error(request, source_id.error());
  auto page_url = take_optional_arg<std::string>(request, "pageUrl");
  if (!page_url) return reply_error(request, page_url.error());
  auto search_link = take_optional_arg<ol::CatalogLink>(request, "searchLink");
  if (!search_link) return reply_error(request, search_link.error());
  auto query = take_optional_arg<std::string>(request, "query");
  if (!query) return reply_error(request, query.error());
  args = {*request_id, *source_id, *page_url, *search_link, *query};
  reply_json_from_pool(app, std::move(request),
                       [args = std::move(args)](AppHandle& a) { return browse_body(a, args); });
}

void online_library_cover(AppHandle& app, InvokeRequest request) {
  auto request_id = take_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  auto source_id = take_arg<std::string>(request, "sourceId");
  if (!source_id) return reply_error(request, source_id.error());
  auto url = take_arg<std::string>(request, "url");
  if (!url) return reply_error(request, url.error());
  auto modified = take_optional_arg<std::string>(request, "modified");
  if (!modified) return reply_error(request, modified.error());
  reply_json_from_pool(
      app, std::move(request),
      [request_id = *request_id, source_id = *source_id, url = *url, modified = *modified](
          AppHandle& a) { return cover_body(a, request_id, source_id, url, modified); });
}

void online_library_import(AppHandle& app, InvokeRequest request) {
  ImportArgs args;
  auto request_id = take_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  auto source_id = take_arg<std::string>(request, "sourceId");
  if (!source_id) return reply_error(request, source_id.error());
  auto entry = take_arg<ol::CatalogEntry>(request, "entry");
  if (!entry) return reply_error(request, entry.error());
  auto link_index = take_arg<uint64_t>(request, "linkIndex");
  if (!link_index) return reply_error(request, link_index.error());
  auto sync = take_optional_arg<bool>(request, "sync");
  if (!sync) return reply_error(request, sync.error());
  // The sync flag stays optional so that import_body can tell "not said" from "no".
  args = {*request_id, *source_id, std::move(*entry), *link_index, *sync};
  reply_json_from_pool(app, std::move(request),
                       [args = std::move(args)](AppHandle& a) { return import_body(a, args); });
}

}  // namespace bq::app::commands
