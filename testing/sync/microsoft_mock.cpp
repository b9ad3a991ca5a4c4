// bq_microsoft_mock: a loopback stand-in for the Microsoft identity
// platform (consumers tenant) and Microsoft Graph's app folder, over TLS.
//
//   bq_microsoft_mock --cert server.pem --key server.key
//
// It listens on two free ports of 127.0.0.1: the main one serves the
// authorize and token endpoints, Graph and the control requests; the second
// is the download host that Graph's content requests are redirected to (as
// https://localhost:PORT, another origin). It prints "download PORT" and
// then "listening PORT" (the main one) and serves until it is killed.
//
// Identity: GET /consumers/oauth2/v2.0/authorize checks the client id,
// response_type=code, a loopback redirect_uri, a state and an S256 code
// challenge, and redirects to redirect_uri?code=...&state=...; POST
// /consumers/oauth2/v2.0/token takes the authorization_code grant (the
// code once, the same redirect_uri, the verifier whose S256 digest is the
// challenge) and the refresh_token grant.
// Graph (/v1.0): /me, and below /me/drive/special/approot items by path
// (":/content" GET redirects to the download host, PUT with If-Match or
// If-None-Match "*" and parents made as needed; ":/children" GET paged by
// @odata.nextLink, POST a folder with conflictBehavior "fail"; the item
// GET and DELETE with If-Match). Every Graph request needs a bearer token
// the token endpoint issued.
//
// Control (main port, no token):
//   POST /_mock/config  {"client_id", "account": {"id", "displayName",
//                       "userPrincipalName"} for the next sign-ins,
//                       "page_size", "expires_in"}
//   POST /_mock/faults  a JSON array of faults, appended. A fault has
//                       "target" ("authorize", "token", "graph", "download"),
//                       optional "method" and "match" (text the target must
//                       contain), "times" (default 1) and either "status"
//                       with "headers" and "body" (answered as they are;
//                       "fill" repeated "fill_count" times and then "tail"
//                       follow the body, for answers of any size), or
//                       "kind": "error" (authorize: redirect with
//                       error=<"error">), "omit_refresh_token" or
//                       "narrow_scope" with "scope" (token answers).
//   POST /_mock/reset   drops faults, counters and the log (items stay)
//   GET  /_mock/state   counters (graph_requests, download_requests,
//                       download_with_authorization, token_requests,
//                       code_grants, refresh_grants, conditional_puts: PUTs
//                       with If-Match), the item paths, the last requests
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/sync/mock_form_text.h"

