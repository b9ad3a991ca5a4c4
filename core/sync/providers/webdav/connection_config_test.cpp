#include "core/sync/providers/webdav/connection_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace bq::sync::providers::webdav {
namespace {

constexpr const char* kHttpRefused =
    "WebDAV over http is allowed only to this computer or, after confirmation, to a private "
    "network; use https";

// Answers from a fixed table and records every name asked, so that no test
// resolves a real name.
struct TableResolver {
  std::map<std::string, std::vector<std::string>> table;
  std::vector<std::string> asked;

  HostResolver handle() {
    return [this](const std::string& host) {
      asked.push_back(host);
      auto it = table.find(host);
      return it == table.end() ? std::vector<std::string>{} : it->second;
    };
  }
};

struct UrlCase {
  const char* input;
  bool confirmed;
  const char* result;  // the normalised URL, or the error text
};

TEST(ValidateWebDavServerUrl, NormalisesAndAppliesTheRules) {
  const std::vector<UrlCase> cases = {
      // Normalisation.
      {"  https://Dav.Example.ORG/remote/Brindlequay/  ", false, "https://dav.example.org/remote"},
      {"https://dav.example.org//remote", false, "https://dav.example.org/remote"},
      {"https://dav.example.org/", false, "https://dav.example.org"},
      // Every trailing root folder goes, so that the result validates to itself.
      {"https://dav.example.org/r/Brindlequay/Brindlequay", false, "https://dav.example.org/r"},
      {"https://dav.example.org/Brindlequay/r", false, "https://dav.example.org/Brindlequay/r"},
      {"https://dav.example.org/remote/brindlequay", false,
       "https://dav.example.org/remote/brindlequay"},
      {"HTTPS://dav.example.org:443/a/./b/../c", false, "https://dav.example.org/a/c"},
      {"https://dav.example.org:8443/my files/caf%C3%A9/x%2Fy", false,
       "https://dav.example.org:8443/my%20files/caf%C3%A9/x%2Fy"},
      {"https://d\xC3\xA4v.example/", false, "https://xn--dv-via.example"},
      {"https://[2001:DB8::1]:444/dav", false, "https://[2001:db8::1]:444/dav"},
      // Required, scheme, query and fragment, parser errors.
      {"  / //  ", false, "WebDAV server URL is required"},
      {"ftp://dav.example.org", false, "WebDAV server URL must use http or https"},
      {"mailto:someone", false, "WebDAV server URL must use http or https"},
      {"https://dav.example.org/?x=1", false,
       "WebDAV server URL cannot contain a query or fragment"},
      {"https://dav.example.org/a#top", false,
       "WebDAV server URL cannot contain a query or fragment"},
      {"dav.example.org/remote", false, "relative URL without a base"},
      {"https://dav.example.org:70000", false, "invalid port number"},
      {"https://dav.example.org:8x", false, "invalid port number"},
      {"https://", false, "empty host"},
      {"https://[::g]/", false, "invalid IPv6 address"},
      {"https://300.1.1.1/", false, "invalid IPv4 address"},
      {"https://dav example.org/", false, "invalid domain character"},
      // Credentials.
      {"https://alice@dav.example.org", false, "WebDAV server URL cannot contain credentials"},
      {"https://alice:secret@dav.example.org", false,
       "WebDAV server URL cannot contain credentials"},
      {"http://:secret@127.0.0.1", false, "WebDAV server URL cannot contain credentials"},
      // Plain http: loopback as it is.
      {"http://127.0.0.1:8080/dav", false, "http://127.0.0.1:8080/dav"},
      {"http://127.200.3.4", false, "http://127.200.3.4"},
      {"http://[::1]:8080", false, "http://[::1]:8080"},
      {"http://LOCALHOST:80/dav", false, "http://localhost/dav"},
      {"http://[::ffff:127.0.0.1]/", false, "http://[::ffff:127.0.0.1]"},
      // Plain http: private networks only after confirmation.
      {"http://10.1.2.3/dav", false, kHttpRefused},
      {"http://10.1.2.3/dav", true, "http://10.1.2.3/dav"},
      {"http://172.16.0.1", true, "http://172.16.0.1"},
      {"http://172.31.255.255", true, "http://172.31.255.255"},
      {"http://192.168.1.10", true, "http://192.168.1.10"},
      {"http://169.254.0.5", true, "http://169.254.0.5"},
      {"http://[fd12:3456::1]", true, "http://[fd12:3456::1]"},
      {"http://[fc00::1]", true, "http://[fc00::1]"},
      {"http://[fe80::1]", true, "http://[fe80::1]"},
      {"http://[febf::1]", true, "http://[febf::1]"},
      {"http://[::ffff:192.168.0.1]", true, "http://[::ffff:192.168.0.1]"},
      // Plain http: everything else refused, confirmed or not.
      {"http://172.32.0.1", true, kHttpRefused},
      {"http://172.15.255.255", true, kHttpRefused},
      {"http://192.169.0.1", true, kHttpRefused},
      {"http://11.0.0.1", true, kHttpRefused},
      {"http://0.0.0.0", true, kHttpRefused},
      {"http://[fec0::1]", true, kHttpRefused},
      {"http://[2001:db8::1]", true, kHttpRefused},
      {"http://[::ffff:8.8.8.8]", true, kHttpRefused},
      {"http://dav.example.org", true, kHttpRefused},
      // https goes anywhere.
      {"https://8.8.8.8/dav", false, "https://8.8.8.8/dav"},
      {"https://10.0.0.1/dav", false, "https://10.0.0.1/dav"},
  };
  for (const UrlCase& c : cases) {
    WebDavServerUrlRules rules;
    rules.private_http_confirmed = c.confirmed;
    auto result = validate_webdav_server_url(c.input, rules);
    EXPECT_EQ(result ? *result : result.error().display(), c.result)
        << c.input << (c.confirmed ? " (confirmed)" : "");
  }
}

TEST(ValidateWebDavServerUrl, AsksTheResolverOnlyForPlainHttpNames) {
  TableResolver resolver;
  resolver.table = {
      {"nas.lan", {"192.168.1.20", "fd00::20"}},
      {"mixed.lan", {"192.168.1.20", "8.8.8.8"}},
      {"loop.lan", {"127.0.0.1"}},
      {"public.example", {"93.184.216.34"}},
  };
  WebDavServerUrlRules rules;
  rules.resolve = resolver.handle();
  rules.private_http_confirmed = true;
  EXPECT_EQ(*validate_webdav_server_url("http://nas.lan/dav", rules), "http://nas.lan/dav");
  // A name that resolves to loopback is still only a name: it needs the
  // confirmation a private network needs.
  EXPECT_EQ(*validate_webdav_server_url("http://loop.lan", rules), "http://loop.lan");
  for (const char* refused : {"http://mixed.lan", "http://public.example", "http://unknown.lan"}) {
    auto result = validate_webdav_server_url(refused, rules);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().display(), kHttpRefused) << refused;
  }
  rules.private_http_confirmed = false;
  for (const char* refused : {"http://nas.lan", "http://loop.lan"}) {
    auto result = validate_webdav_server_url(refused, rules);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().display(), kHttpRefused) << refused;
  }
  EXPECT_EQ(resolver.asked,
            (std::vector<std::string>{"nas.lan", "loop.lan", "mixed.lan", "public.example",
                                      "unknown.lan", "nas.lan", "loop.lan"}));
  // Neither https, literal addresses nor localhost ask.
  resolver.asked.clear();
  ASSERT_TRUE(validate_webdav_server_url("https://nas.lan", rules));
  ASSERT_TRUE(validate_webdav_server_url("http://localhost", rules));
  ASSERT_TRUE(validate_webdav_server_url("http://127.0.0.1", rules));
  EXPECT_TRUE(resolver.asked.empty());
}

