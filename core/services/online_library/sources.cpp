/*
 * Checks, stores and removes catalogue sources, and turns their stored secrets into credentials a
 * request may carry. Create and update both pass through the same validation, so a row holds a
 * trimmed name and the parsed address written back as text. Rows live in the database and secrets
 * in the secret store, joined only by the source id; the row functions here never touch the
 * secret. For a request, the secret is loaded against the source's current address and then
 * checked again before it becomes credentials.
 */
#include "core/services/online_library/sources.h"

#include <nlohmann/json.hpp>

#include "core/net/url_host.h"
#include "core/sync/records/catalogue_pairing.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::online_library {
namespace {

// Covers DEL and the range 0x80 to 0x9f as well as the codes below the space, so U+0085 is refused
// while the no-break space U+00A0 passes.
bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

Error invalid_url() { return to_error(domain::online_request::InvalidUrl{}); }

}  // namespace

// The ordered JSON type keeps the keys in the order they are assigned. Of the password, only its
// presence is written.
std::string source_view_json(const OnlineLibrarySourceView& view) {
  nlohmann::ordered_json out;
  out["id"] = view.source.id;
  out["name"] = view.source.name;
  out["provider"] = view.source.provider;
  out["catalog_url"] = view.source.catalog_url;
  out["created_at"] = view.source.created_at;
  out["updated_at"] = view.source.updated_at;
  out["sort_order"] = view.source.sort_order;
  out["username"] = view.username;
  out["has_password"] = view.has_password;
  return out.dump();
}

Result<ValidatedSource> validate_online_library_source(std::string_view name,
                                                       std::string_view address) {
  const std::string_view trimmed = trim_unicode_whitespace(name);
  // The limit counts characters after trimming, not bytes: 256 two-byte letters fit although they
  // take 512 bytes.
  if (trimmed.empty() || utf8_length(trimmed) > kMaxSourceNameChars) {
    return fail(std::string(kInvalidName));
  }
  for (size_t pos = 0; pos < trimmed.size();) {
    const Utf8Unit unit = decode_utf8_at(trimmed, pos);
    if (is_control(unit.code_point)) return fail(std::string(kInvalidName));
    pos += unit.length;
  }
  auto url = parse_catalog_url(address);
  if (!url) return fail(invalid_url());
  // Storing the serialized form lets the update compare addresses as plain text.
  return ValidatedSource{std::string(trimmed), url->serialize()};
}

Result<OnlineLibrarySource> create_online_library_source(db::Connection& conn,
                                                         std::string_view name,
                                                         std::string_view address, int64_t now) {
  ValidatedSource checked = BQ_TRY(validate_online_library_source(name, address));
  const std::string id = new_uuid_string();
  // The new row goes last: with a highest sort_order of 5 it gets 6, and in an empty table MAX is
  // NULL, so -1 + 1 gives 0. One bound time fills both created_at and updated_at.
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO online_library_sources(id, name, provider, catalog_url, created_at, "
      "updated_at, sort_order) SELECT ?1, ?2, ?3, ?4, ?5, ?5, "
      "COALESCE(MAX(sort_order), -1) + 1 FROM online_library_sources"));
  insert.bind_all(id, checked.name, kProviderOpds, checked.catalog_url, now);
  BQ_TRY(insert.step());
  auto row = BQ_TRY(db::get_online_library_source(conn, id));
  if (!row) return fail("online library not found after create");
  return std::move(*row);
}

Result<OnlineLibrarySource> update_online_library_source(db::Connection& conn, std::string_view id,
                                                         std::string_view name,
                                                         std::string_view address, int64_t now) {
  ValidatedSource checked = BQ_TRY(validate_online_library_source(name, address));
  // An immediate transaction takes the write lock before the read below, so the address being
  // compared cannot change before the update is written.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // Import records hold for one exact address. A rename keeps them, but going from "/opds" to
  // "/opds/" already counts as another address and drops them.
  if (auto current = BQ_TRY(db::get_online_library_source(conn, id));
      current && current->catalog_url != checked.catalog_url) {
    auto drop = BQ_TRY(conn.prepare("DELETE FROM online_library_imports WHERE source_id = ?1"));
    drop.bind(1, id);
    BQ_TRY(drop.step());
  }
  auto update = BQ_TRY(
      conn.prepare("UPDATE online_library_sources SET name = ?2, catalog_url = ?3, updated_at = ?4 "
                   "WHERE id = ?1"));
  update.bind_all(id, checked.name, checked.catalog_url, now);
  BQ_TRY(update.step());
  // The count belongs to the UPDATE just run; zero means that no row has this id. It has to be
  // read before another statement changes it.
  if (conn.changes() == 0) return fail(std::string(kSourceNotFound));
  auto row = BQ_TRY(db::get_online_library_source(conn, id));
  if (!row) return fail("online library not found after update");
  BQ_CHECK(tx.commit());
  return std::move(*row);
}

