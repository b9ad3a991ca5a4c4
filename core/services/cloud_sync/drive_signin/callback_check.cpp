#include "core/services/cloud_sync/drive_signin/callback_check.h"

#include <fmt/format.h>

#include "core/utils/files.h"
#include "core/utils/hex.h"

namespace bq::cloud_sync::drive_signin {

namespace {

// A pending file is a few hundred bytes; anything far larger is not ours.
constexpr uint64_t kPendingFileLimit = 64 * 1024;

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                               std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

Result<PendingAuthState> read_pending_auth(const std::filesystem::path& path) {
  auto bytes = read_file_bounded(path, kPendingFileLimit);
  if (!bytes) {
    if (bytes.error().kind == FileReadError::Kind::kTooLarge) {
      return fail(fmt::format("{} is too large", display_path(path)));
    }
    if (bytes.error().kind == FileReadError::Kind::kNotRegular) {
      return fail(fmt::format("{} is not a regular file", display_path(path)));
    }
    return fail(Error::from_errno(bytes.error().sys_errno));
  }
  const std::string text(bytes->begin(), bytes->end());
  return json::read_text<PendingAuthState>(text);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), std::string());
      } else {
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::string_view callback_query(std::string_view callback_url) {
  std::string_view query = callback_url;
  if (const size_t q = query.find('?'); q != std::string_view::npos) query = query.substr(q + 1);
  if (const size_t h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  return query;
}

std::optional<std::string> loopback_origin(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  constexpr std::string_view kHost = "localhost:";
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find('/'));
  if (!authority.starts_with(kHost)) return std::nullopt;
  const std::string_view port = authority.substr(kHost.size());
  if (port.empty() || port.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return std::string(kScheme) + std::string(authority);
}

Result<CheckedCallback> check_drive_callback(const DriveSignInNames& names,
                                             const std::filesystem::path& pending_path,
                                             std::string_view callback_url, int64_t now) {
  const auto pairs = parse_form_pairs(callback_query(callback_url));
  if (const std::string* error = first_value(pairs, "error")) {
    const std::string* description = first_value(pairs, "error_description");
    return fail(fmt::format("{} auth failed: {} {}", names.display_name, *error,
                            description ? *description : std::string()));
  }
  const std::string* code = first_value(pairs, "code");
  if (!code) return fail(fmt::format("{} callback is missing code", names.callback_name));
  const std::string* state = first_value(pairs, "state");
  if (!state) return fail(fmt::format("{} callback is missing state", names.callback_name));

  const PendingAuthState pending = BQ_TRY(read_pending_auth(pending_path));
  if (pending.state != *state) {
    return fail(fmt::format("{} auth state mismatch", names.display_name));
  }
  if (now < 0) return fail("system clock is before the Unix epoch");
  // A created_at in the future never expires; the age is taken unsigned so
  // that a far-past created_at cannot overflow.
  const bool expired = pending.created_at<
      now&& static_cast<uint64_t>(now) -
      static_cast<uint64_t>(pending.created_at)> static_cast<uint64_t>(kPendingAuthLifetimeSeconds);
  if (expired) {
    return fail(fmt::format("{} auth session expired; start sign-in again", names.display_name));
  }
  const auto origin = loopback_origin(callback_url);
  if (!origin || *origin != pending.redirect_uri) {
    return fail(fmt::format("{} auth redirect mismatch", names.display_name));
  }
  return CheckedCallback{*code, pending.redirect_uri};
}

}  // namespace bq::cloud_sync::drive_signin