namespace {

using bq::sync::testing::parse_form;
using bq::sync::testing::percent_decode;
using bq::sync::testing::s256;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::string_view kAppRoot = "/v1.0/me/drive/special/approot";

struct Account {
  std::string id = "mock-account-1";
  std::string display_name = "Mock User";
  std::string user_principal_name = "mock.user@example.test";
};

// What an authorize request settled, kept under its code until the token endpoint takes it. The
// account is a copy, so a later /_mock/config does not change a sign-in already under way.
struct Grant {
  std::string challenge;
  std::string redirect_uri;
  std::string scope;
  Account account;
};

// Stored for refresh tokens and access tokens alike. The scope here is what decides whether Graph
// opens the app folder to the bearer.
struct TokenInfo {
  Account account;
  std::string scope;
};

// A folder leaves `bytes` empty. The id stays the same when a file is overwritten, while the etag
// is replaced on each write.
struct Item {
  bool folder = false;
  std::string bytes;
  std::string etag;
  std::string id;
};

// An empty `method` or `match` fits any request. `spec` is the whole JSON object as posted, from
// which the endpoint reads the effect.
struct Fault {
  std::string target;
  std::string method;
  std::string match;
  int times = 1;
  json spec;
};

// Percent-encodes every byte outside the unreserved set, "/" included: a space (0x20) becomes
// "%20". The loop variable is unsigned so that bytes above 127 are valid for isalnum and `c >> 4`
// stays within 0 to 15.
std::string encode_component(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

class Mock {
 public:
  Mock(uint16_t main_port, uint16_t download_port)
      : main_port_(main_port), download_port_(download_port) {}

  // One lock covers the whole request, so requests from all connections run one at a time and the
  // private methods use the maps without locking. They must not lock again, as std::mutex is not
  // recursive. Control requests are answered before the logging, so they stay out of the log and
  // the counters.
  Response handle(const Request& request, bool download_host) {
    std::lock_guard lock(mutex_);
    const std::string target(request.target());
    if (!download_host && target.starts_with("/_mock/")) return control(request);
    log_request(request, download_host);
    if (download_host) return download(request);
    if (target.starts_with("/consumers/oauth2/v2.0/authorize")) return authorize(request);
    if (target.starts_with("/consumers/oauth2/v2.0/token")) return token(request);
    if (target.starts_with("/v1.0/")) return graph(request);
    return error(404, "notFound", "no such route");
  }

 private:
  // 11 is HTTP/1.1. prepare_payload derives Content-Length from the body, so it has to follow the
  // body assignment; a caller that changed the body later would need to call it again.
  Response reply(unsigned status, std::string body = {},
                 std::string content_type = "application/json") {
    Response response{static_cast<http::status>(status), 11};
    if (!body.empty()) response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }

  // Graph's nested error object, plus a request id that differs for each error, since its counter
  // is not cleared by a reset.
  Response error(unsigned status, std::string_view code, std::string_view message) {
    Response response =
        reply(status, json{{"error", {{"code", code}, {"message", message}}}}.dump());
    response.set("request-id", "mock-request-" + std::to_string(++request_ids_));
    return response;
  }

  // Notes whether an Authorization header came, not its value. This runs before faults are looked
  // up, so a request that gets a scripted answer is logged and counted too.
  void log_request(const Request& request, bool download_host) {
    json entry = {{"host", download_host ? "download" : "main"},
                  {"method", std::string(request.method_string())},
                  {"target", std::string(request.target())},
                  {"authorization", request.count(http::field::authorization) > 0}};
    for (const char* name : {"If-Match", "If-None-Match"}) {
      const auto it = request.find(name);
      if (it != request.end()) entry[name] = std::string(it->value());
    }
    log_.push_back(std::move(entry));
    // Keeps the newest 400 entries: the 401st pushes out the oldest.
    if (log_.size() > 400) log_.pop_front();
    if (download_host) {
      ++counters_["download_requests"];
      // Lets a test check that a client drops its bearer token when it follows the redirect to the
      // other origin.
      if (request.count(http::field::authorization) > 0) ++counters_["download_with_authorization"];
    } else if (request.target().starts_with("/v1.0/")) {
      ++counters_["graph_requests"];
    }
  }

  // The first fault that matches, used once more.
  std::optional<json> take_fault(std::string_view target_kind, const Request& request) {
    // Faults are tried in the order they were posted, so an earlier broad one wins over a later
    // specific one. `match` is sought in the raw target, still percent-encoded and with its query.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->target != target_kind) continue;
      if (!it->method.empty() && it->method != request.method_string()) continue;
      if (!it->match.empty() && request.target().find(it->match) == std::string_view::npos) {
        continue;
      }
      // Copied before the erase, which destroys the fault. With "times" 2 the first use leaves 1
      // and the fault stays; the second brings it to 0 and removes it.
      json spec = it->spec;
      if (--it->times <= 0) faults_.erase(it);
      return spec;
    }
    return std::nullopt;
  }

  // Gives nothing for no fault or for one without "status", and the caller then goes on with its
  // normal answer. The body is joined from its parts: body "[", fill "ab", fill_count 3 and tail
  // "]" give "[ababab]".
  std::optional<Response> scripted(const std::optional<json>& fault) {
    if (!fault || !fault->contains("status")) return std::nullopt;
    std::string body = fault->value("body", "");
    const std::string fill = fault->value("fill", "");
    const size_t fill_count = fault->value("fill_count", size_t{0});
    body.reserve(body.size() + fill.size() * fill_count);
    for (size_t i = 0; i < fill_count; ++i) body += fill;
    body += fault->value("tail", "");
    Response response = reply(fault->at("status").get<unsigned>(), std::move(body));
    if (fault->contains("headers")) {
      // `set` replaces a header of the same name, so a fault can override the Content-Type that
      // reply chose. The values must be JSON strings.
      for (const auto& [name, value] : fault->at("headers").items()) {
        response.set(name, value.get<std::string>());
      }
    }
    return response;
  }

  // The state and reset targets are compared before the body is parsed, so they work with an empty
  // body. What comes after them needs valid JSON.
  Response control(const Request& request) {
    const std::string target(request.target());
    if (target == "/_mock/state") {
      json items = json::array();
      for (const auto& [path, item] : items_) items.push_back(path);
      json counters = json::object();
      for (const auto& [name, value] : counters_) counters[name] = value;
      return reply(200, json{{"counters", counters},
                             {"items", items},
                             {"log", json(std::vector<json>(log_.begin(), log_.end()))}}
                            .dump());
    }
    if (target == "/_mock/reset") {
      // Grants, tokens, items and the configuration survive, so a client that has signed in can go
      // on working after a reset.
      faults_.clear();
      counters_.clear();
      log_.clear();
      return reply(200, "{}");
    }
    // The `false` turns parse exceptions off; bad input comes back as a discarded value instead.
    const json body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded()) return reply(400, R"({"error":"bad json"})");
    if (target == "/_mock/config") {
      // Fields that are absent keep their present value, here and within "account", so a test can
      // change one setting at a time.
      if (body.contains("client_id")) client_id_ = body["client_id"].get<std::string>();
      if (body.contains("page_size")) page_size_ = body["page_size"].get<size_t>();
      if (body.contains("expires_in")) expires_in_ = body["expires_in"].get<int64_t>();
      if (body.contains("account")) {
        const json& a = body["account"];
        account_.id = a.value("id", account_.id);
        account_.display_name = a.value("displayName", account_.display_name);
        account_.user_principal_name = a.value("userPrincipalName", account_.user_principal_name);
      }
      return reply(200, "{}");
    }
    if (target == "/_mock/faults" && body.is_array()) {
      for (const json& f : body) {
        faults_.push_back(Fault{f.value("target", ""), f.value("method", ""), f.value("match", ""),
                                f.value("times", 1), f});
      }
      return reply(200, "{}");
    }
    return reply(404);
  }

