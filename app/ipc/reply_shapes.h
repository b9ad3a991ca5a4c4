// The shapes of command replies, written in the small part of TypeScript's
// type syntax that JSON values need: string, number, boolean, null, unknown,
// never (a command that always fails), ArrayBuffer (a reply of raw bytes),
// 'literal', T[], Array<T>, [T, U] (a tuple), Record<string, T>, { name: T; name?: T }, a
// named record (generic records take one argument: Page<BookRow>), unions
// (|) and intersections (&). A `// comment` before a field or a record is
// kept as its documentation.
//
// One description serves two readers: the generator writes the front end's
// reply types from it, and the command tests check every reply a handler
// gives against it, so neither side can drift from the other.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bq::app {

struct ShapeField;

struct ShapeType {
  enum class Kind {
    kString,
    kNumber,
    kBoolean,
    kNull,
    kUnknown,
    kNever,
    kBytes,
    kLiteral,       // text: the string it must equal
    kArray,         // items[0]: the element
    kTuple,         // items: the elements, in order
    kMap,           // items[0]: every value (Record<string, T>)
    kRef,           // text: a record's name; items: its argument, if any
    kObject,        // fields, and items[0] for an index signature
    kUnion,         // items
    kIntersection,  // items
  };
  Kind kind = Kind::kUnknown;
  std::string text;
  std::vector<ShapeType> items;
  std::vector<ShapeField> fields;
  bool has_index = false;  // kObject: `[key: string]: items[0]` admits other keys
};

struct ShapeField {
  std::string name;
  bool optional = false;
  ShapeType type;
  std::string doc;
};

// A named record: "BookRow", or "Page<T>" for a record of one argument.
struct ReplyRecord {
  std::string_view name;
  std::string_view shape;
  std::string_view doc = {};
};

// A type text parsed; throws std::invalid_argument naming the fault.
ShapeType parse_shape(std::string_view text);

// The comment lines a type text starts with, joined by line breaks.
std::string shape_doc(std::string_view text);

// Documentation written back as `// ` lines at `indent`; none for none.
std::string doc_comment(const std::string& doc, int indent);

// The records parsed and looked up by name; throws std::invalid_argument for
// a shape that does not parse, a name given twice or a reference to a
// record that does not exist.
class ReplyShapes {
 public:
  explicit ReplyShapes(std::span<const ReplyRecord> records);

  struct Record {
    std::string name;
    std::optional<std::string> param;  // "T" of Page<T>
    ShapeType type;
    std::string doc;
  };
  const std::vector<Record>& records() const { return records_; }
  const Record* find(std::string_view name) const;

  // Throws unless every record the type names exists (with the right
  // number of arguments).
  void check_references(const ShapeType& type, const std::optional<std::string>& param = {}) const;

  // Where `value` departs from `type`, as "$.items[0].title: expected
  // string, got 3"; none when it matches. An object must carry every field
  // that is not optional and no field that is not described.
  std::optional<std::string> mismatch(const ShapeType& type, const nlohmann::json& value) const;

 private:
  std::vector<Record> records_;
  std::map<std::string, size_t, std::less<>> by_name_;
};

// A type written back as TypeScript; `indent` is the indentation of the
// line it starts on, for the fields of object types. A short object is
// written on one line unless `expand` asks for a field per line.
std::string shape_typescript(const ShapeType& type, int indent = 0, bool expand = false);

}  // namespace bq::app
