/*
 * Builds the query for an S3 ListObjectsV2 request and turns the XML answer into paths and
 * metadata. s3_list_page_from_document drives the reading: the document is parsed into raw strings
 * and sizes, then keys are checked against the requested and configured prefixes and times are
 * converted. One bad entry fails the whole page. s3_level_from_keys works on a page already
 * converted and derives one folder level from it. No state is kept between calls; the continuation
 * token travels through arguments and results.
 */
#include "core/sync/providers/s3/s3_listing.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <set>

#include "core/domain/storage_paths.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/civil_date.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::sync::providers::s3 {

namespace xml = formats::xml;

namespace {

std::string_view trim_xml_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A field that may be given once.
struct Single {
  std::optional<std::string> value;
  // A second value is an error and does not replace the first, so an object with two `Key`
  // elements is refused.
  Status set(std::string_view name, std::string text) {
    if (value) return fail(fmt::format("duplicate field `{}`", name));
    value = std::move(text);
    return {};
  }
};

struct PendingObject {
  Single key, size, etag, last_modified;
};

// Key and Size must be present, while a missing ETag or LastModified becomes an empty string here.
// s3_list_page_from_document refuses those empty strings, but only after it has skipped keys
// ending in a slash, so a folder marker may lack them.
Result<S3ListedObject> finish_object(PendingObject& pending) {
  if (!pending.key.value) return fail("missing field `Key`");
  if (!pending.size.value) return fail("missing field `Size`");
  S3ListedObject object;
  object.key = std::move(*pending.key.value);
  const std::optional<int64_t> size = parse_s3_integer(trim_xml_space(*pending.size.value));
  if (!size) return fail(fmt::format("invalid Size: {}", *pending.size.value));
  object.size = *size;
  object.etag = pending.etag.value.value_or("");
  object.last_modified = pending.last_modified.value.value_or("");
  return object;
}

}  // namespace