  static std::map<std::string, std::string> query_of(const Request& request) {
    const std::string_view target = request.target();
    const size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    return parse_form(target.substr(q + 1));
  }

  // A wrong client id or redirect address is answered directly with 400, because there is no
  // agreed address to send the browser back to. Failures after those two checks travel through the
  // redirect, with the state, as the client expects them.
  Response authorize(const Request& request) {
    // Not const, because operator[] is used below: it yields an empty string for a missing
    // parameter, which then fails the same checks as an empty one.
    auto query = query_of(request);
    const std::string redirect = query["redirect_uri"];
    if (query["client_id"] != client_id_) return reply(400, "unknown client", "text/plain");
    if (!redirect.starts_with("http://localhost:") && !redirect.starts_with("http://127.0.0.1:")) {
      return reply(400, "redirect_uri is not a loopback address", "text/plain");
    }
    // Appends with "?", so redirect_uri is expected to carry no query of its own.
    auto send_back = [&](std::string query_text) {
      Response response = reply(302);
      response.set(http::field::location, redirect + "?" + query_text);
      return response;
    };
    const std::string state = query["state"];
    // Taken after the first two checks, so a request refused there does not use up the fault.
    if (const auto fault = take_fault("authorize", request);
        fault && fault->value("kind", "") == "error") {
      return send_back("error=" + fault->value("error", "access_denied") +
                       "&error_description=The+user+declined&state=" + encode_component(state));
    }
    // An S256 challenge is a SHA-256 digest in base64url without padding: 32 bytes are 256 bits,
    // and at 6 bits a character that makes 43 characters.
    if (query["response_type"] != "code" || query["code_challenge_method"] != "S256" ||
        query["code_challenge"].size() != 43 || state.empty() ||
        query["scope"].find("Files.ReadWrite.AppFolder") == std::string::npos) {
      return send_back("error=invalid_request&state=" + encode_component(state));
    }
    const std::string code = "mock-code-" + std::to_string(++serial_);
    // Only the code goes to the client. The challenge and redirect address stay here, for the
    // token request to be compared with.
    grants_[code] = Grant{query["code_challenge"], redirect, query["scope"], account_};
    return send_back("code=" + code + "&state=" + encode_component(state));
  }

