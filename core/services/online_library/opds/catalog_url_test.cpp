/*
 * Checks the URL code through its public functions, with tables of input and expected text. The
 * first test runs parse_catalog_url and compares the serialised result or the refusal; the second
 * resolves references with resolve_url against one fixed base.
 */
#include "core/services/online_library/opds/catalog_url.h"

#include <gtest/gtest.h>

namespace bq::online_library {
namespace {

TEST(CatalogUrl, AcceptanceAndNormalisation) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> expected;  // none: refused
  };
  const std::string long_url = "https://example.org/" + std::string(16384, 'a');
  const Case cases[] = {
      {"https://Example.ORG:443/a/./b/../c?q=1#frag", "https://example.org/a/c?q=1"},
      {"HTTP://example.org", "http://example.org/"},
      {"http://example.org:8080/a b", "http://example.org:8080/a%20b"},
      {"http:\\\\example.org\\x\\y", "http://example.org/x/y"},
      {"http://b\xC3\xBC"
       "cher.example/",
       "http://xn--bcher-kva.example/"},
      {"http://[::1]:81/", "http://[::1]:81/"},
      {"http://example.org/%2e%2E/x", "http://example.org/x"},
      {"  https://example.org/  ", "https://example.org/"},
      {"ftp://example.org/", std::nullopt},
      {"mailto:someone@example.org", std::nullopt},
      {"https://user@example.org/", std::nullopt},
      {"https://:secret@example.org/", std::nullopt},
      {"https:///path", "https://path/"},
      {"https://", std::nullopt},
      {"/relative", std::nullopt},
      {"https://example.org:99999/", std::nullopt},
      {"https://example.org/a\tb", std::nullopt},
      {"https://example.org/\xC2\x85", std::nullopt},
      {long_url, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<CatalogUrl> url = parse_catalog_url(c.text);
    if (!c.expected) {
      EXPECT_FALSE(url) << c.text;
    } else {
      // A wrongly refused address yields the text "refused", so the comparison fails with a
      // message instead of reading an empty optional.
      EXPECT_EQ(url ? url->serialize() : "refused", *c.expected) << c.text;
    }
  }
}

TEST(CatalogUrl, ReferencesResolveAgainstTheBase) {
  // The base carries both a query and a fragment, so the table shows which references keep
  // "page=2" and that "top" is never inherited.
  const CatalogUrl base = *parse_url("https://example.org/opds/root.xml?page=2#top");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"books.xml", "https://example.org/opds/books.xml"},
      {"../up", "https://example.org/up"},
      {"/abs", "https://example.org/abs"},
      {"//other.example/x", "https://other.example/x"},
      {"?page=3", "https://example.org/opds/root.xml?page=3"},
      {"#frag", "https://example.org/opds/root.xml?page=2#frag"},
      {"", "https://example.org/opds/root.xml?page=2"},
      {"http://plain.example", "http://plain.example/"},
      {"https:same-scheme", "https://example.org/opds/same-scheme"},
      {"mailto:x@example.org", "mailto:x@example.org"},
  };
  for (const auto& [reference, expected] : cases) {
    const std::optional<CatalogUrl> url = resolve_url(base, reference);
    // This must stop the test, since the next line dereferences url. The mailto row expects a
    // value as well: resolve_url accepts other schemes, and only parse_catalog_url refuses them.
    ASSERT_TRUE(url) << reference;
    EXPECT_EQ(url->serialize(), expected) << reference;
  }
}

}  // namespace
}  // namespace bq::online_library
