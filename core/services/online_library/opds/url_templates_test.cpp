/*
 * Checks both template passes and the percent encoder through tables of input and expected text.
 * Results and errors are flattened to one string, so a single comparison covers success and the
 * exact error message. Several rows sit right at a limit or on either side of it.
 */
#include "core/services/online_library/opds/url_templates.h"

#include <gtest/gtest.h>

namespace bq::online_library {
namespace {

// The "error: " prefix keeps a failure from being mistaken for a URL with the same text.
std::string result_text(const OpdsResult<std::string>& result) {
  return result ? *result : "error: " + result.error().display();
}

// expressions(3) gives "{v0}{v1}{v2}", which lets a test hit the expression limit exactly.
std::string expressions(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "{v" + std::to_string(i) + "}";
  return out;
}

TEST(ResolveLinkHref, ResolvesAndKeepsExpressions) {
  const CatalogUrl base = *parse_catalog_url("https://example.org/opds/root.xml");
  // The rows cover relative and absolute hrefs, then templates, then refusals. A "}" ahead of a
  // later expression passes through as plain text, while one after the last expression is an
  // error. The 64 and 65 expression rows straddle kUrlTemplateExpressions, and the row of 16385
  // letters is one byte over kUrlTemplateBytes.
  const std::pair<std::string, std::string> cases[] = {
      {"books.epub", "https://example.org/opds/books.epub"},
      {"HTTPS://Example.org:443/a/../b", "https://example.org/b"},
      {"search{?query}", "https://example.org/opds/search{?query}"},
      {"/s?q={searchTerms}&p={startPage?}", "https://example.org/s?q={searchTerms}&p={startPage?}"},
      {"x#frag", "https://example.org/opds/x#frag"},
      {"a{}", "https://example.org/opds/a{}"},
      {"s?a=}&q={x}", "https://example.org/opds/s?a=}&q={x}"},
      {"https://{host}.example.org/", "error: invalid online library URL"},
      {"{x}}", "error: invalid OPDS document: invalid URL template"},
      {"a{x", "error: invalid OPDS document: unclosed URL template"},
      {"a{x{y}}", "error: invalid OPDS document: nested URL template"},
      {"BQopdsTemplate0Token{x}", "error: invalid OPDS document: ambiguous URL template"},
      {"/" + expressions(64), "https://example.org/" + expressions(64)},
      {"/" + expressions(65), "error: online library limit exceeded: URL template variables"},
      {"search{?query}\n", "error: invalid online library URL"},
      {"   ", "error: invalid online library URL"},
      {"mailto:a@example.org", "error: invalid online library URL"},
      {"javascript:alert(1)", "error: invalid online library URL"},
      {std::string(16385, 'a'), "error: invalid online library URL"},
  };
  for (const auto& [href, expected] : cases) {
    EXPECT_EQ(result_text(resolve_link_href(base, href)), expected) << href;
  }
}

TEST(ExpandSearchTemplate, FillsKnownVariables) {
  // A space in the query must come out as "%20" and the "*" default for language as "%2A". An
  // unknown optional variable leaves "box=" with nothing after it, because the name there is
  // literal template text; inside "{?...}" the name disappears along with the value.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://e.org/s{?query}", "https://e.org/s?query=two%20words"},
      {"https://e.org/s?q={searchTerms}&p={startPage?}", "https://e.org/s?q=two%20words&p=1"},
      {"https://e.org/s?q={searchTerms?}&i={startIndex?}&l={language}",
       "https://e.org/s?q=two%20words&i=1&l=%2A"},
      {"https://e.org/s?q={searchTerms}&box={geo:box?}", "https://e.org/s?q=two%20words&box="},
      {"https://e.org/s{?query,geo:box,count}", "https://e.org/s?query=two%20words&count=50"},
      {"https://e.org/s{?geo:box}?q={query}", "https://e.org/s?q=two%20words"},
      {"https://e.org/s?q={searchTerms}&box={geo:box}",
       "error: unsupported online library document"},
      {"https://e.org/s?c={count}", "error: unsupported online library document"},
      {"https://e.org/s?a=}&q={query}", "error: unsupported online library document"},
      {"https://e.org/s?q={query", "error: invalid OPDS document: unclosed search template"},
      {"https://e.org/s?q={query}#results",
       "error: invalid OPDS document: search query cannot target a fragment"},
      {"ftp://e.org/s?q={query}", "error: invalid online library URL"},
  };
  for (const auto& [href, expected] : cases) {
    // The flag is left false on purpose: braces in the href are enough for the link to count as a
    // template.
    const CatalogLink link{.href = std::string(href), .templated = false};
    EXPECT_EQ(result_text(expand_search_template(link, "two words")), expected) << href;
  }
}

TEST(ExpandSearchTemplate, NeedsATemplate) {
  CatalogLink link{.href = "https://e.org/search", .templated = true};
  // Marked as a template but without an expression, so it fails because the query was never used.
  EXPECT_EQ(result_text(expand_search_template(link, "q")),
            "error: unsupported online library document");
  link.templated = false;
  // Neither flag nor braces, so it is turned away before any expansion. The message is the same as
  // above.
  EXPECT_EQ(result_text(expand_search_template(link, "q")),
            "error: unsupported online library document");
}

TEST(PercentEncodeComponent, EncodesAllButUnreserved) {
  // The two UTF-8 bytes C3 A9 are escaped one by one, since the encoder works on bytes and not on
  // characters.
  EXPECT_EQ(percent_encode_component("aZ0-._~ /*\xC3\xA9"), "aZ0-._~%20%2F%2A%C3%A9");
}

}  // namespace
}  // namespace bq::online_library