  // OAuth errors are flat, with "error" as a string, whereas Graph's `error` above nests an object
  // under that name.
  Response oauth_error(unsigned status, std::string_view code, std::string_view description) {
    return reply(status, json{{"error", code}, {"error_description", description}}.dump());
  }

  // A scripted answer returns before the code is looked up, so the same code still works on a
  // retry. Faults with a "kind" instead are kept in `fault` and shape the normal answer further
  // down.
  Response token(const Request& request) {
    ++counters_["token_requests"];
    const auto fault = take_fault("token", request);
    if (auto answer = scripted(fault)) return std::move(*answer);
    auto form = parse_form(request.body());
    if (form["client_id"] != client_id_)
      return oauth_error(400, "invalid_client", "unknown client");
    Account account;
    std::string scope;
    std::string refresh;
    if (form["grant_type"] == "authorization_code") {
      ++counters_["code_grants"];
      const auto it = grants_.find(form["code"]);
      if (it == grants_.end()) return oauth_error(400, "invalid_grant", "unknown or used code");
      // Copied because the erase destroys the stored grant. Erasing comes before the checks, so a
      // wrong redirect_uri or verifier uses up the code as well.
      const Grant grant = it->second;
      grants_.erase(it);
      if (grant.redirect_uri != form["redirect_uri"]) {
        return oauth_error(400, "invalid_grant", "redirect_uri differs from the authorize request");
      }
      // Proves that the caller is the one who began the sign-in: only it knows the verifier whose
      // digest was sent as the challenge.
      if (s256(form["code_verifier"]) != grant.challenge) {
        return oauth_error(400, "invalid_grant", "code_verifier does not match the challenge");
      }
      account = grant.account;
      // The granted scope is fixed. The requested scope matters here only for offline_access,
      // without which no refresh token is made.
      scope = "User.Read Files.ReadWrite.AppFolder";
      if (grant.scope.find("offline_access") != std::string::npos) {
        refresh = "mock-refresh-" + std::to_string(++serial_);
        refresh_tokens_[refresh] = TokenInfo{account, scope};
      }
    } else if (form["grant_type"] == "refresh_token") {
      // The refresh token is not rotated: `refresh` stays empty on this path, so the answer
      // carries no new one and the client must keep using the one it has.
      ++counters_["refresh_grants"];
      const auto it = refresh_tokens_.find(form["refresh_token"]);
      if (it == refresh_tokens_.end()) {
        // The description holds a line break and indentation, which the JSON dump escapes, so a
        // client that shows or logs it meets a message of two lines.
        return oauth_error(400, "invalid_grant",
                           "AADSTS70000: The refresh token has expired\n  or was revoked.");
      }
      account = it->second.account;
      scope = it->second.scope;
    } else {
      return oauth_error(400, "unsupported_grant_type", "grant_type");
    }
    // Narrows this access token and the reported scope only. A refresh token saved above keeps the
    // full scope, so the next refresh gives it back.
    if (fault && fault->value("kind", "") == "narrow_scope") {
      scope = fault->value("scope", "User.Read");
    }
    const std::string access = "mock-access-" + std::to_string(++serial_);
    // Stored without an expiry; "expires_in" is only reported to the client. To see a token
    // refused early, a test scripts a 401 on "graph".
    access_tokens_[access] = TokenInfo{account, scope};
    json answer = {{"token_type", "Bearer"},
                   {"access_token", access},
                   {"expires_in", expires_in_},
                   {"scope", scope}};
    // With omit_refresh_token the token is still stored above; just the answer lacks it.
    if (!refresh.empty() && !(fault && fault->value("kind", "") == "omit_refresh_token")) {
      answer["refresh_token"] = refresh;
    }
    return reply(200, answer.dump());
  }

