/*
 * Turns S3 answers into bounded text or typed errors. `check_s3_response` passes a 2xx answer on
 * unread; for any other status it reads the body under a limit and builds an error record from
 * status, headers and body. The status sets the first kind of error, and the `Code` element of the
 * XML body may then refine it. A body that cannot be read or parsed costs that refinement, while
 * the error by status still goes out.
 */
#include "core/sync/providers/s3/s3_responses.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_rules.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::sync::providers::s3 {

namespace xml = formats::xml;

namespace {

constexpr size_t kMaxCodeBytes = 80;

bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

// An empty code passes, since `all_of` holds for an empty range; `s3_remote_error` drops blank
// codes later.
bool is_code(std::string_view code) {
  return code.size() <= kMaxCodeBytes && std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

std::optional<std::string> s3_header_text(const std::vector<net::HttpHeader>& headers,
                                          std::string_view name) {
  for (const net::HttpHeader& header : headers) {
    if (!ascii_iequals(header.name, name)) continue;
    // The first header of that name decides: when its value has an unprintable byte, a later
    // header with a good value is not tried.
    if (!is_header_text(header.value)) return std::nullopt;
    return header.value;
  }
  return std::nullopt;
}

Error s3_body_read_error(const net::HttpFailure& failure, std::string_view operation) {
  return domain::to_error(domain::file_backed::RemoteFailure{
      storage::http_transport_error("s3", operation, failure, true, std::nullopt)});
}

Result<std::string> read_s3_body_limited(net::HttpResponse& response, size_t limit,
                                         std::string_view operation) {
  // A body announced as too long is refused before any of it is read.
  const std::optional<uint64_t> announced = response.content_length();
  if (announced && *announced > limit) return fail("S3 response exceeds size limit");
  std::string body;
  // Reserving comes after the limit check, so an announced length can never ask for more memory
  // than the limit.
  if (announced) body.reserve(static_cast<size_t>(*announced));
  std::array<char, 65536> buffer{};
  while (true) {
    // Never more than limit + 1 bytes: enough to tell that the body is too long.
    const size_t want = std::min(buffer.size(), limit + 1 - body.size());
    // The body holds at most `limit` bytes here, so `want` is at least 1 and a read of 0 bytes can
    // only mean the end. With a limit of 65536 and a body of 65536 bytes, `want` is 1: no byte
    // means an exact fit, one byte means too long.
    auto got = response.read(std::span<char>(buffer.data(), want));
    if (!got) return fail(s3_body_read_error(got.error(), operation));
    if (*got == 0) return body;
    // Catches a body that announced no length, or sent more than it announced.
    if (!net::append_within_limit(body, std::string_view(buffer.data(), *got), limit)) {
      return fail("S3 response exceeds size limit");
    }
  }
}

// Walks the markup once and keeps the text of one `Code` element directly under the root. The
// result is given out at the end of the input, so damage after the code still discards it.
std::optional<std::string> parse_s3_error_code(std::string_view document) {
  xml::TokenizerLimits limits;
  limits.max_input_bytes = kS3ErrorBodyLimit;
  limits.max_depth = 64;
  xml::Tokenizer tokenizer(document, limits);
  std::optional<std::string> code;
  std::string text;
  bool seen_root = false;
  bool in_code = false;
  while (true) {
    const xml::Event& event = tokenizer.next();
    switch (event.kind) {
      case xml::EventKind::kError:
        return std::nullopt;
      case xml::EventKind::kEnd:
        // Input with no root, or with an element left open, ends here without a code even if one
        // was read.
        if (!seen_root || tokenizer.depth() != 0) return std::nullopt;
        if (code && !is_code(*code)) return std::nullopt;
        return code;
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag: {
        const size_t depth = tokenizer.depth();
        // A start tag already counts in the depth and an empty tag does not: in `<Error><Code>`
        // the child is met at depth 2, in `<Error><Code/>` at depth 1.
        const bool is_child = event.kind == xml::EventKind::kStartTag ? depth == 2 : depth == 1;
        if (event.kind == xml::EventKind::kStartTag && depth == 1) {
          if (seen_root) return std::nullopt;
          seen_root = true;
        } else if (event.kind == xml::EventKind::kEmptyTag && depth == 0) {
          if (seen_root) return std::nullopt;
          seen_root = true;
        } else if (is_child && xml::local_part(event.name) == "Code") {
          if (code) return std::nullopt;  // a field given twice
          // An empty value marks the element as seen, so a second one is refused even when the
          // first was `<Code/>`.
          code.emplace();
          in_code = event.kind == xml::EventKind::kStartTag;
          text.clear();
        }
        break;
      }
      case xml::EventKind::kEndTag:
        // The depth here is the one after closing, so 1 means `Code` itself ended; an element
        // nested inside it closes at depth 2 and does not end the code.
        if (in_code && tokenizer.depth() == 1) {
          in_code = false;
          code = text;
        }
        break;
      case xml::EventKind::kText:
      case xml::EventKind::kCData:
        if (in_code && tokenizer.depth() == 2) {
          if (event.kind == xml::EventKind::kCData) {
            // CDATA is literal, so "&amp;" in it stays as written, while ordinary text is
            // unescaped.
            text.append(event.content);
          } else {
            std::optional<std::string> plain = xml::unescape_strict(event.content);
            if (!plain) return std::nullopt;
            text += *plain;
          }
        } else if (tokenizer.depth() == 0 && !is_blank(event.content)) {
          return std::nullopt;  // text outside the root element
        }
        break;
      case xml::EventKind::kReference:
        if (in_code && tokenizer.depth() == 2) {
          // The event carries the bare name, so the reference is put together again before
          // decoding: "#68" becomes "&#68;" and then "D".
          std::optional<std::string> plain =
              xml::unescape_strict(std::string("&").append(event.name).append(";"));
          if (!plain) return std::nullopt;
          text += *plain;
        }
        break;
      default:
        break;
    }
  }
}

domain::CloudRemoteError s3_remote_error(uint16_t status,
                                         const std::vector<net::HttpHeader>& headers,
                                         const std::optional<std::string>& body,
                                         std::string_view operation, int64_t now_unix) {
  const std::optional<std::string> request_id = s3_header_text(headers, "x-amz-request-id");
  std::optional<uint64_t> retry_after;
  if (const auto text = s3_header_text(headers, "retry-after")) {
    if (const auto delay = storage::parse_http_date(*text, now_unix)) {
      // A negative clock value cannot be turned into an unsigned time, so the delay is kept alone.
      if (now_unix < 0) {
        retry_after = *delay;
      } else {
        const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        const uint64_t now = static_cast<uint64_t>(now_unix);
        // Compares against the room left instead of adding first, so the sum cannot wrap. A delay
        // of 5 at 1800000000 gives 1800000005; one too large gives the signed 64-bit maximum.
        retry_after = *delay > limit - now ? limit : now + *delay;
      }
    }
  }
  domain::CloudRemoteError error =
      storage::remote_error_from_http_status("s3", status, operation, retry_after, request_id);
  std::optional<std::string> code;
  if (body) code = parse_s3_error_code(*body);
  // A blank code is not passed on, which keeps the kind and provider code that came from the
  // status.
  if (code && !is_blank(*code)) storage::refine_remote_error_code(error, operation, code);
  return error;
}

Result<std::unique_ptr<net::HttpResponse>> check_s3_response(
    std::unique_ptr<net::HttpResponse> response, std::string_view operation) {
  const uint16_t status = response->status();
  if (status >= 200 && status <= 299) return response;
  std::optional<std::string> body;
  // A failed or oversized read is dropped on purpose of the status error: `body` stays empty and
  // the caller learns the HTTP status, not the read failure.
  if (auto read = read_s3_body_limited(*response, kS3ErrorBodyLimit, operation)) {
    body = std::move(*read);
  }
  const domain::CloudRemoteError error = s3_remote_error(
      status, response->headers(), body, operation, static_cast<int64_t>(unix_now_secs()));
  return fail(domain::to_error(domain::file_backed::RemoteFailure{error}));
}

}  // namespace bq::sync::providers::s3