// std::from_chars takes a minus but no plus, so one leading plus is dropped first. Parsing must
// reach the end of the text: `12a` stops at `a` and gives nothing, as do an empty text and a
// number beyond int64_t. Negative numbers are returned, so callers must refuse them where they
// make no sense.
std::optional<int64_t> parse_s3_integer(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<S3ListDocument> parse_s3_list_document(std::string_view document) {
  xml::TokenizerLimits limits;
  limits.max_input_bytes = kS3ListingBodyLimit;
  limits.max_depth = 32;
  xml::Tokenizer tokenizer(document, limits);

  S3ListDocument out;
  Single is_truncated, next_token;
  std::optional<PendingObject> object;
  std::optional<Single> prefix;
  // The name of the last element directly under the root, to tell a run of
  // repeated elements from a second run further on.
  std::string last_child;
  bool seen_root = false;
  // The leaf whose text is being collected, and where it goes.
  Single* target = nullptr;
  std::string_view target_name;
  size_t target_depth = 0;
  std::string text;

  // Runs for start tags and empty tags. Depth 1 is the root, depth 2 its children, and depth 3 the
  // fields of the one pending object or prefix. Unknown names are ignored.
  const auto open = [&](std::string_view name, size_t depth, bool empty) -> Status {
    // `depth` counts the element itself.
    if (depth == 1) {
      if (seen_root) return fail("more than one root element");
      seen_root = true;
      return {};
    }
    Single* leaf = nullptr;
    if (depth == 2) {
      const bool repeated = name == "Contents" || name == "CommonPrefixes";
      // Repeated Contents or CommonPrefixes must stand next to each other. In the order Contents,
      // CommonPrefixes, Contents, the third finds last_child different and the list already
      // filled, and fails as a duplicate.
      if (repeated && last_child != name &&
          ((name == "Contents" && !out.contents.empty()) ||
           (name == "CommonPrefixes" && !out.common_prefixes.empty()))) {
        return fail(fmt::format("duplicate field `{}`", name));
      }
      last_child = std::string(name);
      if (name == "Contents") object.emplace();
      if (name == "CommonPrefixes") prefix.emplace();
      if (name == "IsTruncated") leaf = &is_truncated;
      if (name == "NextContinuationToken") leaf = &next_token;
    } else if (depth == 3 && object) {
      if (name == "Key") leaf = &object->key;
      if (name == "Size") leaf = &object->size;
      if (name == "ETag") leaf = &object->etag;
      if (name == "LastModified") leaf = &object->last_modified;
    } else if (depth == 3 && prefix && name == "Prefix") {
      leaf = &*prefix;
    }
    if (leaf) {
      if (empty) return leaf->set(name, "");
      target = leaf;
      target_name = name;
      target_depth = depth;
      text.clear();
    }
    return {};
  };

  // `depth_after` is the depth once the element is gone. Closing Key at depth 3 gives 2, which
  // matches target_depth and stores the text; closing Contents then gives 1 and finishes the
  // object.
  const auto close = [&](size_t depth_after) -> Status {
    if (target && depth_after + 1 == target_depth) {
      BQ_CHECK(target->set(target_name, std::move(text)));
      target = nullptr;
      text.clear();
    }
    if (depth_after == 1 && object) {
      out.contents.push_back(BQ_TRY(finish_object(*object)));
      object.reset();
    }
    if (depth_after == 1 && prefix) {
      if (!prefix->value) return fail("missing field `Prefix`");
      out.common_prefixes.push_back(std::move(*prefix->value));
      prefix.reset();
    }
    return {};
  };

  while (true) {
    const xml::Event& event = tokenizer.next();
    switch (event.kind) {
      case xml::EventKind::kError:
        return fail(event.error);
      case xml::EventKind::kEnd: {
        if (!seen_root) return fail("no root element");
        // Elements still open at the end mean the document stops too early, which must not pass as
        // a short listing.
        if (tokenizer.depth() != 0) return fail("unexpected end of document");
        if (!is_truncated.value) return fail("missing field `IsTruncated`");
        const std::string_view flag = trim_xml_space(*is_truncated.value);
        if (flag == "true" || flag == "1") {
          out.is_truncated = true;
        } else if (flag == "false" || flag == "0") {
          out.is_truncated = false;
        } else {
          return fail(fmt::format("invalid IsTruncated: {}", *is_truncated.value));
        }
        out.next_continuation_token = std::move(next_token.value);
        return out;
      }
      case xml::EventKind::kStartTag:
        BQ_CHECK(open(xml::local_part(event.name), tokenizer.depth(), false));
        break;
      case xml::EventKind::kEmptyTag:
        // An empty tag does not raise the tokenizer's depth and has no end tag, so one is added to
        // the depth, and close is called here for children of the root. An empty Contents thus
        // fails with a missing Key instead of vanishing.
        BQ_CHECK(open(xml::local_part(event.name), tokenizer.depth() + 1, true));
        if (tokenizer.depth() == 1) BQ_CHECK(close(1));
        break;
      case xml::EventKind::kEndTag:
        BQ_CHECK(close(tokenizer.depth()));
        break;
      case xml::EventKind::kText:
        // Text can arrive in several events, split by references or CDATA, so it is appended until
        // the leaf closes. Text of elements nested inside the leaf lies deeper and is left out.
        if (target && tokenizer.depth() == target_depth) {
          std::optional<std::string> plain = xml::unescape_strict(event.content);
          if (!plain) return fail("invalid character data");
          text += *plain;
        } else if (tokenizer.depth() == 0 && !trim_xml_space(event.content).empty()) {
          return fail("text outside the root element");
        }
        break;
      case xml::EventKind::kCData:
        if (target && tokenizer.depth() == target_depth) text.append(event.content);
        break;
      case xml::EventKind::kReference:
        if (target && tokenizer.depth() == target_depth) {
          std::optional<std::string> plain =
              xml::unescape_strict(std::string("&").append(event.name).append(";"));
          if (!plain) return fail(fmt::format("unsupported XML reference: {}", event.name));
          text += *plain;
        }
        break;
      default:
        break;
    }
  }
}

// Expects fixed positions for date and time, then an optional fraction, which is dropped, and a
// required zone. For `2026-01-01T02:00:00.5+02:00` the local reading is 1767232800, and
// subtracting the offset of 7200 gives 1767225600.
Result<int64_t> parse_rfc3339_seconds(std::string_view text) {
  const auto bad = [&] { return fail(fmt::format("invalid RFC 3339 date-time: {}", text)); };
  const auto digits = [&](size_t at, size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto at = [&](size_t i, std::string_view allowed) {
    return i < text.size() && allowed.find(text[i]) != std::string_view::npos;
  };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(4, "-") || !at(7, "-") ||
      !at(10, "Tt") || !at(13, ":") || !at(16, ":")) {
    return bad();
  }
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // The month must be tested before it is used as an index into kMonthDays. The table allows 29
  // days in February, and the leap test takes the 29th away in years such as 1900, while 2000
  // keeps it.
  if (*month < 1 || *month > 12 || *day < 1 || *day > kMonthDays[*month - 1] ||
      (*month == 2 && *day == 29 && !leap) || *hour > 23 || *minute > 59 || *second > 60) {
    return bad();
  }
  size_t i = 19;
  if (at(i, ".")) {
    ++i;
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return bad();
  }
  int64_t offset = 0;
  if (at(i, "Zz")) {
    ++i;
  } else if (at(i, "+-")) {
    const int sign = text[i] == '-' ? -1 : 1;
    const auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
    if (!oh || !om || !at(i + 3, ":") || *oh > 23 || *om > 59) return bad();
    offset = sign * (*oh * 3600 + *om * 60);
    i += 6;
  } else {
    return bad();
  }
  if (i != text.size()) return bad();
  // A leap second reads as the second before the next minute starts.
  const int64_t seconds =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
      *hour * 3600 + *minute * 60 + std::min(*second, 59);
  return seconds - offset;
}

// With the configured prefix `team`, the key `team/Brindlequay/v3/a` becomes `Brindlequay/v3/a`,
// which cloud_path_under_root then judges. The slash added to the prefix matters: without it
// `team2/x` would pass as part of `team`.
Result<std::string> s3_relative_path(std::string_view list_prefix,
                                     const domain::S3ConnectionConfig& config,
                                     std::string_view key) {
  if (!key.starts_with(list_prefix)) return fail("S3 listing escaped requested prefix");
  std::string_view rest = key;
  if (!config.prefix.empty()) {
    const std::string configured = config.prefix + "/";
    if (!rest.starts_with(configured)) return fail("S3 listing escaped configured prefix");
    rest.remove_prefix(configured.size());
  }
  return records::cloud_path_under_root(rest, records::kCloudRoot);
}

std::string s3_list_query(std::string_view list_prefix,
                          const std::optional<std::string>& continuation_token, bool delimited) {
  std::string query = fmt::format("list-type=2&prefix={}{}&max-keys={}",
                                  domain::percent_encode_unreserved(list_prefix),
                                  delimited ? "&delimiter=%2F" : "", kS3ListPageKeys);
  // A token is opaque and may hold characters such as `+` or `=`, which could change meaning in a
  // query if sent raw.
  if (continuation_token) {
    query += "&continuation-token=";
    query += domain::percent_encode_unreserved(*continuation_token);
  }
  return query;
}

Result<S3ListPage> s3_list_page_from_document(std::string_view document,
                                              std::string_view list_prefix,
                                              const domain::S3ConnectionConfig& config,
                                              const std::optional<std::string>& request_token) {
  auto parsed = parse_s3_list_document(document);
  if (!parsed) return fail(std::move(parsed).error().context("Invalid S3 listing"));
  S3ListPage page;
  for (const S3ListedObject& object : parsed->contents) {
    if (object.key.ends_with('/')) continue;  // a folder marker
    if (object.size < 0 || object.etag.empty()) return fail("Invalid S3 object metadata");
    records::CloudFileBackedObjectMetadata metadata;
    metadata.path = BQ_TRY(s3_relative_path(list_prefix, config, object.key));
    metadata.updated_at = BQ_TRY(parse_rfc3339_seconds(object.last_modified));
    metadata.etag = object.etag;
    metadata.size_bytes = object.size;
    page.objects.push_back(std::move(metadata));
  }
  for (const std::string& prefix : parsed->common_prefixes) {
    page.prefixes.push_back(BQ_TRY(s3_relative_path(list_prefix, config, prefix)));
  }
  // A truncated page needs a token that differs from the one just sent, since the same token would
  // fetch the same page again and a loop over pages would not end. If the page is not truncated, a
  // token in the document is ignored.
  if (parsed->is_truncated) {
    if (!parsed->next_continuation_token || parsed->next_continuation_token->empty()) {
      return fail("Truncated S3 listing missing continuation token");
    }
    if (request_token && *parsed->next_continuation_token == *request_token) {
      return fail("S3 listing repeated continuation token");
    }
    page.next_continuation_token = std::move(parsed->next_continuation_token);
  }
  return page;
}

// Builds one level as a delimited listing would. For the folder `Brindlequay/books`, the key
// `Brindlequay/books/a` is an object of that level, while `Brindlequay/books/x/1` and
// `Brindlequay/books/x/2` both yield the prefix `Brindlequay/books/x`, which the set keeps once.
// The continuation token is not copied, so the keys passed in need to cover all pages already.
S3ListPage s3_level_from_keys(std::string_view folder, S3ListPage all_keys) {
  const std::string below = std::string(folder) + "/";
  S3ListPage level;
  std::set<std::string> folders;
  for (records::CloudFileBackedObjectMetadata& object : all_keys.objects) {
    if (!object.path.starts_with(below)) continue;
    const size_t slash = object.path.find('/', below.size());
    if (slash == std::string::npos) {
      level.objects.push_back(std::move(object));
    } else {
      folders.insert(object.path.substr(0, slash));
    }
  }
  level.prefixes.assign(folders.begin(), folders.end());
  return level;
}

}  // namespace bq::sync::providers::s3