TEST(ResolveHostAddresses, GivesLiteralAddressesBack) {
  // A numeric host is converted without any lookup.
  EXPECT_EQ(resolve_host_addresses("127.0.0.1").front(), "127.0.0.1");
  EXPECT_EQ(net::classify_host("10.0.0.1", resolve_host_addresses), HostScope::kPrivate);
}

TEST(ValidateWebDavRootPath, NormalisesSegments) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "<none>"},
      {"/dav//files/me/", "dav/files/me"},
      {"/ dav /./files/ me", "dav/files/me"},
      {"Brindlequay", "<none>"},
      {"/dav/Brindlequay/", "dav"},
      {"dav/brindlequay", "dav/brindlequay"},
      {"dav/Brindlequay/ Brindlequay ", "dav"},
      {"Brindlequay/dav", "Brindlequay/dav"},
      {" / ./ ", "<none>"},
      {"dav/../x", "WebDAV root path cannot contain .."},
      {"dav/ .. ", "WebDAV root path cannot contain .."},
  };
  for (const auto& [input, expected] : cases) {
    auto result = validate_webdav_root_path(input);
    const std::string got = result ? result->value_or("<none>") : result.error().display();
    EXPECT_EQ(got, expected) << input.value_or("<no input>");
  }
}

TEST(WebDavUrls, ComposeServerRootAndRemotePath) {
  const WebDavUrlBase base{"https://dav.example.org/remote", "dav"};
  EXPECT_EQ(*webdav_url_for_path(base, "Brindlequay/v3/heads/a b.json", false),
            "https://dav.example.org/remote/dav/Brindlequay/v3/heads/a%20b.json");
  EXPECT_EQ(*webdav_url_for_path(base, "Brindlequay//v3/", true),
            "https://dav.example.org/remote/dav/Brindlequay/v3/");
  EXPECT_EQ(*webdav_url_for_path(base, "Brindlequay/caf\xC3\xA9?#%", false),
            "https://dav.example.org/remote/dav/Brindlequay/caf%C3%A9%3F%23%25");

  const WebDavUrlBase nested{"http://127.0.0.1:8080", "a/b c/d"};
  EXPECT_EQ(*webdav_url_for_root_prefix(nested, 0), "http://127.0.0.1:8080/");
  EXPECT_EQ(*webdav_url_for_root_prefix(nested, 2), "http://127.0.0.1:8080/a/b%20c/");
  EXPECT_EQ(*webdav_url_for_root_prefix(nested, 9), "http://127.0.0.1:8080/a/b%20c/d/");
  EXPECT_EQ(*webdav_collection_url(nested, " /Brindlequay/./v3 "),
            "http://127.0.0.1:8080/a/b%20c/d/Brindlequay/v3/");
  EXPECT_EQ(webdav_collection_url(nested, "other/v3").error().display(),
            "cloud path must be under Brindlequay: other/v3");

  const WebDavUrlBase no_root{"https://dav.example.org", std::nullopt};
  EXPECT_EQ(*webdav_url_for_path(no_root, "Brindlequay", false),
            "https://dav.example.org/Brindlequay");

  const WebDavUrlBase broken{"not a url", std::nullopt};
  EXPECT_EQ(webdav_url_for_path(broken, "Brindlequay", false).error().display(),
            "relative URL without a base");
}

}  // namespace
}  // namespace bq::sync::providers::webdav
