// Reading records from an already parsed nlohmann value: the same operations
// as the text tokenizer, with failure messages that carry no position.
#include <fmt/format.h>

#include <vector>

#include "core/json/source.h"

namespace bq::json {
namespace {

// Walks a parsed tree with the calls a text reader would get. cur_ is the value to be read next,
// and stack_ holds one frame for each open array or object with the position of its next child.
// next_element and next_key point cur_ at a child and advance the frame at once, so reading a
// value moves nothing. When a nested container ends, cur_ keeps its old target until the parent's
// next call sets it.
class ValueSource final : public Source {
 public:
  // Keeps a pointer to the tree, and later iterators into it, so the tree must outlive this object
  // and stay unchanged meanwhile.
  explicit ValueSource(const nlohmann::json& root) : cur_(&root) {}

  bool peek(Kind& kind) override {
    switch (cur_->type()) {
      case nlohmann::json::value_t::boolean:
        kind = Kind::Bool;
        return true;
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned:
      case nlohmann::json::value_t::number_float:
        kind = Kind::Number;
        return true;
      case nlohmann::json::value_t::string:
        kind = Kind::String;
        return true;
      case nlohmann::json::value_t::array:
        kind = Kind::Array;
        return true;
      case nlohmann::json::value_t::object:
        kind = Kind::Object;
        return true;
      case nlohmann::json::value_t::binary:
        fail("invalid type: byte array, expected a JSON value");
        return false;
      default:
        kind = Kind::Null;
        return true;
    }
  }

  // Expects a value that peek did not report as an array or object, since types without a case
  // come out as null. Signed and unsigned integers stay apart so that values above INT64_MAX keep
  // their number.
  bool scalar(Scalar& out) override {
    switch (cur_->type()) {
      case nlohmann::json::value_t::boolean:
        out.type = Scalar::Type::Bool;
        out.boolean = cur_->get<bool>();
        return true;
      case nlohmann::json::value_t::number_integer:
        out.type = Scalar::Type::Int;
        out.int_value = cur_->get<int64_t>();
        return true;
      case nlohmann::json::value_t::number_unsigned:
        out.type = Scalar::Type::Uint;
        out.uint_value = cur_->get<uint64_t>();
        return true;
      case nlohmann::json::value_t::number_float:
        out.type = Scalar::Type::Float;
        out.float_value = cur_->get<double>();
        return true;
      case nlohmann::json::value_t::string:
        out.type = Scalar::Type::String;
        out.text = cur_->get_ref<const std::string&>();
        return true;
      default:
        out.type = Scalar::Type::Null;
        return true;
    }
  }

  bool begin_array() override { return push(); }

  // For [10, 20] the index goes 0, 1, 2: two calls deliver an element, and the third sets more to
  // false and leaves cur_ alone. Running out is not a failure, so the result is true either way.
  bool next_element(bool& more) override {
    Frame& f = stack_.back();
    more = f.index < f.node->size();
    if (more) cur_ = &(*f.node)[f.index++];
    return true;
  }

  bool end_array() override {
    // Copied, because pop_back would leave a reference dangling while the length is still needed.
    const Frame f = stack_.back();
    stack_.pop_back();
    // A reader that stops before the end is an error naming the full length: taking two of three
    // elements gives "invalid length 3".
    if (f.index < f.node->size()) {
      fail(fmt::format("invalid length {}, expected fewer elements in array", f.node->size()));
      return false;
    }
    return true;
  }

  bool begin_object() override {
    if (!push()) return false;
    // push leaves the iterator empty, so it must be set before next_key compares it with end().
    stack_.back().it = stack_.back().node->begin();
    return true;
  }

  bool next_key(std::string& key, bool& more) override {
    Frame& f = stack_.back();
    more = f.it != f.node->end();
    if (more) {
      key = f.it.key();
      cur_ = &f.it.value();
      ++f.it;
    }
    return true;
  }

  bool value_begin() override { return true; }

  bool end_object() override {
    stack_.pop_back();
    return true;
  }

  // next_key and next_element have already stepped past the value, so leaving it unread is enough.
  bool skip_value() override { return true; }

  bool read_json(nlohmann::json& out) override {
    // The number of open frames is the depth at which the copied value sits, so its own nesting is
    // added to that.
    if (!check_depth(*cur_, static_cast<int>(stack_.size()))) return false;
    out = *cur_;
    return true;
  }

  bool read_json(nlohmann::ordered_json& out) override {
    if (!check_depth(*cur_, static_cast<int>(stack_.size()))) return false;
    out = convert(*cur_);
    return true;
  }

  // Accepts two shapes: the string "a" is a tag without content, and {"a":5} is the tag "a" with
  // cur_ moved on to 5. An object with no member or several is refused, as the tag would be
  // unclear.
  bool enum_begin(std::string& tag, bool& has_content) override {
    if (cur_->is_string()) {
      tag = cur_->get_ref<const std::string&>();
      has_content = false;
      return true;
    }
    if (cur_->is_object()) {
      if (cur_->size() != 1) {
        fail("invalid value: map, expected map with a single key");
        return false;
      }
      // The tag must be taken first, because the next line makes cur_ point at the content. No
      // frame is pushed for the object, so enum_end has nothing to pop.
      tag = cur_->begin().key();
      cur_ = &cur_->begin().value();
      has_content = true;
      return true;
    }
    return invalid_type("string or map");
  }

  bool enum_end(bool) override { return true; }

 protected:
  std::string position_text(bool) const override { return {}; }

 private:
  struct Frame {
    const nlohmann::json* node;
    size_t index = 0;
    nlohmann::json::const_iterator it;
  };

  bool push() {
    // Leaves at most kDepthLimit - 1 containers open: with a limit of 128, the 127th is pushed and
    // the 128th fails.
    if (stack_.size() + 1 >= static_cast<size_t>(kDepthLimit)) {
      fail("recursion limit exceeded");
      return false;
    }
    stack_.push_back(Frame{cur_, 0, {}});
    return true;
  }

  // Values copied whole must stay within the nesting limit too.
  bool check_depth(const nlohmann::json& v, int depth) {
    if (!v.is_structured()) return true;
    // depth counts the containers around v, so this is the same bound as in push; scalars returned
    // earlier and add no level.
    if (depth + 1 >= kDepthLimit) {
      fail("recursion limit exceeded");
      return false;
    }
    for (const auto& child : v) {
      if (!check_depth(child, depth + 1)) return false;
    }
    return true;
  }

  // Recurses without a bound of its own and relies on check_depth having accepted the value first.
  // Members are added in the iteration order of the source object.
  static nlohmann::ordered_json convert(const nlohmann::json& v) {
    if (v.is_object()) {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = convert(it.value());
      return out;
    }
    if (v.is_array()) {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& e : v) out.push_back(convert(e));
      return out;
    }
    switch (v.type()) {
      case nlohmann::json::value_t::boolean:
        return v.get<bool>();
      case nlohmann::json::value_t::number_integer:
        return v.get<int64_t>();
      case nlohmann::json::value_t::number_unsigned:
        return v.get<uint64_t>();
      case nlohmann::json::value_t::number_float:
        return v.get<double>();
      case nlohmann::json::value_t::string:
        return v.get_ref<const std::string&>();
      default:
        return nullptr;
    }
  }

  const nlohmann::json* cur_;
  std::vector<Frame> stack_;
};

}  // namespace

std::unique_ptr<Source> value_source(const nlohmann::json& value) {
  return std::make_unique<ValueSource>(value);
}

}  // namespace bq::json
