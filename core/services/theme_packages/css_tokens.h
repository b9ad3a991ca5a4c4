// A CSS tokenizer after the CSS Syntax Module Level 3: token values are
// unescaped and every token keeps its byte range in the source, so checks
// can compare what a stylesheet literally says. Comments produce no token.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bq::theme_packages {

enum class CssTokenType {
  kIdent,
  kFunction,
  kAtKeyword,
  kHash,
  kString,
  kBadString,
  kUrl,
  kBadUrl,
  kDelim,
  kNumber,
  kPercentage,
  kDimension,
  kWhitespace,
  kCdo,
  kCdc,
  kColon,
  kSemicolon,
  kComma,
  kOpenBracket,
  kCloseBracket,
  kOpenParen,
  kCloseParen,
  kOpenBrace,
  kCloseBrace,
};

struct CssToken {
  CssTokenType type;
  // The unescaped name or value; the character itself for a delim.
  std::string value;
  size_t start = 0;
  size_t end = 0;
};

// The whole text as tokens; the stream ends where the text ends.
std::vector<CssToken> tokenize_css(std::string_view text);

// The closing token type of a block opened by `open` (a function token
// closes with a parenthesis).
CssTokenType css_block_close(CssTokenType open);
bool is_css_block_open(CssTokenType type);

}  // namespace bq::theme_packages
