// bq_google_mock: a loopback mock of Google's OAuth endpoints, userinfo
// and the Drive v3 API, over TLS with the test's own certificate.
//
//   bq_google_mock --cert PEM --key PEM --client-id ID --client-secret S
//
// Listens on 127.0.0.1 (a free port), prints "listening PORT" and serves
// until SIGTERM. Paths follow Google's: GET /o/oauth2/v2/auth, POST /token,
// POST /revoke, GET /v1/userinfo, /drive/v3/files..., /upload/drive/v3/files...
//
// The authorize endpoint checks the client id, the loopback redirect URI,
// the state and an S256 challenge, and answers 302 to the redirect URI with
// a code. The token endpoint checks the client secret, the code, the
// redirect URI and the verifier against the challenge (code grant), or the
// refresh token (refresh grant). Drive content reads (alt=media) answer 302
// to https://localhost:PORT/content/ID?sig=..., another origin that takes no
// Authorization.
//
// Control requests (no TLS client auth; never counted):
//   POST /__control/script  JSON, any of:
//     "token_faults": [{"grant": "refresh_token"|"authorization_code",
//                       "status": 400, "body": {...}, "headers": {...}}]
//                     answered in order, one per matching token request
//     "omit_refresh_token": true     code grants answer without one
//     "granted_scope": "..."         the scope token answers report
//     "expires_in": N                lifetime of new access tokens
//     "page_size": N                 files.list page size cap
//     "account": {"sub","email","name"}  the userinfo answer
//     "folder_create_conflict": N    the next N folder creations also make
//                                    an older same-named folder and answer 409
//     "folder_create_race": N        the next N folder creations succeed, but
//                                    an older same-named folder appears first
//     "endless_content": N           the next N content reads answer a
//                                    chunked body of 'x' that does not end:
//                                    64 MB, then silence until the client
//                                    closes
//   POST /__control/folder  {"name", "parent", "createdTime"}: adds a folder,
//                           answers {"id"}
//   POST /__control/grant   a token answer with a refresh token, as after a
//                           sign-in
//   POST /__control/expire  every access token is refused from now on
//   GET  /__control/stats   {"requests", "token_requests", "refresh_grants",
//                           "code_grants", "paged_lists" (files.list with a
//                           pageToken), "by_route": {...}, "files": [...]}
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <signal.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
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
using bq::sync::testing::s256;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// Marks an answer whose body serve() streams without end, never sent.
constexpr std::string_view kEndlessHeader = "X-Mock-Endless";

// A DriveFile is a folder when its mime equals this text; no separate flag exists. file_json() and
// the stats answer both compare against it.
constexpr std::string_view kFolderMime = "application/vnd.google-apps.folder";
constexpr std::string_view kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

// Writes two lowercase digits per byte, high half first: 0xAF gives kHex[10] and kHex[15], "af".
// The bytes must be unsigned, since a negative value would index before the table.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// A file or folder of the mock Drive. It has exactly one parent, and a trashed entry stays stored
// until it is deleted. version starts at 1 and goes up with each replaced content, not with a
// change of metadata.
struct DriveFile {
  std::string id;
  std::string name;
  std::string mime;
  std::string parent;
  bool trashed = false;
  std::string content;
  uint64_t version = 1;
  std::string created;
  std::string modified;
};

// What an authorization code is bound to. token() grants the code only for the same redirect URI
// and a verifier that hashes to this challenge.
struct PendingCode {
  std::string challenge;
  std::string redirect_uri;
};

// A resumable upload between its opening request and the PUT that brings the bytes. When
// existing_id is set, the content of that file is replaced and name and parent are not used.
struct Upload {
  std::optional<std::string> existing_id;
  std::string name;
  std::string parent;
};

std::string timestamp(uint64_t tick) {
  // Distinct, ordered creation times: one millisecond per tick.
  char text[64];
  // Tick 61234 gives minute 01, second 01 and .234. The zero padding keeps the text order equal to
  // the time order.
  std::snprintf(text, sizeof text, "2026-01-01T00:%02llu:%02llu.%03lluZ",
                static_cast<unsigned long long>(tick / 60000 % 60),
                static_cast<unsigned long long>(tick / 1000 % 60),
                static_cast<unsigned long long>(tick % 1000));
  return text;
}

