/*
 * Builds errors from system codes and wraps them in new words, each wrapper holding the former
 * error as its shared cause. The system error number is copied outward at each wrap, so
 * is_no_space works on the outermost error without a walk down the chain.
 */
#include "core/utils/error.h"

#include <fmt/format.h>

#include <cstring>

namespace bq {

Error Error::from_errno(int err) {
  Error e(fmt::format("{} (os error {})", std::strerror(err), err));
  e.sys_errno = err;
  return e;
}

Error Error::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return from_errno(ec.value());
  }
  return Error(ec.message());
}

Error Error::with_field(std::string key, std::string value) && {
  fields.emplace_back(std::move(key), std::move(value));
  return std::move(*this);
}

Error Error::context(std::string msg) const& {
  Error e(std::move(msg));
  e.sys_errno = sys_errno;
  e.cause = std::make_shared<const Error>(*this);
  return e;
}

Error Error::context(std::string msg) && {
  Error e(std::move(msg));
  e.sys_errno = sys_errno;
  e.cause = std::make_shared<const Error>(std::move(*this));
  return e;
}

Error Error::with_code_prefix() const {
  // The system error number, fields, record and cause are not carried over either.
  return Error(code, fmt::format("{}: {}", code, display()));
}

std::string Error::display() const {
  if (message.empty() && cause) return cause->display();
  return message;
}

// A cause whose text is the very text before it (an error wrapped in its
// own words) is said once.
std::string Error::chain() const {
  std::string out = display();
  std::string last = out;
  // With no words of its own, this error has already shown its cause's text, so the walk starts
  // one cause further down.
  const Error* next = message.empty() && cause ? cause->cause.get() : cause.get();
  while (next) {
    if (!next->message.empty() && next->message != last) {
      out += ": ";
      out += next->message;
    }
    // Only neighbours are compared: "a", "b", "a" still reads "a: b: a".
    if (!next->message.empty()) last = next->message;
    next = next->cause.get();
  }
  return out;
}

}  // namespace bq
