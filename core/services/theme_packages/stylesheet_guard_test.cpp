/*
 * Runs small stylesheets through the validator and compares the verdict with "ok" or the exact
 * error message. The tables pair refused forms with close neighbours that must pass, so a rule
 * that becomes too loose or too strict shows up. Because the messages differ by check, many cases
 * also fix which check fires first.
 */
#include "core/services/theme_packages/stylesheet_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "core/services/theme_packages/package_path.h"

namespace bq::theme_packages {
namespace {

// The default set of declared assets; a path outside it must be refused even when it is well
// formed.
const std::set<std::string> kDeclared = {"assets/paper.png", "assets/font.woff2"};

// Reduces the result to one string, so accepted and refused sheets can share a table.
std::string verdict(std::string_view css, const std::set<std::string>& declared = kDeclared) {
  auto checked = validate_theme_stylesheet(css, declared);
  return checked ? "ok" : checked.error().display();
}

struct Case {
  const char* css;
  std::string expected;
};

// Owned copies, because a std::string is not implicitly built from a string_view; the rarer
// messages are converted in place.
const std::string kGeometry(kCssGeometryRefused);
const std::string kExact(kInexactThemeAssetUrl);

TEST(StylesheetGuard, RefusesWhatWouldMoveTheReaderAndAcceptsPlainStyling) {
  // The same property appears under different selectors: a margin passes for `p` and fails for
  // `html`, while `position` fails for both kinds. The `.body` case shows that names are matched
  // without regard to the dot, and `body p` that one root name marks the whole selector.
  const Case cases[] = {
      {"p { margin: 1em; display: block }", "ok"},
      {"html { margin: 0 }", kGeometry},
      {"body { display: flex }", kGeometry},
      {":root { width: 10px }", kGeometry},
      {"* { padding: 0 }", kGeometry},
      {".body { border: 1px solid }", kGeometry},
      {"p { position: absolute }", kGeometry},
      {"p { -webkit-writing-mode: vertical-rl }", kGeometry},
      {"p { Z-Index: 3 }", kGeometry},
      {"html { color: red; font-size: 20px }", "ok"},
      {":root { --theme-ink: #333 }", "ok"},
      {"p { color: var(--reader-text) }", std::string(kReaderVariablesProtected)},
      {":root { --brindlequay-x: 1 }", std::string(kReaderVariablesProtected)},
      {"@media screen { body { margin: 0 } }", kGeometry},
      {"@media screen { p { margin: 0 } }", "ok"},
      {"body p { overflow-wrap: anywhere }", kGeometry},
      {"p { overflow-wrap: anywhere }", "ok"},
      {"@supports (position: sticky) { p { color: red } }", kGeometry},
      {"@media (max-width: 600px) { p { color: red } }", "ok"},
      {"p { content: \"a\nb\" }", std::string(kBadThemeCssString)},
      {"p { content: \"ok\"; font-family: \"Noto Serif\" }", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.css), c.expected) << c.css;
}

TEST(StylesheetGuard, AssetsOnlyAsExactQuotedUrlsOfDeclaredPaths) {
  // The second to fifth cases all resolve to the declared path and fail only on their spelling. In
  // the last one the `1x` stands where the closing parenthesis must follow the string, so it fails
  // before the path is examined.
  const Case cases[] = {
      {R"(p { background: url("assets/paper.png") })", "ok"},
      {R"(p { background: url('assets/paper.png') })", kExact},
      {R"(p { background: url( "assets/paper.png") })", kExact},
      {R"(p { background: URL("assets/paper.png") })", kExact},
      {R"(p { background: u\72l("assets/paper.png") })", kExact},
      {R"(p { background: url(assets/paper.png) })", std::string(kUnquotedThemeUrl)},
      {R"(p { background: url("assets/other.png") })",
       std::string(kUndeclaredThemeAsset) + "assets/other.png"},
      {R"(p { background: url("assets/../x.png") })", std::string(kUnsafeThemePackagePath)},
      {R"(p { background: url("assets/a%20.png") })", std::string(kUnsafeThemePackagePath)},
      {R"(p { background: url("assets/paper.png" 1x) })", std::string(kInvalidThemeAssetUrl)},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.css), c.expected) << c.css;
  // With nothing declared, the reference accepted in the first case above is refused.
  EXPECT_EQ(verdict(R"(p { background: url("assets/paper.png") })", {}),
            std::string(kUndeclaredThemeAsset) + "assets/paper.png");
}

TEST(StylesheetGuard, NoFormOfLoadingRemoteContentPasses) {
  // The exact-syntax message comes from two rules here: strings directly inside loading functions,
  // such as the declared path in `-webkit-image-set`, and address-like strings anywhere, such as
  // the one in `content`. `local("X")` and `format("woff2")` meet neither rule. In `http\3a
  // //example.com` the escape stands for the colon and the space only ends it, so the value reads
  // as an address.
  const Case cases[] = {
      {R"(p { background: image-set("https://example.com/a.png" 1x) })", kExact},
      {R"(p { background: -webkit-image-set("assets/paper.png" 1x) })", kExact},
      {R"(p { background: image-set(url("assets/paper.png") 1x) })", "ok"},
      {R"(p { background: image("https://example.com/a.png") })", kExact},
      {R"(p { background: cross-fade("assets/paper.png", red 50%) })", kExact},
      {R"(p { background: src("https://example.com/a.png") })", kExact},
      {R"(@import "https://example.com/x.css";)", std::string(kCssImportRefused)},
      {R"(@IMPORT url("assets/paper.png");)", std::string(kCssImportRefused)},
      {"@page { margin: 0 }", std::string(kCssImportRefused)},
      {R"(@font-face { font-family: X; src: url("https://example.com/x.woff2") })",
       std::string(kUnsafeThemePackagePath)},
      {R"(@font-face { font-family: X; src: "https://example.com/x.woff2" })", kExact},
      {R"(@font-face { font-family: X; src: local("X"), url("assets/font.woff2") format("woff2") })",
       "ok"},
      {R"(p { content: "data:text/html,hi" })", kExact},
      {R"(p { cursor: "//example.com/c.png" })", kExact},
      {R"(p { content: "http\3a //example.com" })", kExact},
      {R"(p { font-family: "Times: New" })", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.css), c.expected) << c.css;
}

TEST(StylesheetGuard, SizeAndNestingLimits) {
  // Spaces alone make a valid sheet, so length is the only thing under test; one more byte crosses
  // the limit.
  std::string exact(kThemeCssMaxBytes, ' ');
  EXPECT_EQ(verdict(exact), "ok");
  EXPECT_EQ(verdict(exact + " "), std::string(kThemeCssTooLarge));

  // Builds balanced brackets, so the depth is the only possible reason for refusal.
  const auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
  };
  EXPECT_EQ(verdict(nested(75)), "ok");
  EXPECT_EQ(verdict(nested(76)), std::string(kThemeCssTooDeep));
  // Inside 74 parentheses the url() is met at depth 74 and passes. One more pair puts it at depth
  // 75, where the URL check refuses it with its own message instead of the general nesting one.
  EXPECT_EQ(verdict(std::string(74, '(') + R"(url("assets/paper.png"))" + std::string(74, ')')),
            "ok");
  EXPECT_EQ(verdict(std::string(75, '(') + R"(url("assets/paper.png"))" + std::string(75, ')')),
            std::string(kInvalidThemeAssetUrl));
}

TEST(StylesheetGuard, EscapedOrDisguisedFormsAreRefusedLikeThePlainOnes) {
  const std::string unsafe(kUnsafeThemePackagePath);
  const Case cases[] = {
      {R"(@\69mport "x.css";)", std::string(kCssImportRefused)},
      {R"(@im\port "x.css";)", std::string(kCssImportRefused)},
      {R"(@media print { @import "x.css"; })", std::string(kCssImportRefused)},
      {R"(@\70 age { margin: 0 })", std::string(kCssImportRefused)},
      {R"(p { po\73ition: absolute })", kGeometry},
      {R"(p { --\72 eader-x: 1 })", std::string(kReaderVariablesProtected)},
      {R"(p { background: url("file:///etc/passwd") })", unsafe},
      {R"(p { background: url("/etc/passwd") })", unsafe},
      {R"(p { background: url("/\\example.com/a.png") })", unsafe},
      {R"(p { background: url("assets/paper.png?x") })", unsafe},
      {R"(p { background: url("#x") })", unsafe},
      {R"(@namespace url("https://x");)", unsafe},
      {R"(p { background: url(/**/"https://x") })", std::string(kUnquotedThemeUrl)},
      {R"(p { background: ur\l("assets/paper.png") })", kExact},
      {"p { background: url(\"assets/paper.png\\\n\") }", kExact},
      {R"(p { mask: url("assets/paper.png"#x) })", std::string(kInvalidThemeAssetUrl)},
      {R"(p { background: -webkit-cross-fade(url("assets/paper.png"), "x.png", 50%) })", kExact},
      {R"(p { content: "\66ile:///etc/passwd" })", kExact},
      {R"(@font-face { src: url("ASSETS/font.woff2") })",
       std::string(kUndeclaredThemeAsset) + "ASSETS/font.woff2"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.css), c.expected) << c.css;
}

}  // namespace
}  // namespace bq::theme_packages
