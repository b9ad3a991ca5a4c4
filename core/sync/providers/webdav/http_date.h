// Reading of RFC 2822 date-times, the form of HTTP dates and of WebDAV's
// getlastmodified property.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bq::sync::providers::webdav {

// Unix seconds of a date-time such as "Tue, 15 Nov 1994 08:12:31 GMT" or
// "15 Nov 1994 09:12 +0100": optional day name (which must match the date),
// day, month name, year (two- and three-digit years as RFC 2822 reads
// them), hours and minutes with optional seconds, and a zone (a numeric
// offset, UT, GMT, Z or a North American zone name). Surrounding white
// space and comments in parentheses are allowed; anything else gives none.
std::optional<int64_t> parse_rfc2822_date(std::string_view text);

}  // namespace bq::sync::providers::webdav
