// The token stream that record readers pull from: either JSON text (with line
// and column tracking) or an already parsed nlohmann value. Readers call these
// operations; the first failure is kept in the source and ends the read.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace bq::json {

// Nesting depth at which the readers give up with "recursion limit exceeded".
inline constexpr int kDepthLimit = 128;

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A scalar value as found in the input.
struct Scalar {
  enum class Type : uint8_t { Null, Bool, Int, Uint, Float, String };
  Type type = Type::Null;
  bool boolean = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  std::string text;
};

// The found-value words of a failure message: "integer `5`", "string \"x\"".
std::string describe(const Scalar& value);

class Source {
 public:
  virtual ~Source() = default;

  // Each operation returns false after recording a failure.
  virtual bool peek(Kind& kind) = 0;
  // Consumes the next value, which must be a scalar (peek said so).
  virtual bool scalar(Scalar& out) = 0;
  virtual bool begin_array() = 0;
  // Sets `more` to false at the end of the array (the end is left in place).
  virtual bool next_element(bool& more) = 0;
  // Closes an array whose reader is done; rejects elements left over.
  virtual bool end_array() = 0;
  virtual bool begin_object() = 0;
  virtual bool next_key(std::string& key, bool& more) = 0;
  // Consumes the separator between a key and its value.
  virtual bool value_begin() = 0;
  virtual bool end_object() = 0;
  virtual bool skip_value() = 0;
  virtual bool read_json(nlohmann::json& out) = 0;
  virtual bool read_json(nlohmann::ordered_json& out) = 0;
  // An externally tagged choice: a bare tag text, or an object of one key
  // whose value holds the variant's content (`has_content`).
  virtual bool enum_begin(std::string& tag, bool& has_content) = 0;
  virtual bool enum_end(bool has_content) = 0;

  // Records a failure positioned where the enclosing value ends.
  void fail(std::string message);
  // Records a failure positioned after the last consumed byte.
  void fail_here(std::string message);
  // Records a failure positioned at the next unread byte.
  void fail_at_next(std::string message);
  // "invalid type: {found}, expected {expected}" for the next value.
  bool invalid_type(std::string_view expected);
  // Finishes an array or object after its reader; on failure, positions a
  // pending failure where the value ends.
  bool finish_array(bool ok);
  bool finish_object(bool ok);
  // Gives a pending failure its position.
  void locate();

  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }

 protected:
  // " at line {} column {}" for text; empty for parsed values.
  virtual std::string position_text(bool at_next) const = 0;

 private:
  std::string message_;
  bool failed_ = false;
  bool positioned_ = false;
};

std::unique_ptr<Source> text_source(std::string_view text);
std::unique_ptr<Source> value_source(const nlohmann::json& value);
// After the top-level value of a text: only white space may follow.
bool finish_text(Source& source);

// Reads the members of the object that comes next: `read_value(key)` reads
// each member's value and returns false after recording a failure.
template <class F>
bool read_members(Source& s, F&& read_value) {
  if (!s.begin_object()) return false;
  bool ok = true;
  std::string key;
  for (;;) {
    bool more;
    if (!s.next_key(key, more)) {
      ok = false;
      break;
    }
    if (!more) break;
    if (!s.value_begin() || !read_value(key)) {
      ok = false;
      break;
    }
  }
  return s.finish_object(ok);
}

}  // namespace bq::json