// Holds the whole state of the mock account and answers one request at a time. handle() is the
// single entry point for requests and takes the lock; the private methods expect it to be held and
// must not lock again, as std::mutex is not recursive.
class GoogleMock {
 public:
  GoogleMock(std::string client_id, std::string client_secret)
      : client_id_(std::move(client_id)), client_secret_(std::move(client_secret)) {
    account_ = {
        {"sub", "mock-subject-1"}, {"email", "reader@example.test"}, {"name", "Mock Reader"}};
  }
  // Takes no lock, so it must be called before the first connection thread starts. The port goes
  // into the Location headers of downloads and upload sessions.
  void set_port(uint16_t port) { port_ = port; }

  Response handle(const Request& request) {
    const std::string target(request.target());
    const size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const auto query = parse_form(
        question == std::string::npos ? "" : std::string_view(target).substr(question + 1));
    const std::string method(request.method_string());
    std::lock_guard lock(mutex_);
    // Control requests leave here, before the counters, so a test can read the stats without
    // changing them.
    if (path.rfind("/__control/", 0) == 0) return control(method, path, request.body());
    ++requests_;
    // Counted before any check, so refused and unknown requests show up in the stats as well.
    ++by_route_[route_name(method, path, query)];
    if (path == "/o/oauth2/v2/auth" && method == "GET") return authorize(query);
    if (path == "/token" && method == "POST") return token(parse_form(request.body()));
    if (path == "/revoke" && method == "POST") {
      const auto form = parse_form(request.body());
      // Only refresh tokens are withdrawn; access tokens already issued keep working. An unknown
      // or absent token also gets 200.
      refresh_tokens_.erase(form.count("token") ? form.at("token") : "");
      return reply(200, "{}");
    }
    // Has to come before the Authorization check: the redirect from file_call() leads here, and a
    // client may drop its bearer token when it moves to another origin.
    if (path.rfind("/content/", 0) == 0 && method == "GET") return content(path.substr(9), query);
    // Everything below needs a live access token, including the PUT to an upload session.
    if (!authorized(request)) {
      return reply(401, R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})");
    }
    if (path == "/v1/userinfo" && method == "GET") return reply(200, account_.dump());
    if (path == "/drive/v3/files" && method == "GET") return list(query);
    if (path == "/drive/v3/files" && method == "POST") return create_folder(request.body());
    if (path.rfind("/drive/v3/files/", 0) == 0)
      return file_call(method, path.substr(16), query, request);
    if (path == "/upload/drive/v3/files" || path.rfind("/upload/drive/v3/files/", 0) == 0) {
      return upload(method, path, query, request);
    }
    return reply(404, R"({"error":{"code":404}})");
  }

 private:
  // Builds the key for by_route. Ids are replaced by {id}, so calls for different files share one
  // count. Examples: "GET /drive/v3/files/{id} media" for a download, "POST /upload/drive/v3/files
  // multipart" for an upload, "PUT /upload/drive/v3/files session" for the bytes of a resumable
  // one.
  static std::string route_name(const std::string& method, const std::string& path,
                                const std::map<std::string, std::string>& query) {
    std::string route = method + " ";
    if (path.rfind("/drive/v3/files/", 0) == 0) {
      route += "/drive/v3/files/{id}";
    } else if (path.rfind("/upload/drive/v3/files/", 0) == 0) {
      route += "/upload/drive/v3/files/{id}";
    } else if (path.rfind("/content/", 0) == 0) {
      route += "/content/{id}";
    } else {
      route += path;
    }
    if (auto it = query.find("uploadType"); it != query.end()) route += " " + it->second;
    if (query.count("alt")) route += " media";
    if (query.count("upload_id")) route += " session";
    return route;
  }

  static Response reply(int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::string type = "application/json") {
    // The 11 is Beast's notation for HTTP/1.1.
    Response response{static_cast<http::status>(status), 11};
    response.set(http::field::content_type, type);
    // set() replaces a header of the same name, so a Content-Type given in headers, as a scripted
    // fault may do, wins over type.
    for (auto& [name, value] : headers) response.set(name, value);
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the body assignment.
    response.prepare_payload();
    return response;
  }

  // Plays the consent page with a user who agrees at once. A request that fails any check is
  // answered 400 directly, without a redirect, and stores no code.
  Response authorize(const std::map<std::string, std::string>& q) {
    auto get = [&](const char* key) { return q.count(key) ? q.at(key) : std::string(); };
    const std::string redirect = get("redirect_uri");
    const bool loopback =
        redirect.rfind("http://localhost:", 0) == 0 || redirect.rfind("http://127.0.0.1:", 0) == 0;
    // A SHA-256 digest has 256 bits and base64url carries 6 per character: 256 / 6 is 42.67, hence
    // 43 characters without padding.
    if (get("client_id") != client_id_ || get("response_type") != "code" || !loopback ||
        get("state").empty() || get("code_challenge_method") != "S256" ||
        get("code_challenge").size() != 43) {
      return reply(400, R"({"error":"invalid_request"})");
    }
    const std::string code = "code-" + std::to_string(++counter_);
    codes_[code] = {get("code_challenge"), redirect};
    // A redirect URI that already has a query gets "&" instead of a second "?".
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                           "code=" + code + "&state=" + get("state");
    return reply(302, "", {{"Location", location}});
  }

  // Takes the first scripted fault for this grant out of the list and returns it as the answer, or
  // nothing if none fits. Faults for the other grant keep their place: with [code, refresh], a
  // refresh request takes the second and leaves the first.
  std::optional<Response> token_fault(const std::string& grant) {
    auto faults = script_.value("token_faults", json::array());
    for (size_t i = 0; i < faults.size(); ++i) {
      // A fault without "grant" falls back to the current one and so fits any token request.
      if (faults[i].value("grant", grant) != grant) continue;
      json fault = faults[i];
      faults.erase(i);
      // faults is a copy of the scripted list, so the shortened list must be stored back;
      // otherwise the same fault would be answered again and again.
      script_["token_faults"] = faults;
      std::vector<std::pair<std::string, std::string>> headers;
      // Kept in a named variable because items() only refers to the object; iterating over a
      // temporary would leave it dangling.
      const json fault_headers = fault.value("headers", json::object());
      for (auto& [name, value] : fault_headers.items()) {
        headers.emplace_back(name, value.get<std::string>());
      }
      json body = fault.value("body", json::object());
      // A string body is sent as it stands, which lets a test answer with text that is not JSON.
      // Other values are sent as JSON, with status 400 by default.
      return reply(fault.value("status", 400),
                   body.is_string() ? body.get<std::string>() : body.dump(), headers);
    }
    return std::nullopt;
  }

  // Issues and registers a new access token, and a refresh token on request. expires_in is only
  // reported: no clock runs here, and a token stays valid until /__control/expire clears them all.
  json token_answer(bool with_refresh) {
    const std::string access = "access-" + std::to_string(++counter_);
    access_tokens_.insert(access);
    json answer = {
        {"access_token", access},
        {"token_type", "Bearer"},
        {"expires_in", script_.value("expires_in", 3600)},
        {"scope", script_.value("granted_scope", std::string(kDriveFileScope) + " openid email")}};
    if (with_refresh) {
      const std::string refresh = "refresh-" + std::to_string(++counter_);
      refresh_tokens_.insert(refresh);
      answer["refresh_token"] = refresh;
    }
    return answer;
  }

  // Answers both grants. The client is checked first, then the grant is counted, then scripted
  // faults apply, so a faulted request still shows up in the grant counters while one with a wrong
  // secret counts only as a token request.
  Response token(const std::map<std::string, std::string>& form) {
    ++token_requests_;
    auto get = [&](const char* key) { return form.count(key) ? form.at(key) : std::string(); };
    const std::string grant = get("grant_type");
    if (get("client_id") != client_id_ || get("client_secret") != client_secret_) {
      return reply(401, R"({"error":"invalid_client"})");
    }
    if (grant == "authorization_code") ++code_grants_;
    if (grant == "refresh_token") ++refresh_grants_;
    // Runs before the code or refresh token is looked at, so a fault uses up neither and the
    // client can retry with the same one.
    if (auto fault = token_fault(grant)) return *fault;
    if (grant == "authorization_code") {
      const auto it = codes_.find(get("code"));
      if (it == codes_.end() || it->second.redirect_uri != get("redirect_uri") ||
          s256(get("code_verifier")) != it->second.challenge) {
        return reply(400, R"({"error":"invalid_grant","error_description":"Bad code."})");
      }
      // A code works once. A failed attempt returns above and leaves it in place.
      codes_.erase(it);
      return reply(200, token_answer(!script_.value("omit_refresh_token", false)).dump());
    }
    if (grant == "refresh_token") {
      // In the raw literal below, \n remains two characters and is a JSON escape, so the client
      // decodes a description that contains a line break followed by spaces.
      if (!refresh_tokens_.count(get("refresh_token"))) {
        return reply(
            400,
            R"({"error":"invalid_grant","error_description":"Token has been\n   expired or revoked."})");
      }
      // No new refresh token is handed out; the client keeps the one it has.
      return reply(200, token_answer(false).dump());
    }
    return reply(400, R"({"error":"unsupported_grant_type"})");
  }

  // Accepts exactly "Bearer ", 7 characters and case-sensitive, followed by a token that is still
  // registered.
  bool authorized(const Request& request) {
    const auto it = request.find(http::field::authorization);
    if (it == request.end()) return false;
    const std::string value(it->value());
    return value.rfind("Bearer ", 0) == 0 && access_tokens_.count(value.substr(7));
  }

  json file_json(const DriveFile& file) const {
    json value = {{"id", file.id},
                  {"name", file.name},
                  {"mimeType", file.mime},
                  {"createdTime", file.created},
                  {"modifiedTime", file.modified},
                  {"parents", json::array({file.parent})}};
    // Folders have no content, so they carry no size, version or checksum. Size and version are
    // strings, the form in which the Drive API sends 64-bit numbers.
    if (file.mime != kFolderMime) {
      value["size"] = std::to_string(file.content.size());
      value["version"] = std::to_string(file.version);
      value["sha256Checksum"] = sha256_hex(file.content);
    }
    return value;
  }

  // Understands the q expressions the storage sends: "'P' in parents",
  // "trashed = false", "name = 'N'", joined by " and ".
  static std::optional<std::pair<std::string, std::optional<std::string>>> parse_q(
      const std::string& q, bool& trashed_filter) {
    // Reads a quoted literal at position at and moves at past the closing quote. A backslash takes
    // the next character as it is, so 'O\'Neil' yields O'Neil. A missing quote at either end
    // yields nothing.
    auto literal = [&](size_t& at) -> std::optional<std::string> {
      if (at >= q.size() || q[at] != '\'') return std::nullopt;
      std::string out;
      for (++at; at < q.size(); ++at) {
        if (q[at] == '\\' && at + 1 < q.size()) {
          out += q[++at];
        } else if (q[at] == '\'') {
          ++at;
          return out;
        } else {
          out += q[at];
        }
      }
      return std::nullopt;
    };
    size_t at = 0;
    // For "'p1' in parents" the literal is p1 and at becomes 4; the 11 characters of " in parents"
    // bring it to 15, the end, so the loop below does not run.
    auto parent = literal(at);
    if (!parent || q.compare(at, 11, " in parents") != 0) return std::nullopt;
    at += 11;
    trashed_filter = false;
    std::optional<std::string> name;
    while (at < q.size()) {
      if (q.compare(at, 22, " and trashed = false") == 0 ||
          q.compare(at, 20, " and trashed = false") == 0) {
        trashed_filter = true;
        at += 20;
      } else if (q.compare(at, 12, " and name = ") == 0) {
        at += 12;
        name = literal(at);
        if (!name) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    return std::make_pair(*parent, name);
  }

  // Filters, sorts and pages the files. The list is rebuilt for each call, and a page token is
  // nothing but an offset into it.
  Response list(const std::map<std::string, std::string>& q) {
    bool trashed_filter = false;
    const auto parsed = parse_q(q.count("q") ? q.at("q") : "", trashed_filter);
    if (!parsed) return reply(400, R"({"error":{"code":400,"message":"bad q"}})");
    // Pointers into files_ are enough: the lock is held and nothing is added or removed before the
    // answer is built.
    std::vector<const DriveFile*> matches;
    for (const auto& [id, file] : files_) {
      if (file.parent != parsed->first) continue;
      if (trashed_filter && file.trashed) continue;
      if (parsed->second && file.name != *parsed->second) continue;
      matches.push_back(&file);
    }
    // Files of the same name keep the order of files_, which sorts ids as text: id10 comes before
    // id9. Which of two duplicates is older can therefore only be told from createdTime.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const DriveFile* a, const DriveFile* b) { return a->name < b->name; });
    size_t page_size = 1000;
    if (q.count("pageSize")) page_size = std::stoul(q.at("pageSize"));
    // The scripted cap can lower the page size the client asked for, not raise it.
    page_size = std::min<size_t>(page_size, script_.value("page_size", 1000));
    size_t offset = 0;
    if (q.count("pageToken")) {
      ++paged_lists_;
      // Skips the 5 characters of "page-". With five matches and a cap of 2, the calls start at 0,
      // "page-2" and "page-4"; the last returns one file and no token, as 4 + 2 is not below 5.
      offset = std::stoul(q.at("pageToken").substr(5));
    }
    json files = json::array();
    for (size_t i = offset; i < matches.size() && i < offset + page_size; ++i) {
      files.push_back(file_json(*matches[i]));
    }
    json body = {{"files", files}, {"incompleteSearch", false}};
    if (offset + page_size < matches.size())
      body["nextPageToken"] = "page-" + std::to_string(offset + page_size);
    return reply(200, body.dump());
  }

  // Adds an entry under a new id without checking for one of the same name, as Drive allows
  // duplicates. Each call takes a new tick, so a later entry has a later createdTime. The
  // reference stays valid until the entry is erased, because std::map does not move its nodes.
  DriveFile& add_file(std::string name, std::string mime, std::string parent, std::string content) {
    const std::string id = "id" + std::to_string(++counter_);
    DriveFile& file = files_[id];
    file.id = id;
    file.name = std::move(name);
    file.mime = std::move(mime);
    file.parent = std::move(parent);
    file.content = std::move(content);
    file.created = file.modified = timestamp(++tick_);
    return file;
  }

  Response create_folder(const std::string& body) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in the 400 below.
    const json metadata = json::parse(body, nullptr, false);
    if (!metadata.is_object() || metadata.value("mimeType", "") != kFolderMime ||
        !metadata.contains("parents") || metadata["parents"].size() != 1) {
      return reply(400, R"({"error":{"code":400}})");
    }
    const std::string parent = metadata["parents"][0].get<std::string>();
    const std::string name = metadata.value("name", "");
    // The folder exists after this 409, so a client that lists the parent again will find it.
    // Conflicts are used up before races when both are scripted.
    if (int conflicts = script_.value("folder_create_conflict", 0); conflicts > 0) {
      script_["folder_create_conflict"] = conflicts - 1;
      add_file(name, std::string(kFolderMime), parent, "");
      return reply(409, R"({"error":{"code":409,"message":"conflict"}})");
    }
    if (int races = script_.value("folder_create_race", 0); races > 0) {
      // Another device created the same folder a moment earlier.
      script_["folder_create_race"] = races - 1;
      add_file(name, std::string(kFolderMime), parent, "");
    }
    // After a race this is the second folder of that name, one tick younger than the first. The
    // client sees a plain success and learns of the duplicate only by listing.
    return reply(200, file_json(add_file(name, std::string(kFolderMime), parent, "")).dump());
  }

  Response file_call(const std::string& method, const std::string& id,
                     const std::map<std::string, std::string>& q, const Request& request) {
    const auto it = files_.find(id);
    // A trashed file looks missing to reads and changes, but it can still be deleted for good.
    if (it == files_.end() || (it->second.trashed && method != "DELETE")) {
      return reply(404, R"({"error":{"code":404,"message":"File not found"}})");
    }
    DriveFile& file = it->second;
    if (method == "GET" && q.count("alt") && q.at("alt") == "media") {
      // The sign-in probe's tiny file is served at once; other content
      // through a signed URL on another origin, as Google's downloads may.
      if (file.name.rfind(".brindlequay-auth-probe-", 0) == 0) {
        return reply(200, file.content, {}, "text/plain");
      }
      return reply(302, "",
                   {{"Location", "https://localhost:" + std::to_string(port_) + "/content/" + id +
                                     "?sig=s" + std::to_string(file.version)}});
    }
    if (method == "GET") return reply(200, file_json(file).dump());
    if (method == "DELETE") {
      // This ends the life of file, which refers to the erased entry; nothing below may use it.
      files_.erase(it);
      return reply(204, "");
    }
    if (method == "PATCH") {
      const json patch = json::parse(request.body(), nullptr, false);
      // The one change a PATCH makes here is moving the file to the trash. Other fields are
      // ignored, and the answer shows the file as it is.
      if (patch.is_object() && patch.value("trashed", false)) file.trashed = true;
      return reply(200, file_json(file).dump());
    }
    return reply(405, "{}");
  }

  // Serves the target of the download redirect. It never looks at Authorization and asks only that
  // a sig is present.
  Response content(const std::string& id, const std::map<std::string, std::string>& q) {
    const auto it = files_.find(id);
    if (it == files_.end() || it->second.trashed) return reply(404, "{}");
    if (!q.count("sig")) return reply(403, "{}");
    if (int endless = script_.value("endless_content", 0); endless > 0) {
      script_["endless_content"] = endless - 1;
      // An empty answer with the marker header; serve() recognises the marker and streams the body
      // itself. One use is spent per answer.
      return reply(200, "", {{std::string(kEndlessHeader), "1"}}, "application/octet-stream");
    }
    return reply(200, it->second.content, {}, "application/octet-stream");
  }

  // The common end of media, multipart and resumable uploads. Replacing content keeps the id,
  // name, parent and creation time and raises version; without an existing id a new file is made,
  // even if the name is taken.
  Response finish_upload(std::optional<std::string> existing, const std::string& name,
                         const std::string& parent, std::string content) {
    if (existing) {
      const auto it = files_.find(*existing);
      if (it == files_.end()) return reply(404, R"({"error":{"code":404}})");
      it->second.content = std::move(content);
      ++it->second.version;
      it->second.modified = timestamp(++tick_);
      return reply(200, file_json(it->second).dump());
    }
    return reply(
        200,
        file_json(add_file(name, "application/octet-stream", parent, std::move(content))).dump());
  }

  Response upload(const std::string& method, const std::string& path,
                  const std::map<std::string, std::string>& q, const Request& request) {
    std::optional<std::string> existing;
    // The prefix "/upload/drive/v3/files/" is 23 characters long, so anything beyond it is the id
    // of the file to replace.
    if (path.size() > 23) existing = path.substr(23);
    // Checked before uploadType, because the session URL given out below carries only the
    // upload_id.
    if (q.count("upload_id")) {
      const auto it = uploads_.find(q.at("upload_id"));
      if (it == uploads_.end() || method != "PUT") return reply(404, "{}");
      // Copied before the erase, which destroys the stored session. Each session takes one PUT
      // with the whole content; a second one gets 404.
      Upload upload = it->second;
      uploads_.erase(it);
      return finish_upload(upload.existing_id, upload.name, upload.parent, request.body());
    }
    const std::string type = q.count("uploadType") ? q.at("uploadType") : "";
    if (type == "media" && method == "PATCH" && existing) {
      return finish_upload(existing, "", "", request.body());
    }
    if (type == "multipart" && method == "POST") {
      const std::string content_type(request[http::field::content_type]);
      const size_t b = content_type.find("boundary=");
      if (b == std::string::npos) return reply(400, "{}");
      // Everything after "boundary=" (9 characters) counts as the boundary, so it must be unquoted
      // and the last parameter.
      const std::string delimiter = "--" + content_type.substr(b + 9);
      const std::string& body = request.body();
      // --B CRLF head CRLF CRLF json CRLF --B CRLF head CRLF CRLF bytes CRLF --B-- CRLF
      const size_t json_start = body.find("\r\n\r\n");
      // For "--B", a head "A:1", the JSON "{}", a second head "A:1" and the bytes "hi", json_start
      // is 8, second is 14 and bytes_start is 24. Searching from npos finds nothing, so the
      // results can be checked together below.
      const size_t second = body.find("\r\n" + delimiter + "\r\n", json_start);
      const size_t bytes_start = body.find("\r\n\r\n", second + 2);
      // The end of the content is taken from the end of the body, not by searching, so file bytes
      // that happen to contain the delimiter pass whole.
      const std::string closing = "\r\n" + delimiter + "--\r\n";
      if (body.rfind(delimiter + "\r\n", 0) != 0 || json_start == std::string::npos ||
          second == std::string::npos || bytes_start == std::string::npos ||
          body.size() < closing.size() ||
          body.compare(body.size() - closing.size(), closing.size(), closing) != 0) {
        return reply(400, R"({"error":{"code":400,"message":"bad multipart"}})");
      }
      const json metadata =
          json::parse(body.substr(json_start + 4, second - json_start - 4), nullptr, false);
      if (!metadata.is_object() || !metadata.contains("name")) return reply(400, "{}");
      const std::string parent =
          metadata.contains("parents") ? metadata["parents"][0].get<std::string>() : "root";
      // In the example the body has 39 bytes and closing has 9, so the content has 39 - 9 - 24 - 4
      // = 2 bytes, starting at 28.
      return finish_upload(
          std::nullopt, metadata["name"], parent,
          body.substr(bytes_start + 4, body.size() - closing.size() - bytes_start - 4));
    }
    if (type == "resumable") {
      const json metadata = json::parse(request.body(), nullptr, false);
      // Opening a session needs the exact content type, charset included, and an announced length.
      // The length only has to be present; it is not compared with what the PUT brings.
      if (!metadata.is_object() ||
          request[http::field::content_type] != "application/json; charset=UTF-8" ||
          request["X-Upload-Content-Length"].empty()) {
        return reply(400, "{}");
      }
      // For an existing file the session remembers the id, as the Location below does not contain
      // it.
      Upload upload{existing, metadata.value("name", ""), "root"};
      if (metadata.contains("parents")) upload.parent = metadata["parents"][0].get<std::string>();
      const std::string id = "u" + std::to_string(++counter_);
      uploads_[id] = upload;
      return reply(200, "",
                   {{"Location", "https://127.0.0.1:" + std::to_string(port_) +
                                     "/upload/drive/v3/files?upload_id=" + id}});
    }
    return reply(400, R"({"error":{"code":400,"message":"bad upload"}})");
  }

  Response control(const std::string& method, const std::string& path, const std::string& body) {
    if (path == "/__control/script" && method == "POST") {
      const json value = json::parse(body, nullptr, false);
      if (!value.is_object()) return reply(400, "{}");
      // Keys named in the request replace their old values whole and the others stay, so scripts
      // add up over several calls. To cancel a setting, send it again with a neutral value such as
      // 0 or an empty list.
      for (auto& [key, item] : value.items()) {
        if (key == "account") {
          account_ = item;
        } else {
          script_[key] = item;
        }
      }
      return reply(200, "{}");
    }
    if (path == "/__control/folder" && method == "POST") {
      const json value = json::parse(body, nullptr, false);
      DriveFile& folder = add_file(value.value("name", ""), std::string(kFolderMime),
                                   value.value("parent", "root"), "");
      // Overrides the timestamp from add_file(), so a test can make a folder older or younger than
      // others regardless of the order of creation.
      if (value.contains("createdTime")) folder.created = value["createdTime"];
      return reply(200, json{{"id", folder.id}}.dump());
    }
    if (path == "/__control/grant" && method == "POST") {
      // Tokens as a finished sign-in holds them, for tests and benchmarks
      // that are not about the sign-in.
      return reply(200, token_answer(true).dump());
    }
    if (path == "/__control/expire" && method == "POST") {
      // Refresh tokens stay valid, so the next call gets 401 and the client can recover with a
      // refresh grant.
      access_tokens_.clear();
      return reply(200, "{}");
    }
    if (path == "/__control/stats" && method == "GET") {
      json files = json::array();
      // Trashed files are listed with their flag; deleted ones are gone from the map. The
      // refresh_tokens count below lets a test see whether a revoke took effect.
      for (const auto& [id, file] : files_) {
        files.push_back({{"id", id},
                         {"name", file.name},
                         {"parent", file.parent},
                         {"trashed", file.trashed},
                         {"folder", file.mime == kFolderMime}});
      }
      return reply(200, json{{"requests", requests_},
                             {"token_requests", token_requests_},
                             {"refresh_grants", refresh_grants_},
                             {"code_grants", code_grants_},
                             {"paged_lists", paged_lists_},
                             {"by_route", by_route_},
                             {"refresh_tokens", refresh_tokens_.size()},
                             {"files", files}}
                            .dump());
    }
    return reply(404, "{}");
  }

  // Guards all state that changes while connections are served. The client id, secret and port are
  // fixed before the first thread starts.
  std::mutex mutex_;
  std::string client_id_;
  std::string client_secret_;
  uint16_t port_ = 0;
  // One sequence for codes, tokens, file ids and upload sessions, so a number is not used twice:
  // code-1 may be followed by access-2, refresh-3 and id4.
  uint64_t counter_ = 0;
  uint64_t tick_ = 0;
  uint64_t requests_ = 0;
  uint64_t token_requests_ = 0;
  uint64_t refresh_grants_ = 0;
  uint64_t code_grants_ = 0;
  uint64_t paged_lists_ = 0;
  std::map<std::string, uint64_t> by_route_;
  // Settings from /__control/script. Counted entries and token_faults are used up by the requests
  // they affect; the others last until they are replaced.
  json script_ = json::object();
  json account_;
  std::map<std::string, PendingCode> codes_;
  std::set<std::string> access_tokens_;
  std::set<std::string> refresh_tokens_;
  // Has to be a container with stable nodes: add_file() returns references into it, and
  // create_folder() and list() rely on them.
  std::map<std::string, DriveFile> files_;
  std::map<std::string, Upload> uploads_;
};

