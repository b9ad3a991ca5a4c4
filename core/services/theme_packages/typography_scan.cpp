/*
 * Finds the typography entries a stylesheet takes over in one forward pass over its tokens.
 * block() and skip_block() advance the same position, so when either returns, its caller continues
 * right after the closing token. block() calls itself for nested braces and tells each level
 * whether its identifiers can be property names; those followed by a colon are looked up in the
 * property table. Matches go straight into the caller's set, which is why entries found before a
 * failure remain there.
 */
#include "core/services/theme_packages/typography_scan.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "core/services/theme_packages/css_tokens.h"
#include "core/services/theme_packages/stylesheet_guard.h"
#include "core/utils/text.h"

namespace bq::theme_packages {

namespace {

struct PropertyEntries {
  std::string_view property;
  std::initializer_list<std::string_view> entries;
};

// Names are compared with lower-cased input, so they must be written in lower case here. The
// `font` shorthand also sets weight and line height and therefore takes over three entries.
// Horizontal margins are absent because only vertical ones affect paragraph spacing.
const PropertyEntries kProperties[] = {
    {"font", {"typography.font", "typography.font_weight_offset", "typography.line_spacing"}},
    {"font-family", {"typography.font"}},
    {"font-weight", {"typography.font_weight_offset"}},
    {"line-height", {"typography.line_spacing"}},
    {"text-align", {"typography.justify"}},
    {"text-indent", {"typography.first_line_indent"}},
    {"letter-spacing", {"typography.letter_spacing"}},
    {"margin", {"typography.paragraph_spacing"}},
    {"margin-top", {"typography.paragraph_spacing"}},
    {"margin-bottom", {"typography.paragraph_spacing"}},
    {"margin-block", {"typography.paragraph_spacing"}},
    {"margin-block-start", {"typography.paragraph_spacing"}},
    {"margin-block-end", {"typography.paragraph_spacing"}},
};

// The braces after these keywords hold rules, not declarations. In `@media print { p {
// font-family: X } }` the outer block is read without looking for properties, and the inner one
// with it.
constexpr std::string_view kRuleListAtKeywords[] = {
    "media",    "layer",     "scope",     "supports",
    "document", "container", "keyframes", "-webkit-keyframes"};

class Scan {
 public:
  Scan(std::string_view text, std::set<std::string>& owned)
      : tokens_(tokenize_css(text)), owned_(owned) {}

  // Without a closing token the top level ends only with the input, so a stray closing brace there
  // is passed over.
  Status run() { return block(0, false, std::nullopt); }

 private:
  void add_entries(std::string_view property) {
    const std::string lower = ascii_lower(property);
    for (const PropertyEntries& row : kProperties) {
      if (row.property != lower) continue;
      for (std::string_view entry : row.entries) owned_.insert(std::string(entry));
    }
  }

  // Passes over a block that holds no declarations of interest; iterative, so
  // no nesting depth can exhaust the stack.
  void skip_block(CssTokenType close) {
    // Holds the closers still awaited, innermost last. In `([)` the `)` closes nothing, because
    // `]` is awaited first; an unclosed block uses up the rest of the tokens.
    std::vector<CssTokenType> closes{close};
    while (i_ < tokens_.size() && !closes.empty()) {
      const CssToken& token = tokens_[i_++];
      if (token.type == closes.back()) {
        closes.pop_back();
      } else if (is_css_block_open(token.type)) {
        closes.push_back(css_block_close(token.type));
      }
    }
  }

  Status block(int depth, bool declaration_mode, std::optional<CssTokenType> close) {
    bool rule_list_next = false;
    bool skip_next = false;
    while (i_ < tokens_.size()) {
      const CssToken& token = tokens_[i_++];
      if (close && token.type == *close) break;
      switch (token.type) {
        case CssTokenType::kIdent: {
          if (!declaration_mode) break;
          // Whitespace may stand between a property and its colon. When no colon follows, the
          // position returns to just after the identifier, so the main loop sees the skipped
          // tokens itself.
          const size_t mark = i_;
          while (i_ < tokens_.size() && tokens_[i_].type == CssTokenType::kWhitespace) ++i_;
          if (i_ < tokens_.size() && tokens_[i_].type == CssTokenType::kColon) {
            ++i_;
            add_entries(token.value);
          } else {
            i_ = mark;
          }
          break;
        }
        case CssTokenType::kAtKeyword:
          rule_list_next =
              std::any_of(std::begin(kRuleListAtKeywords), std::end(kRuleListAtKeywords),
                          [&](std::string_view w) { return ascii_iequals(token.value, w); });
          skip_next = ascii_iequals(token.value, "font-face");
          break;
        case CssTokenType::kOpenBrace:
          // Bounds the recursion. With a limit of 75, the 75th nested brace is met at depth 74 and
          // passes, while the 76th is met at depth 75 and fails.
          if (depth >= kThemeCssMaxNesting) return fail(std::string(kInvalidThemeCss));
          // The font-family inside @font-face names the font being defined and styles no text, so
          // the block must not count as a takeover.
          if (skip_next) {
            skip_block(CssTokenType::kCloseBrace);
          } else if (!block(depth + 1, !rule_list_next, CssTokenType::kCloseBrace)) {
            return fail(std::string(kInvalidThemeCss));
          }
          rule_list_next = false;
          skip_next = false;
          break;
        case CssTokenType::kFunction:
        case CssTokenType::kOpenParen:
        case CssTokenType::kOpenBracket:
          // Keeps identifiers inside parentheses and brackets from being read as properties. These
          // blocks do not count towards the nesting limit.
          skip_block(css_block_close(token.type));
          break;
        default:
          break;
      }
    }
    return {};
  }

  std::vector<CssToken> tokens_;
  std::set<std::string>& owned_;
  size_t i_ = 0;
};

}  // namespace

Status collect_css_owned_typography(std::string_view css, std::set<std::string>& owned) {
  return Scan(css, owned).run();
}

}  // namespace bq::theme_packages
