// The shared error value: a display text, an optional snake_case code (with
// the phase and entry of the records that have them), an optional system
// error number, an optional typed record of what failed and an optional
// cause.
#pragma once

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace bq {

// A typed record carried by an error (core/utils/error_record.h).
struct ErrorRecord;

struct Error {
  // The words this error adds. Empty for a wrapper that adds no words: such an
  // error shows its cause's text alone.
  std::string message;
  // A snake_case code where the error record has one ("limit_exceeded").
  std::string code;
  // The stage that failed, where the error record names one ("index").
  std::string phase;
  // The archive entry the error is about, where the record names one.
  std::optional<std::string> entry_name;
  // The operating-system error number when this is (or wraps) a system error.
  int sys_errno = 0;
  // A library's own result code (the extended SQLite result code of a
  // database error).
  int native_code = 0;
  // The failure as a typed value, for callers that look for one anywhere in
  // the chain of causes (find_error_record).
  std::shared_ptr<const ErrorRecord> record;
  // Values the interface's sentence for `code` names ({"min", "5"}), in
  // the order they were added.
  std::vector<std::pair<std::string, std::string>> fields;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string code_text, std::string msg)
      : message(std::move(msg)), code(std::move(code_text)) {}

  // A system error in its display form: "No such file or directory (os error 2)".
  static Error from_errno(int err);
  static Error from_error_code(const std::error_code& ec);

  // This error with `key` set to `value` among its fields.
  Error with_field(std::string key, std::string value) &&;

  // A new error with `msg` as its words and this error as its cause.
  Error context(std::string msg) const&;
  Error context(std::string msg) &&;

  // The same code with the text "code: message", which is how the errors of
  // the archive and MOBI readers read once they leave their layer; the phase
  // and the entry stay behind.
  Error with_code_prefix() const;

  // What commands reply and logs print.
  std::string display() const;
  // The display text followed by every cause: "open file x: No such file ...".
  std::string chain() const;

  bool operator==(const Error& other) const {
    return display() == other.display() && code == other.code && phase == other.phase &&
           entry_name == other.entry_name;
  }
};

// Whether `e` itself (not its causes) is a write that found no room: the
// disk full, or the user's quota on it used up.
inline bool is_no_space(const Error& e) { return e.sys_errno == ENOSPC || e.sys_errno == EDQUOT; }

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// Propagates the error of a Result-returning expression, otherwise yields its value.
#define BQ_TRY(expr)                                                           \
  ({                                                                           \
    auto&& bq_try_result_ = (expr);                                            \
    if (!bq_try_result_) return ::bq::fail(std::move(bq_try_result_).error()); \
    std::move(bq_try_result_).value();                                         \
  })

// Like BQ_TRY for expressions of type Status.
#define BQ_CHECK(expr)                                                             \
  do {                                                                             \
    auto&& bq_check_result_ = (expr);                                              \
    if (!bq_check_result_) return ::bq::fail(std::move(bq_check_result_).error()); \
  } while (0)

}  // namespace bq