  // Empty for a missing header, another scheme or a token that was not issued here; graph turns
  // each into a 401. "Bearer " is 7 characters, and its case must match.
  std::optional<TokenInfo> bearer(const Request& request) {
    const auto it = request.find(http::field::authorization);
    if (it == request.end()) return std::nullopt;
    const std::string_view value = it->value();
    if (!value.starts_with("Bearer ")) return std::nullopt;
    const auto token = access_tokens_.find(std::string(value.substr(7)));
    if (token == access_tokens_.end()) return std::nullopt;
    return token->second;
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(main_port_); }

  // The name is the part after the last slash: "docs/a.txt" gives "a.txt". A client tells the two
  // kinds apart by which facet is present, "folder" or "file".
  json item_json(const std::string& path, const Item& item) {
    const size_t slash = path.rfind('/');
    json out = {{"id", item.id},
                {"name", slash == std::string::npos ? path : path.substr(slash + 1)},
                {"eTag", item.etag},
                {"size", item.folder ? 0 : item.bytes.size()}};
    if (item.folder) {
      out["folder"] = {{"childCount", 0}};
    } else {
      out["file"] = {{"mimeType", "application/octet-stream"}};
    }
    return out;
  }

  // For id "item-4" and next serial 5 the tag is "{item-4},5", with the double quotes as part of
  // it, so it can be compared with If-Match exactly as sent. A write of the same bytes still gets
  // a new tag.
  std::string new_etag(const std::string& id) {
    return "\"{" + id + "}," + std::to_string(++serial_) + "\"";
  }

  // Walks the slashes from the left: "a/b/c.txt" makes "a", then "a/b", and leaves the last
  // segment to the caller. Entries that exist are not touched, so their ids and tags stay.
  void make_parents(const std::string& path) {
    size_t slash = path.find('/');
    while (slash != std::string::npos) {
      const std::string parent = path.substr(0, slash);
      if (!items_.count(parent)) {
        Item folder;
        folder.folder = true;
        folder.id = "item-" + std::to_string(++serial_);
        folder.etag = new_etag(folder.id);
        items_[parent] = folder;
      }
      slash = path.find('/', slash + 1);
    }
  }

  bool parent_exists(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return true;
    const auto it = items_.find(path.substr(0, slash));
    return it != items_.end() && it->second.folder;
  }

  // Faults come before the token check, so a scripted answer needs no valid token. The query is
  // cut off before any route is compared.
  Response graph(const Request& request) {
    if (auto answer = scripted(take_fault("graph", request))) return std::move(*answer);
    const auto token = bearer(request);
    if (!token)
      return error(401, "InvalidAuthenticationToken", "Access token is empty or invalid.");
    std::string target(request.target());
    std::string query;
    if (const size_t q = target.find('?'); q != std::string::npos) {
      query = target.substr(q + 1);
      target.resize(q);
    }
    // Answered before the scope check: a token narrowed to User.Read can still read the account,
    // and gets 403 for the folder.
    if (target == "/v1.0/me") {
      return reply(200, json{{"id", token->account.id},
                             {"displayName", token->account.display_name},
                             {"userPrincipalName", token->account.user_principal_name}}
                            .dump());
    }
    if (token->scope.find("Files.ReadWrite.AppFolder") == std::string::npos) {
      return error(403, "accessDenied", "The token lacks the app folder scope.");
    }
    if (target == std::string(kAppRoot) + "/children") return children("", request, query);
    const std::string prefix = std::string(kAppRoot) + ":/";
    if (!target.starts_with(prefix)) return error(400, "invalidRequest", "unsupported Graph path");
    std::string rest = target.substr(prefix.size());
    std::string facet;
    // "docs/a.txt:/content" becomes facet "content" (`suffix + 2` skips ":/") and rest
    // "docs/a.txt". The suffix is cut before decoding, so an encoded colon in a file name is not
    // taken for the separator.
    for (const char* suffix : {":/content", ":/children"}) {
      if (rest.ends_with(suffix)) {
        facet = suffix + 2;
        rest.resize(rest.size() - std::strlen(suffix));
      }
    }
    const std::string path = percent_decode(rest, false);
    if (facet == "content") return content(path, request);
    if (facet == "children") return children(path, request, query);
    return item(path, request);
  }

