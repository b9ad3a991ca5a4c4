/*
 * Splits a callback query at '&' and the first '=', then decodes each name and value on its own.
 * Splitting comes first so that an escaped %26 or %3D stays part of the text instead of acting as
 * a separator.
 */
#include "core/sync/records/callback_query.h"

#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::sync::records {

Result<std::string> decode_callback_query_component(std::string_view component) {
  std::string out;
  out.reserve(component.size());
  for (size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < component.size()) {
      // Both digits are known to exist here; "50%" and "5%4" fail the length test and are copied
      // as they stand.
      const int high = hex_digit_value(component[i + 1]);
      const int low = hex_digit_value(component[i + 2]);
      if (high < 0 || low < 0) return fail("invalid percent escape in callback query");
      // For %2F this is 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked only once all is decoded, since one character may span several escapes, as in %c3%A9.
  if (!is_valid_utf8(out)) return fail("callback query is not valid UTF-8");
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> read_callback_query_pairs(
    std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (true) {
    const size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    std::string decoded_name = BQ_TRY(decode_callback_query_component(name));
    std::string decoded_value = BQ_TRY(decode_callback_query_component(value));
    pairs.emplace_back(std::move(decoded_name), std::move(decoded_value));
    // Leaving only after a pair is stored gives an empty query one empty pair.
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

}  // namespace bq::sync::records
