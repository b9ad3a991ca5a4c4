/*
 * Handles links that contain expressions in braces, in two independent passes. The resolving pass
 * swaps each expression for an alphanumeric token, runs the ordinary URL resolver over the result,
 * then puts the expressions back as they were written. The search pass replaces each expression
 * with percent-encoded values from a fixed table or the user's query, and fails if the query found
 * no place. Both passes end by checking the finished text with the catalogue URL parser, so a
 * template cannot yield a URL which that parser refuses.
 */
#include "core/services/online_library/opds/url_templates.h"

#include <array>
#include <utility>
#include <vector>

#include "core/utils/text.h"

namespace bq::online_library {
namespace {

// The closing "Token" ends the number, so one placeholder is never the start of another:
// "BQopdsTemplate1Token" does not occur in "BQopdsTemplate10Token".
std::string placeholder(std::size_t index) {
  return "BQopdsTemplate" + std::to_string(index) + "Token";
}
// The stem of placeholder() in lower case, the form it takes in a host once the URL parser has
// lowercased it.
constexpr std::string_view kHostMarker = "bqopdstemplate";

struct SearchVariable {
  std::string_view name;
  std::string_view value;  // empty: the query
};
constexpr std::array<SearchVariable, 8> kSearchVariables{{
    {"searchTerms", {}},
    {"query", {}},
    {"count", "50"},
    {"startIndex", "1"},
    {"startPage", "1"},
    {"language", "*"},
    {"inputEncoding", "UTF-8"},
    {"outputEncoding", "UTF-8"},
}};

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, since an empty string matches everywhere and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

OpdsResult<std::string> resolve_link_href(const CatalogUrl& base, std::string_view href) {
  if (href.size() > kUrlTemplateBytes) return opds_fail(OpdsError::invalid_url());
  const std::string_view text = trim_unicode_whitespace(href);
  // The control character test looks at the untrimmed href, so a trailing newline is refused and
  // not quietly trimmed away.
  if (text.empty() || has_control_character(href)) return opds_fail(OpdsError::invalid_url());
  // The URL parser never sees a brace: each expression stands in as a
  // placeholder of letters and digits while the href is resolved.
  std::string output;
  output.reserve(text.size());
  std::vector<std::pair<std::string, std::string_view>> expressions;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      if (text.find('}', pos) != std::string_view::npos) {
        return opds_fail(OpdsError::invalid_document("invalid URL template"));
      }
      output.append(text.substr(pos));
      break;
    }
    // Tested before another expression is added, so 64 expressions pass and the 65th fails.
    if (expressions.size() >= kUrlTemplateExpressions) {
      return opds_fail(OpdsError::limit_exceeded("URL template variables"));
    }
    output.append(text.substr(pos, open - pos));
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
      return opds_fail(OpdsError::invalid_document("unclosed URL template"));
    }
    if (text.substr(open + 1, close - open - 1).find('{') != std::string_view::npos) {
      return opds_fail(OpdsError::invalid_document("nested URL template"));
    }
    std::string name = placeholder(expressions.size());
    // If the href already held this token as ordinary text, the final replacement would turn that
    // text into the expression too. "BQopdsTemplate0Token{x}" would come back as "{x}{x}".
    if (href.find(name) != std::string_view::npos) {
      return opds_fail(OpdsError::invalid_document("ambiguous URL template"));
    }
    output += name;
    // The stored view includes both braces and points into the caller's href, which has to stay
    // alive until the end of the call.
    expressions.emplace_back(std::move(name), text.substr(open, close - open + 1));
    pos = close + 1;
  }
  const std::optional<CatalogUrl> resolved = resolve_url(base, output);
  if (!resolved) return opds_fail(OpdsError::invalid_url());
  std::string result = resolved->serialize();
  if (!parse_catalog_url(result)) return opds_fail(OpdsError::invalid_url());
  if (resolved->host.find(kHostMarker) != std::string::npos) {
    return opds_fail(OpdsError::invalid_url());
  }
  // Done last, on the serialised text, so the expressions come back unescaped.
  for (const auto& [name, expression] : expressions) replace_all(result, name, expression);
  return result;
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Without the unsigned cast, a byte from 0x80 up could be negative and index outside kHex.
    // 0xC3 gives digits 12 and 3, hence "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

OpdsResult<std::string> expand_search_template(const CatalogLink& link, std::string_view query) {
  const std::string_view href = link.href;
  // A link marked as templated but without braces gets past this test and fails later, when no
  // expression has used the query.
  if (!link.templated && href.find('{') == std::string_view::npos) {
    return opds_fail(OpdsError::unsupported_format());
  }
  std::string output;
  bool query_used = false;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = href.find('{', pos);
    if (open == std::string_view::npos) break;
    output.append(href.substr(pos, open - pos));
    const std::size_t close = href.find('}', open + 1);
    if (close == std::string_view::npos) {
      return opds_fail(OpdsError::invalid_document("unclosed search template"));
    }
    std::string_view list = href.substr(open + 1, close - open - 1);
    // With "?" or "&" the variables are written as name=value pairs joined by "&"; without an
    // operator only the values are written, joined by commas.
    char op = 0;
    if (!list.empty() && (list.front() == '?' || list.front() == '&')) {
      op = list.front();
      list.remove_prefix(1);
    }
    std::vector<std::string> items;
    for (std::size_t start = 0;;) {
      const std::size_t comma = list.find(',', start);
      std::string_view variable = list.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      const bool optional = op != 0 || variable.ends_with('?');
      while (variable.ends_with('?')) variable.remove_suffix(1);
      const SearchVariable* known = nullptr;
      for (const SearchVariable& v : kSearchVariables) {
        if (v.name == variable) known = &v;
      }
      // An unknown variable is dropped if optional and fails the search if required.
      // "{?query,geo:box,count}" loses its middle item, while a plain "{geo:box}" is an error.
      if (!known) {
        if (!optional) return opds_fail(OpdsError::unsupported_format());
      } else {
        const bool is_query = known->value.empty();
        query_used = query_used || is_query;
        const std::string_view value = is_query ? query : known->value;
        if (op != 0) {
          items.push_back(percent_encode_component(variable) + "=" +
                          percent_encode_component(value));
        } else {
          items.push_back(percent_encode_component(value));
        }
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    // When every variable was dropped the operator goes too, so "/s{?geo:box}?q={query}" does not
    // end up with two question marks.
    if (!items.empty()) {
      if (op != 0) output += op;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) output += op != 0 ? '&' : ',';
        output += items[i];
      }
    }
    pos = close + 1;
  }
  output.append(href.substr(pos));
  // Percent-encoding removes braces from the inserted values, so a brace found here comes from the
  // template's own text.
  if (!query_used || output.find_first_of("{}") != std::string::npos) {
    return opds_fail(OpdsError::unsupported_format());
  }
  const std::optional<CatalogUrl> url = parse_url(output);
  if (!url) return opds_fail(OpdsError::invalid_url());
  // A "#" in the query has become "%23" by now, so a fragment can only stem from the template. For
  // a URL with an opaque part, the "#" is looked for in that part.
  if (url->fragment || (!url->special && url->opaque.find('#') != std::string::npos)) {
    return opds_fail(OpdsError::invalid_document("search query cannot target a fragment"));
  }
  const std::optional<CatalogUrl> checked = parse_catalog_url(output);
  if (!checked) return opds_fail(OpdsError::invalid_url());
  return checked->serialize();
}

}  // namespace bq::online_library