  Response content(const std::string& path, const Request& request) {
    const auto it = items_.find(path);
    if (request.method() == http::verb::get) {
      if (it == items_.end() || it->second.folder) {
        return error(404, "itemNotFound", "The resource could not be found.");
      }
      const auto none_match = request.find(http::field::if_none_match);
      // The client already holds this version, so neither a download id nor a redirect is made.
      if (none_match != request.end() && none_match->value() == it->second.etag) {
        return reply(304);
      }
      // The id stands for the path, not for the bytes: the download serves what the item holds
      // when that second request arrives.
      const std::string id = "dl-" + std::to_string(++serial_);
      downloads_[id] = path;
      Response response = reply(302);
      response.set(http::field::location, "https://localhost:" + std::to_string(download_port_) +
                                              "/download/" + id + "?tempauth=mock");
      response.set(http::field::etag, it->second.etag);
      return response;
    }
    if (request.method() != http::verb::put) return error(405, "invalidRequest", "method");
    const auto match = request.find(http::field::if_match);
    const auto none_match = request.find(http::field::if_none_match);
    // A missing item is 404 and a stale tag 412, so a client can tell a deletion from a change.
    // The counter includes puts that are then refused.
    if (match != request.end()) {
      ++counters_["conditional_puts"];
      if (it == items_.end()) return error(404, "itemNotFound", "The resource could not be found.");
      if (match->value() != it->second.etag) {
        return error(412, "preconditionFailed", "ETag does not match the current item.");
      }
    }
    // If-None-Match "*" means create only, so an existing item of either kind is refused and
    // nothing is overwritten.
    if (none_match != request.end() && none_match->value() == "*" && it != items_.end()) {
      return error(412, "preconditionFailed", "An item with this name already exists.");
    }
    if (it != items_.end() && it->second.folder) {
      return error(409, "nameAlreadyExists", "A folder has this name.");
    }
    make_parents(path);
    // operator[] inserts an empty item for a new path, and the empty id shows that it is new. An
    // overwrite keeps its id.
    Item& stored = items_[path];
    if (stored.id.empty()) stored.id = "item-" + std::to_string(++serial_);
    stored.bytes = request.body();
    stored.etag = new_etag(stored.id);
    // `it` was looked up before the insertion, and inserting into a std::map leaves iterators
    // valid, end() included. So end() here still means the item was new: 201, otherwise 200.
    return reply(it == items_.end() ? 201 : 200, item_json(path, stored).dump());
  }

  Response item(const std::string& path, const Request& request) {
    const auto it = items_.find(path);
    if (it == items_.end()) return error(404, "itemNotFound", "The resource could not be found.");
    if (request.method() == http::verb::get) return reply(200, item_json(path, it->second).dump());
    if (request.method() != http::verb::delete_) return error(405, "invalidRequest", "method");
    // Without If-Match the delete is unconditional. For a folder the tag compared is the folder's
    // own; its contents are not checked.
    const auto match = request.find(http::field::if_match);
    if (match != request.end() && match->value() != it->second.etag) {
      return error(412, "preconditionFailed", "ETag does not match the current item.");
    }
    // The trailing slash keeps siblings: deleting "docs" takes "docs/a" but not "docs2". The map
    // is sorted, so the entries below the folder are adjacent and the loop stops at the first
    // other name.
    const std::string below = path + "/";
    for (auto child = items_.lower_bound(below);
         child != items_.end() && child->first.starts_with(below);) {
      child = items_.erase(child);
    }
    items_.erase(path);
    return reply(204);
  }

