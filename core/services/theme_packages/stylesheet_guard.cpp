/*
 * Accepts or refuses a theme stylesheet by walking its tokens once, without building a rule tree.
 * The size is checked first, then the text is tokenized and a recursive scan enters each bracket,
 * brace or function, with one cursor shared by all levels. Each level tracks whether the current
 * rule may reach the page root, because many layout properties are refused only there. Asset
 * references leave the scan for a separate check that compares them with the declared paths and
 * the source text. The first problem found ends the walk and becomes the error.
 */
#include "core/services/theme_packages/stylesheet_guard.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/services/theme_packages/css_tokens.h"
#include "core/services/theme_packages/package_errors.h"
#include "core/services/theme_packages/package_path.h"
#include "core/utils/text.h"

namespace bq::theme_packages {

namespace {

// Compared with bare identifiers, whatever precedes them, so `.body` and `#root` count as the root
// just as `body` and `:root` do.
constexpr std::string_view kRootNames[] = {"body", "html", "root"};
// The braces of these at-rules hold further rules, so selectors must still be looked for inside.
// The block of another at-rule, such as @font-face, is read as declarations.
constexpr std::string_view kGroupAtKeywords[] = {"container", "supports", "document",
                                                 "media",     "layer",    "scope"};
// Refused under every selector, while the next two lists apply only to rules that may reach the
// root.
constexpr std::string_view kAlwaysRefused[] = {"z-index", "position", "writing-mode", "direction"};
constexpr std::string_view kRootRefused[] = {"display",
                                             "width",
                                             "height",
                                             "min-width",
                                             "max-width",
                                             "min-height",
                                             "max-height",
                                             "box-sizing",
                                             "transform",
                                             "zoom",
                                             "contain",
                                             "content-visibility",
                                             "all",
                                             "top",
                                             "bottom",
                                             "left",
                                             "right",
                                             "inline-size",
                                             "block-size",
                                             "min-inline-size",
                                             "max-inline-size",
                                             "min-block-size",
                                             "max-block-size",
                                             "translate",
                                             "rotate",
                                             "scale",
                                             "float",
                                             "clear"};
// Matched as plain text prefixes, so "overflow" also covers overflow-wrap and "border" covers
// border-radius.
constexpr std::string_view kRootRefusedPrefixes[] = {"margin", "padding", "overflow",
                                                     "column", "inset",   "border"};
// Functions whose string arguments are images or fonts to load.
constexpr std::string_view kResourceFunctions[] = {"image-set", "image", "cross-fade", "src"};

// Compares exactly, so callers must lower-case the word first; the array length is deduced from
// the argument.
template <size_t N>
bool one_of(std::string_view word, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

template <size_t N>
bool one_of_ignoring_case(std::string_view word, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return ascii_iequals(word, w); });
}

// Expects a lower-case name. The result is a view into the argument and lives no longer than the
// argument's storage.
std::string_view without_vendor_prefix(std::string_view name) {
  if (name.starts_with("-webkit-")) return name.substr(8);
  if (name.starts_with("-moz-")) return name.substr(5);
  return name;
}

bool is_resource_function(std::string_view name) {
  // The lower-cased temporary lives until the end of this full expression, so the view into it
  // stays valid during the lookup.
  return one_of(without_vendor_prefix(ascii_lower(name)), kResourceFunctions);
}

// "https:...", "data:...", "file:..." and "//host/...": text a loader would
// take as the address of something outside the package.
bool names_url_scheme(std::string_view value) {
  value = trim_unicode_whitespace(value);
  // An address without a scheme still names a host; the backslash form is treated like the slash
  // form.
  if (value.starts_with("//") || value.starts_with("\\\\")) return true;
  // A scheme must begin with a letter, so "12:30" is ordinary text.
  if (value.empty() ||
      !((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z')))
    return false;
  size_t i = 1;
  while (i < value.size()) {
    const char c = value[i];
    const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) break;
    ++i;
  }
  // Text without a colon after the scheme characters, or with nothing after that colon, is not an
  // address: "Note:" passes.
  if (i >= value.size() || value[i] != ':' || i + 1 >= value.size()) return false;
  const char after = value[i + 1];
  // Whitespace after the colon marks ordinary text: "Times: New" passes, while "data:text/html,hi"
  // is taken as an address.
  return after != ' ' && after != '\t' && after != '\n' && after != '\r' && after != '\f';
}

// Returns the bare unexpected value, which converts to both Status and Result<bool>, so every
// check here can use it.
tl::unexpected<Error> refuse(std::string_view code, std::string_view message) {
  return tl::unexpected<Error>(Error(std::string(code), std::string(message)));
}

// Holds one pass over one stylesheet. The text and the declared set are borrowed, so both must
// outlive the object, and the cursor is not rewound, so run() is meant to be called once.
class Guard {
 public:
  Guard(std::string_view text, const std::set<std::string>& declared)
      : text_(text), declared_(declared), tokens_(tokenize_css(text)) {}

  Status run() {
    // The top level starts at depth 0, outside declarations and without a closing token; map
    // discards the root flag, which has no meaning here.
    return scan_block(0, false, false, std::nullopt, false).map([](bool) {});
  }

 private:
  // Each block has its own set. The first flag lasts for the current rule or statement, the second
  // from a grouping at-keyword to the next brace, and the third stays set so that the enclosing
  // block can learn of it.
  struct Flags {
    bool rule_targets_root = false;
    bool group_rule_pending = false;
    bool root_seen = false;
  };

  void skip_whitespace() {
    while (i_ < tokens_.size() && tokens_[i_].type == CssTokenType::kWhitespace) ++i_;
  }

  Status check_property(std::string_view name, bool root_rule) {
    // Property names ignore case, so `Z-Index` and `-webkit-writing-mode` are reduced to `z-index`
    // and `writing-mode` before the lookup.
    const std::string lower = ascii_lower(name);
    const std::string_view bare = without_vendor_prefix(lower);
    if (one_of(bare, kAlwaysRefused)) return refuse(kThemeCssGeometryCode, kCssGeometryRefused);
    if (root_rule) {
      const bool prefixed =
          std::any_of(std::begin(kRootRefusedPrefixes), std::end(kRootRefusedPrefixes),
                      [&](std::string_view p) { return bare.starts_with(p); });
      if (prefixed || one_of(bare, kRootRefused))
        return refuse(kThemeCssGeometryCode, kCssGeometryRefused);
    }
    return {};
  }

  // The function token is tokens_[i_ - 1].
  Status check_url(int depth) {
    const CssToken& function = tokens_[i_ - 1];
    // A url() counts as one more level, so it fails at the same depth as a bracket would, but with
    // the URL error.
    if (depth >= kThemeCssMaxNesting) return refuse(kThemeCssUrlCode, kInvalidThemeAssetUrl);
    skip_whitespace();
    if (i_ >= tokens_.size() || tokens_[i_].type != CssTokenType::kString) {
      return refuse(kThemeCssUrlCode, kInvalidThemeAssetUrl);
    }
    const std::string path = tokens_[i_++].value;
    skip_whitespace();
    if (i_ >= tokens_.size() || tokens_[i_].type != CssTokenType::kCloseParen) {
      return refuse(kThemeCssUrlCode, kInvalidThemeAssetUrl);
    }
    const CssToken& close = tokens_[i_++];
    // The form of the path is judged before the declared set, so "assets/../x.png" is reported as
    // a bad path and not as an undeclared asset.
    BQ_CHECK(with_code(check_theme_package_path(path), kThemeCssUrlCode));
    if (!declared_.count(path)) {
      return fail(Error(std::string(kThemeCssUndeclaredAssetCode),
                        std::string(kUndeclaredThemeAsset) + path)
                      .with_field("path", path));
    }
    // Token values have their escapes resolved, so the raw source from the function name to its
    // closing parenthesis is compared as well. Single quotes, inner spaces, `URL(` and `u\72l(`
    // all yield a good path but fail here.
    const std::string exact = "url(\"" + path + "\")";
    if (text_.substr(function.start, close.end - function.start) != exact) {
      return refuse(kThemeCssUrlCode, kInexactThemeAssetUrl);
    }
    return {};
  }

  // Scans until `close` (or the end of the text) and reports whether a root
  // selector was seen.
  Result<bool> scan_block(int depth, bool declaration_mode, bool root_scope,
                          std::optional<CssTokenType> close, bool resource_function) {
    Flags flags;
    while (i_ < tokens_.size()) {
      // The token list does not change after construction, so this reference stays valid while
      // nested scans move the cursor.
      const CssToken& token = tokens_[i_++];
      // Only the closing token that belongs to this block ends it; a stray closer of another kind
      // falls through to the default case.
      if (close && token.type == *close) break;
      switch (token.type) {
        case CssTokenType::kIdent: {
          // This comes before any look at context, so reading a protected variable through var()
          // is refused just like setting it.
          if (token.value.starts_with("--reader-") || token.value.starts_with("--brindlequay-")) {
            return refuse(kThemeCssReaderVariablesCode, kReaderVariablesProtected);
          }
          if (!declaration_mode && one_of_ignoring_case(token.value, kRootNames)) {
            flags.rule_targets_root = true;
            flags.root_seen = true;
          }
          const size_t mark = i_;
          skip_whitespace();
          // A name followed by a colon is checked wherever it stands, with or without whitespace
          // between. That is why the condition in `@supports (position: sticky)` is refused
          // although it sets nothing.
          if (i_ < tokens_.size() && tokens_[i_].type == CssTokenType::kColon) {
            ++i_;
            BQ_CHECK(check_property(token.value, root_scope || flags.rule_targets_root));
          } else {
            i_ = mark;
          }
          break;
        }
        case CssTokenType::kDelim:
          // The universal selector matches the root element too.
          if (!declaration_mode && token.value == "*") {
            flags.rule_targets_root = true;
            flags.root_seen = true;
          }
          break;
        case CssTokenType::kSemicolon:
          // Ends the effect of a root match inside a value. In `p { width: calc(2 * 3px); margin:
          // 0 }` the `*` marks the rule as a root rule, and without this reset the margin would be
          // refused.
          flags.rule_targets_root = false;
          break;
        case CssTokenType::kAtKeyword:
          if (ascii_iequals(token.value, "import") || ascii_iequals(token.value, "page")) {
            return refuse(kThemeCssImportCode, kCssImportRefused);
          }
          if (one_of_ignoring_case(token.value, kGroupAtKeywords)) flags.group_rule_pending = true;
          break;
        case CssTokenType::kFunction:
        case CssTokenType::kOpenParen:
        case CssTokenType::kOpenBracket:
        case CssTokenType::kOpenBrace: {
          // Must come before the general case: check_url consumes the closing parenthesis itself,
          // so no nested scan may start here.
          if (token.type == CssTokenType::kFunction && ascii_iequals(token.value, "url")) {
            BQ_CHECK(check_url(depth));
            break;
          }
          // Bounds the recursion. The 75th open bracket is met at depth 74 and passes; the 76th is
          // met at depth 75 and is refused.
          if (depth >= kThemeCssMaxNesting) return refuse(kThemeCssInvalidCode, kThemeCssTooDeep);
          const bool brace = token.type == CssTokenType::kOpenBrace;
          // Worked out anew for each block, so only direct strings are affected: in
          // `image-set(url("assets/paper.png") 1x)` the inner url() is judged by its own check.
          const bool nested_resource =
              token.type == CssTokenType::kFunction && is_resource_function(token.value);
          // For `@media screen { body { margin: 0 } }` the pending group keeps the outer block in
          // selector mode, `body` marks the inner rule, and its block starts with root scope, so
          // the margin is refused. The scope is inherited, so rules nested under a root rule are
          // held to the same limits.
          const bool nested_root = BQ_TRY(scan_block(depth + 1, brace && !flags.group_rule_pending,
                                                     root_scope || flags.rule_targets_root,
                                                     css_block_close(token.type), nested_resource));
          // A brace block completes the rule, so the next selector starts unmarked. Parentheses
          // and brackets belong to the same rule, so the root found in `:is(body)` marks the rule
          // around it.
          if (brace) {
            flags.rule_targets_root = false;
            flags.group_rule_pending = false;
          } else if (nested_root) {
            flags.rule_targets_root = true;
          }
          if (nested_root) flags.root_seen = true;
          break;
        }
        // An unquoted url() arrives as a single token and is refused even when its path is
        // declared.
        case CssTokenType::kUrl:
        case CssTokenType::kBadUrl:
          return refuse(kThemeCssUrlCode, kUnquotedThemeUrl);
        case CssTokenType::kBadString:
          return refuse(kThemeCssInvalidCode, kBadThemeCssString);
        case CssTokenType::kString:
          // A string directly inside a loading function is refused even if it names a declared
          // asset; elsewhere only text that looks like an address is.
          if (resource_function || names_url_scheme(token.value)) {
            return refuse(kThemeCssUrlCode, kInexactThemeAssetUrl);
          }
          break;
        default:
          break;
      }
    }
    return flags.root_seen;
  }

  std::string_view text_;
  const std::set<std::string>& declared_;
  std::vector<CssToken> tokens_;
  // Index of the next unread token, shared by all recursion levels so that an outer scan resumes
  // just after the nested block.
  size_t i_ = 0;
};

}  // namespace

Status validate_theme_stylesheet(std::string_view css,
                                 const std::set<std::string>& declared_paths) {
  // Checked before the constructor tokenizes the text, so an oversized sheet costs no scan;
  // exactly 1,048,576 bytes still pass.
  if (css.size() > kThemeCssMaxBytes) return refuse(kThemeCssTooLargeCode, kThemeCssTooLarge);
  return Guard(css, declared_paths).run();
}

}  // namespace bq::theme_packages
