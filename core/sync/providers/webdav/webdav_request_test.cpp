/*
 * Table-driven checks of the parts of the WebDAV request code that can be judged without sending
 * anything: the path label, the redirect decision and the built request. Each test walks a list of
 * cases through one function and compares the result with a literal. The sending loop and the body
 * readers are not exercised here. A changed label, error text or time-out therefore has to be
 * changed in these tables as well.
 */
#include "core/sync/providers/webdav/webdav_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/sync/providers/webdav/webdav_client.h"

namespace bq::sync::providers::webdav {
namespace {

TEST(WebDavPathClass, FirstMatchingRuleWinsAndSegmentsMustEnd) {
  struct Case {
    const char* url;
    const char* label;
  };
  // The hosts play no part in the label. The heads row without a file name covers a segment that
  // ends with the path, the one with "w.json" a segment that ends at "/". The covers row shows
  // that an objects folder without its own rule lands in v3_other.
  const std::vector<Case> cases = {
      {"https://h/dav/Brindlequay/.connection-probe-1.json", "connection_probe"},
      {"https://h/Brindlequay/v3/heads/w.json", "v3_head"},
      {"https://h/Brindlequay/v3/heads", "v3_head"},
      // A folder that only starts like a layout folder is not that folder.
      {"https://h/Brindlequay/v3/heads-old/w.json", "v3_other"},
      {"https://h/Brindlequay/v3/head-generations/g", "v3_head_generation"},
      {"https://h/Brindlequay/v3/book-projections/b", "v3_book_projection"},
      {"https://h/Brindlequay/v3/transactions/t", "v3_transaction"},
      {"https://h/Brindlequay/v3/checkpoints/c", "v3_checkpoint"},
      {"https://h/Brindlequay/v3/objects/books/ab/cd", "book_content"},
      {"https://h/Brindlequay/v3/objects/fonts/x", "font_content"},
      {"https://h/Brindlequay/v3/objects/covers/x", "v3_other"},
      {"https://h/Brindlequay/tmp/upload-1", "temporary_object"},
      {"https://h/Brindlequay/other", "app_root"},
      {"https://h/dav/files", "outside_app_root"},
      // The path is decoded first; the query and fragment play no part.
      {"https://h/%42rindlequay/v3/heads/a%20b.json", "v3_head"},
      {"https://h/x?p=/Brindlequay/v3/heads", "outside_app_root"},
      {"https://h/x#/Brindlequay", "outside_app_root"},
  };
  // EXPECT lets the loop go on after a mismatch, and the URL in the message tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(webdav_path_class(c.url), c.label) << c.url;
}

TEST(WebDavRedirect, FollowsOnlySameOriginWithinTheLimit) {
  struct Case {
    const char* current;
    // An empty optional stands for an answer that has no Location header.
    std::optional<const char*> location;
    int followed;
    const char* result;  // the target URL or the error text
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/dav/a", "/other/b", 0, "http://127.0.0.1:8080/other/b"},
      {"http://127.0.0.1:8080/dav/a", "b", 0, "http://127.0.0.1:8080/dav/b"},
      {"http://127.0.0.1:8080/dav/x/a", "../b?q=1#f", 0, "http://127.0.0.1:8080/dav/b?q=1"},
      {"http://127.0.0.1:8080/dav/a", "http://127.0.0.1:8080/new", 4, "http://127.0.0.1:8080/new"},
      {"https://dav.example.org/a", "https://DAV.example.org:443/b", 0,
       "https://DAV.example.org:443/b"},
      {"http://127.0.0.1:8080/dav/a", "//127.0.0.1:8080/c", 0, "http://127.0.0.1:8080/c"},
      // The sixth redirect fails.
      {"http://127.0.0.1:8080/dav/a", "/b", 5, "WebDAV redirect limit exceeded"},
      {"http://127.0.0.1:8080/dav/a", std::nullopt, 0, "WebDAV redirect is missing Location"},
      {"http://127.0.0.1:8080/dav/a", "/b\x01", 0, "WebDAV redirect is missing Location"},
      // Another port, scheme or host.
      {"http://127.0.0.1:8080/dav/a", "http://127.0.0.1:8081/dav/a", 0,
       "WebDAV cross-origin redirect rejected"},
      {"http://127.0.0.1:8080/dav/a", "https://127.0.0.1:8080/dav/a", 0,
       "WebDAV cross-origin redirect rejected"},
      {"http://127.0.0.1/dav/a", "http://127.0.0.1:80/dav/b", 0, "http://127.0.0.1:80/dav/b"},
      {"http://127.0.0.1:8080/dav/a", "//localhost:8080/a", 0,
       "WebDAV cross-origin redirect rejected"},
      {"https://dav.example.org/a", "ftp://dav.example.org/a", 0,
       "WebDAV cross-origin redirect rejected"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> location =
        c.location ? std::optional<std::string_view>(*c.location) : std::nullopt;
    const Result<std::string> target = webdav_redirect_target(c.current, location, c.followed);
    // Success and failure share one column: the target is compared when there is one, otherwise
    // the error's text.
    EXPECT_EQ(target ? *target : target.error().display(), c.result)
        << c.current << " -> " << c.location.value_or("(none)");
  }
}

TEST(BuildWebDavRequest, TimeOutFollowsMethodAndPathAndAuthorizationIsSensitive) {
  auto client = new_webdav_client("https://dav.example.org", "ann", "pw", "dav", nullptr);
  struct Case {
    const char* method;
    const char* url;
    int seconds;
  };
  // The same object URL gets 300 seconds for GET but 15 for DELETE and PROPFIND, because only GET
  // and PUT look at the path. Among those two the path decides: 120 for a checkpoint, 30 for a
  // head.
  const std::vector<Case> cases = {
      {"GET", "https://dav.example.org/dav/Brindlequay/v3/objects/ab", 300},
      {"PUT", "https://dav.example.org/dav/Brindlequay/tmp/u1", 300},
      {"GET", "https://dav.example.org/dav/Brindlequay/v3/checkpoints/c", 120},
      {"PUT", "https://dav.example.org/dav/Brindlequay/v3/heads/h.json", 30},
      {"GET", "https://dav.example.org/dav/elsewhere", 30},
      {"DELETE", "https://dav.example.org/dav/Brindlequay/v3/objects/ab", 15},
      {"PROPFIND", "https://dav.example.org/dav/Brindlequay/v3/objects/ab", 15},
  };
  for (const Case& c : cases) {
    const net::HttpRequest request = build_webdav_request(*client, c.method, c.url);
    EXPECT_EQ(request.timeout, std::chrono::seconds(c.seconds)) << c.method << " " << c.url;
    // ASSERT ends the test here if the count is off, so the lines below never index a missing
    // header. It also shows that the builder adds nothing besides the authorization.
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].name, "Authorization");
    EXPECT_EQ(request.headers[0].value, "Basic YW5uOnB3");
    EXPECT_TRUE(request.headers[0].sensitive);
  }
}

}  // namespace
}  // namespace bq::sync::providers::webdav