// An unknown id is not an error: the result is then a success holding false.
Result<bool> delete_online_library_source(db::Connection& conn, std::string_view id) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  auto imports = BQ_TRY(conn.prepare("DELETE FROM online_library_imports WHERE source_id = ?1"));
  imports.bind(1, id);
  BQ_TRY(imports.step());
  auto row = BQ_TRY(conn.prepare("DELETE FROM online_library_sources WHERE id = ?1"));
  row.bind(1, id);
  BQ_TRY(row.step());
  // Read after the second DELETE, so it tells whether the source row went, however many import
  // records were removed before it.
  const bool deleted = conn.changes() > 0;
  BQ_CHECK(tx.commit());
  return deleted;
}

std::string encode_online_library_secret(const Secret& secret) {
  nlohmann::ordered_json out;
  out["username"] = secret.username;
  out["password"] = secret.password;
  out["catalog_url"] = secret.catalog_url;
  // Written only when given, so an entry without it reads as it always did.
  if (secret.private_http_confirmed) out["private_http_confirmed"] = true;
  return out.dump();
}

Status store_online_library_secret(secret_store::SecretStore& store, std::string_view source_id,
                                   const Secret& secret) {
  return store.write(kSecretService, source_id, "Brindle Quay online catalogue",
                     encode_online_library_secret(secret));
}

Status delete_online_library_secret(secret_store::SecretStore& store, std::string_view source_id) {
  return store.remove(kSecretService, source_id);
}

Result<Secret> load_online_library_secret(secret_store::SecretStore& store,
                                          const OnlineLibrarySource& source) {
  auto entry = BQ_TRY(store.read(kSecretService, source.id));
  // A source without an entry yields an empty secret rather than an error, so callers need no
  // separate case for it.
  if (!entry) return Secret{};
  auto credentials = BQ_TRY(
      sync::records::catalog_credentials_from_entry(std::string_view(*entry), source.catalog_url));
  Secret secret;
  secret.username = std::move(credentials.username);
  secret.password = std::move(credentials.password);
  secret.private_http_confirmed = credentials.private_http_confirmed;
  // The address is filled in only when there is something to go with it, so a secret with nothing
  // in it stays equal to a default one.
  if (holds_credentials(secret)) {
    secret.catalog_url = source.catalog_url;
  }
  return secret;
}

Result<OnlineLibraryCredentials> build_online_library_credentials(
    std::string_view address, std::string_view username, std::string_view password,
    bool private_http_confirmed,
    const std::function<std::vector<std::string>(const std::string&)>& resolve) {
  // In HTTP Basic credentials the first colon ends the user name, so a name containing one would
  // be split in the wrong place; a password may contain colons. Line breaks are refused in both
  // because they end a header line.
  const auto bad = [](char c) { return c == '\n' || c == '\r'; };
  if (username.find(':') != std::string_view::npos ||
      std::any_of(username.begin(), username.end(), bad) ||
      std::any_of(password.begin(), password.end(), bad)) {
    return fail(to_error(domain::online_request::Authentication{}));
  }
  auto url = parse_catalog_url(address);
  if (!url) return fail(invalid_url());
  if (url->scheme == "http" &&
      !net::plain_http_allowed(url->host, private_http_confirmed, resolve)) {
    Error error{std::string(kInsecureHttpRefused)};
    if (!private_http_confirmed && net::plain_http_allowed(url->host, true, resolve)) {
      error.code = std::string(kInsecureHttpCode);
    }
    return fail(std::move(error));
  }
  return OnlineLibraryCredentials{std::move(*url), std::string(username), std::string(password)};
}

Result<std::optional<OnlineLibraryCredentials>> online_library_request_credentials(
    secret_store::SecretStore& store, const OnlineLibrarySource& source) {
  Secret secret = BQ_TRY(load_online_library_secret(store, source));
  // Without a user name the request goes out with no credentials, and the plain http check below
  // is not reached.
  if (secret.username.empty()) return std::optional<OnlineLibraryCredentials>();
  return std::optional<OnlineLibraryCredentials>(BQ_TRY(build_online_library_credentials(
      source.catalog_url, secret.username, secret.password, secret.private_http_confirmed,
      net::resolve_host_addresses)));
}

}  // namespace bq::online_library