  Response children(const std::string& path, const Request& request, const std::string& query) {
    // The root has no entry in `items_`, so an empty path skips the lookup.
    if (!path.empty()) {
      const auto it = items_.find(path);
      if (it == items_.end() || !it->second.folder) {
        return error(404, "itemNotFound", "The resource could not be found.");
      }
    }
    if (request.method() == http::verb::post) {
      const json body = json::parse(request.body(), nullptr, false);
      if (body.is_discarded() || !body.contains("name") || !body.contains("folder")) {
        return error(400, "invalidRequest", "a folder needs a name and a folder facet");
      }
      const std::string child = (path.empty() ? "" : path + "/") + body["name"].get<std::string>();
      // Any item with this name, file or folder, makes a conflict; the conflict behaviour named in
      // the body is not read.
      if (items_.count(child)) return error(409, "nameAlreadyExists", "The name is taken.");
      Item folder;
      folder.folder = true;
      folder.id = "item-" + std::to_string(++serial_);
      folder.etag = new_etag(folder.id);
      items_[child] = folder;
      return reply(201, item_json(child, folder).dump());
    }
    // The skip token is a plain index into the sorted names. With page size 2 and 5 names the
    // pages start at 0, 2 and 4; the last has no link, since 4 + 2 is not below 5.
    size_t skip = 0;
    if (const auto form = parse_form(query); form.count("$skiptoken")) {
      skip = std::stoul(form.at("$skiptoken"));
    }
    std::vector<std::string> names;
    const std::string below = path.empty() ? "" : path + "/";
    for (auto it = items_.lower_bound(below); it != items_.end(); ++it) {
      if (!it->first.starts_with(below)) break;
      const std::string rest = it->first.substr(below.size());
      // Keeps direct children only. Below "docs/", the key "docs/a" leaves "a" and is listed,
      // while "docs/sub/b" leaves "sub/b" and is passed over.
      if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(it->first);
    }
    json value = json::array();
    for (size_t i = skip; i < names.size() && i < skip + page_size_; ++i) {
      value.push_back(item_json(names[i], items_[names[i]]));
    }
    json answer = {{"value", value}};
    if (skip + page_size_ < names.size()) {
      // An absolute URL that a client can follow as it stands. The path was decoded on the way in,
      // so it has to be encoded again.
      const std::string url =
          path.empty() ? base() + std::string(kAppRoot) + "/children"
                       : base() + std::string(kAppRoot) + ":/" + encode_path(path) + ":/children";
      answer["@odata.nextLink"] = url + "?$skiptoken=" + std::to_string(skip + page_size_);
    }
    return reply(200, answer.dump());
  }

  // Encodes each segment by itself so that the slashes stay: "a b/c" gives "a%20b/c". For the last
  // segment `slash` is npos, the length becomes huge and substr stops at the end of the text.
  static std::string encode_path(const std::string& path) {
    std::string out;
    size_t start = 0;
    while (true) {
      const size_t slash = path.find('/', start);
      out += encode_component(path.substr(start, slash - start));
      if (slash == std::string::npos) break;
      out += '/';
      start = slash + 1;
    }
    return out;
  }

  // No bearer token is asked for; knowing the id is enough, and an id can be used more than once.
  // An item deleted since the redirect gives 404.
  Response download(const Request& request) {
    if (auto answer = scripted(take_fault("download", request))) return std::move(*answer);
    std::string target(request.target());
    target = target.substr(0, target.find('?'));
    const std::string prefix = "/download/";
    if (!target.starts_with(prefix)) return reply(404);
    const auto it = downloads_.find(target.substr(prefix.size()));
    if (it == downloads_.end()) return reply(404);
    const auto item = items_.find(it->second);
    if (item == items_.end()) return reply(404);
    Response response = reply(200, item->second.bytes, "application/octet-stream");
    response.set(http::field::etag, item->second.etag);
    return response;
  }