// Runs on its own thread for one connection: a TLS handshake, then requests answered in turn until
// the client closes, an error occurs or keep-alive ends. An exception must not leave this
// function, as that would terminate the whole process; the catch limits it to this connection.
void serve(tcp::socket socket, ssl::context& tls, GoogleMock& mock) {
  try {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(ssl::stream_base::server);
    // Lives as long as the connection, since a read may take in bytes of the next request that
    // must not be lost.
    beast::flat_buffer buffer;
    while (true) {
      // A Beast parser handles a single message, so each request needs a new one.
      http::request_parser<http::string_body> parser;
      // 64 MiB. Beast's default limit for request bodies is 1 MiB, and a larger upload would end
      // the connection without an answer.
      parser.body_limit(64u << 20);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) break;
      Request request = parser.release();
      Response response = mock.handle(request);
      if (response.count(kEndlessHeader)) {
        // A write to a client that has closed fails, which ends the answer.
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Transfer-Encoding: chunked\r\n\r\n";
        asio::write(stream, asio::buffer(head), ec);
        // The chunk size is hexadecimal: 10000 is 65536 bytes, and 1024 such chunks make 64 MiB.
        // The closing chunk of size 0 is never sent, so the client cannot take the body for
        // complete.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        for (int sent = 0; sent < 1024 && !ec; ++sent) asio::write(stream, asio::buffer(chunk), ec);
        char ignored[256];
        while (!ec) stream.read_some(asio::buffer(ignored), ec);
        // The chunked body was left unfinished, so no further answer could follow on this
        // connection.
        break;
      }
      // Sets the Connection header to agree with what the loop does next; otherwise the client
      // might wait on a connection that is about to close.
      response.keep_alive(request.keep_alive());
      http::write(stream, response, ec);
      if (ec || !request.keep_alive()) break;
    }
    beast::error_code ignored;
    // Sends the TLS close notification, by which a client tells a regular end from a broken
    // connection. An error is of no interest, as the peer may have gone already.
    stream.shutdown(ignored);
  } catch (const std::exception&) {
    // The client went away.
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  // Reads name and value pairs; a last argument without a value is dropped, and a repeated option
  // takes its last value.
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--cert", "--key", "--client-id", "--client-secret"}) {
    if (!options.count(required)) {
      std::cerr << "usage: bq_google_mock --cert PEM --key PEM --client-id ID --client-secret S\n";
      return 2;
    }
  }
  // By default SIGPIPE ends the process. Ignored, a write whose reader has gone fails with an
  // error that the writing thread can handle.
  signal(SIGPIPE, SIG_IGN);
  try {
    ssl::context tls(ssl::context::tls_server);
    tls.use_certificate_chain_file(options["--cert"]);
    tls.use_private_key_file(options["--key"], ssl::context::pem);
    // Never run: the accepts, reads and writes are blocking calls, and the sockets only need a
    // context to belong to.
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    GoogleMock mock(options["--client-id"], options["--client-secret"]);
    // The port is known only after binding to port 0. It must reach the mock before the first
    // accept, as no lock protects it.
    mock.set_port(acceptor.local_endpoint().port());
    std::printf("listening %u\n", acceptor.local_endpoint().port());
    // Output to a pipe is buffered in blocks, so without the flush a parent process would wait for
    // this line in vain. The acceptor is already listening, so clients can connect as soon as they
    // read the port.
    std::fflush(stdout);
    // One thread per connection; the process ends with SIGTERM.
    while (true) {
      tcp::socket socket = acceptor.accept();
      // Heads and bodies go out as separate writes; without this each
      // answer waits for the client's delayed acknowledgement.
      socket.set_option(tcp::no_delay(true));
      // std::ref is needed because std::thread copies its arguments: all connections must share
      // one mock, and the TLS context cannot be copied.
      std::thread(serve, std::move(socket), std::ref(tls), std::ref(mock)).detach();
    }
  } catch (const std::exception& e) {
    std::cerr << "bq_google_mock: " << e.what() << "\n";
    return 1;
  }
}
