// Registered catalogues: the checks on names and addresses, the rows of
// `online_library_sources` (and the import records that die with them), and
// the stored credentials, kept in the secret store and bound to the address
// they were saved for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/catalogues/online_library_source_rows.h"
#include "core/services/online_library/client.h"
#include "core/services/secret_store/secret_store.h"
#include "core/utils/error.h"

namespace bq::online_library {

using db::OnlineLibrarySource;

inline constexpr std::string_view kProviderOpds = "opds";
inline constexpr std::string_view kSecretService = "com.morvai.brindlequay.online-library";
inline constexpr size_t kMaxSourceNameChars = 256;

inline constexpr std::string_view kInvalidName = "invalid online library name";
inline constexpr std::string_view kSourceNotFound = "online library not found";
inline constexpr std::string_view kUnsupportedProvider = "unsupported online library provider";
// A credential over plain http to a private-network host the user has not
// confirmed: the form asks and saves again with the confirmation.
inline constexpr std::string_view kInsecureHttpCode = "online_library_insecure_http_unconfirmed";
inline constexpr std::string_view kInsecureHttpRefused =
    "online library password needs https: plain http carries it only to this computer or, once "
    "confirmed, to a private network";

// The stored credentials of one source.
struct Secret {
  std::string username;
  std::string password;
  std::string catalog_url;
  // The user allowed the password over plain http to a private network.
  bool private_http_confirmed = false;
  bool operator==(const Secret&) const = default;
};

// Whether a secret holds anything the keyring must keep (the address alone
// is no secret).
inline bool holds_credentials(const Secret& secret) {
  return !secret.username.empty() || !secret.password.empty() || secret.private_http_confirmed;
}

struct OnlineLibrarySourceView {
  OnlineLibrarySource source;
  std::string username;
  bool has_password = false;
};
// The seven source keys, then "username" and "has_password".
std::string source_view_json(const OnlineLibrarySourceView& view);

struct ValidatedSource {
  std::string name;
  std::string catalog_url;
};
Result<ValidatedSource> validate_online_library_source(std::string_view name,
                                                       std::string_view address);
Result<OnlineLibrarySource> create_online_library_source(db::Connection& conn,
                                                         std::string_view name,
                                                         std::string_view address, int64_t now);
Result<OnlineLibrarySource> update_online_library_source(db::Connection& conn, std::string_view id,
                                                         std::string_view name,
                                                         std::string_view address, int64_t now);
Result<bool> delete_online_library_source(db::Connection& conn, std::string_view id);

std::string encode_online_library_secret(const Secret& secret);
Status store_online_library_secret(secret_store::SecretStore& store, std::string_view source_id,
                                   const Secret& secret);
Status delete_online_library_secret(secret_store::SecretStore& store, std::string_view source_id);
Result<Secret> load_online_library_secret(secret_store::SecretStore& store,
                                          const OnlineLibrarySource& source);

// A password over plain http goes only to this computer, or to a private
// network once confirmed; `resolve` classifies a host name (none: every
// name but localhost counts as public).
Result<OnlineLibraryCredentials> build_online_library_credentials(
    std::string_view address, std::string_view username, std::string_view password,
    bool private_http_confirmed = false,
    const std::function<std::vector<std::string>(const std::string&)>& resolve = {});
Result<std::optional<OnlineLibraryCredentials>> online_library_request_credentials(
    secret_store::SecretStore& store, const OnlineLibrarySource& source);

}  // namespace bq::online_library