  // Guards the state below. The ports are set in the constructor and not changed afterwards.
  std::mutex mutex_;
  uint16_t main_port_;
  uint16_t download_port_;
  std::string client_id_ = "00000000-0000-4000-8000-00000000b0a7";
  Account account_;
  size_t page_size_ = 200;
  int64_t expires_in_ = 3600;
  // One counter for codes, tokens, item ids, etags and download ids. A reset leaves it alone, so a
  // value from before cannot come up again.
  uint64_t serial_ = 0;
  uint64_t request_ids_ = 0;
  std::map<std::string, Grant> grants_;
  std::map<std::string, TokenInfo> refresh_tokens_;
  std::map<std::string, TokenInfo> access_tokens_;
  // Keyed by decoded path without a leading slash. Listing and folder deletion use lower_bound and
  // rely on the sorted order, so an unordered map would not do.
  std::map<std::string, Item> items_;
  std::map<std::string, std::string> downloads_;
  std::deque<Fault> faults_;
  std::map<std::string, int64_t> counters_;
  std::deque<json> log_;
};

// Owns the socket for the life of the connection; the TLS context and the mock are shared with
// other threads. A failed handshake, such as a client that rejects the certificate, ends this
// connection alone.
void serve_connection(tcp::socket socket, ssl::context& tls, Mock& mock, bool download_host) {
  beast::error_code option_ec;
  // The head and the body go out in separate writes; without this each
  // answer would wait for the client's delayed acknowledgement.
  socket.set_option(tcp::no_delay(true), option_ec);
  beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
  beast::error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  if (ec) return;
  // Lives outside the loop because a read may take in bytes of the next request, which must still
  // be there on the next round.
  beast::flat_buffer buffer;
  while (true) {
    // A parser handles a single message, so each request gets a new one. The limit is 256 MiB (256
    // times 2^20 bytes), as Beast's default of 1 MiB would refuse larger uploads.
    http::request_parser<http::string_body> parser;
    parser.body_limit(256u << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) break;
    Request request = parser.release();
    Response response = mock.handle(request, download_host);
    response.keep_alive(request.keep_alive());
    http::write(stream, response, ec);
    if (ec || !request.keep_alive()) break;
  }
  // Sends the TLS close notice, so the client sees a proper end and not a cut-off stream. The
  // result no longer matters.
  stream.shutdown(ec);
}

// Has no exit: a failed accept is simply tried again. The acceptor, context and mock must
// therefore outlive it, as they do in main.
void accept_loop(tcp::acceptor& acceptor, ssl::context& tls, Mock& mock, bool download_host) {
  while (true) {
    tcp::socket socket(acceptor.get_executor());
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    // One thread per connection; the process ends by a signal, so they are
    // never joined.
    std::thread(serve_connection, std::move(socket), std::ref(tls), std::ref(mock), download_host)
        .detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert;
  std::string key;
  // Reads flags in pairs; `i + 1 < argc` makes sure that each flag has a value. Unknown pairs are
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--cert") cert = argv[i + 1];
    if (flag == "--key") key = argv[i + 1];
  }
  if (cert.empty() || key.empty()) {
    std::cerr << "usage: bq_microsoft_mock --cert PEM --key PEM\n";
    return 2;
  }
  asio::io_context io;
  ssl::context tls(ssl::context::tls_server);
  tls.use_certificate_chain_file(cert);
  tls.use_private_key_file(key, ssl::context::pem);
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // Port 0 lets the system pick a free port, so several mocks can run side by side. The
  // constructor also binds and listens, so connections queue from here on.
  tcp::acceptor main_acceptor(io, tcp::endpoint(loopback, 0));
  tcp::acceptor download_acceptor(io, tcp::endpoint(loopback, 0));
  // Both ports must be known before anything is served, since redirects and next links contain
  // them.
  Mock mock(main_acceptor.local_endpoint().port(), download_acceptor.local_endpoint().port());
  std::thread download_thread([&] { accept_loop(download_acceptor, tls, mock, true); });
  std::printf("download %u\nlistening %u\n", download_acceptor.local_endpoint().port(),
              main_acceptor.local_endpoint().port());
  // Output to a pipe is buffered; without the flush a parent process waiting for the ports would
  // not see them, as this process keeps running.
  std::fflush(stdout);
  accept_loop(main_acceptor, tls, mock, false);
  download_thread.join();
  return 0;
}
