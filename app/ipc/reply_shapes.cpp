/*
 * Reads a small TypeScript-like notation into ShapeType trees, checks JSON values against them and
 * prints them back as TypeScript. The ReplyShapes constructor parses every record first and then
 * checks the names they refer to, so records may be given in any order. mismatch() walks a type
 * and a value side by side, looking records up by name as it meets them, and returns the text of a
 * fault or nothing. A bad shape throws std::invalid_argument, while a value that doesn't fit is an
 * ordinary result.
 */
#include "app/ipc/reply_shapes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <stdexcept>

namespace bq::app {

namespace {

using Kind = ShapeType::Kind;

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A recursive descent parser with one method for each level of binding, loosest first: union,
// intersection, `[]` suffix, primary. It holds only a view, so the text must outlive it. Space and
// comments are skipped before a token is read, and the comments gather in doc_ until an object
// field takes them.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  ShapeType whole() {
    ShapeType type = parse_union();
    skip_space();
    // Trailing space and comments are fine; anything else, such as the bracket in `string]`, is a
    // fault rather than being ignored.
    if (pos_ != text_.size()) fault("unexpected text");
    return type;
  }

  // The comments met since the last call, joined by line breaks.
  std::string take_doc() {
    skip_space();
    // Emptied on reading, so that one field's comment isn't given to the next as well. A comment
    // after a field's `;` is met here too and belongs to the field that follows.
    return std::exchange(doc_, {});
  }

 private:
  [[noreturn]] void fault(std::string_view what) const {
    throw std::invalid_argument(fmt::format("{} at offset {} of shape `{}`", what, pos_, text_));
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        size_t end = text_.find('\n', pos_);
        // A comment on the last line has no line break and runs to the end of the text.
        if (end == std::string_view::npos) end = text_.size();
        std::string_view line = text_.substr(pos_ + 2, end - pos_ - 2);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        if (!doc_.empty()) doc_ += '\n';
        doc_ += line;
        pos_ = end;
      } else {
        break;
      }
    }
  }

  bool peek(char c) {
    // Space is skipped even when the character doesn't match, so after a peek pos_ stands on the
    // next token. parse_postfix() relies on this when it looks at two characters.
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  void expect(char c) {
    if (!take(c)) fault(fmt::format("expected '{}'", c));
  }

  std::string ident() {
    skip_space();
    if (pos_ >= text_.size() || !ident_start(text_[pos_])) fault("expected a name");
    const size_t start = pos_;
    while (pos_ < text_.size() && ident_char(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string quoted() {
    expect('\'');
    // There are no escapes: the next quote ends the literal, so a literal can't contain one.
    const size_t end = text_.find('\'', pos_);
    if (end == std::string_view::npos) fault("unterminated literal");
    std::string value(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return value;
  }

  ShapeType parse_union() {
    // A leading bar is allowed, as in a union written with one member to a line.
    take('|');
    ShapeType first = parse_intersection();
    // A lone member is returned as it is, so a parsed union has at least two items. Intersections
    // do the same.
    if (!peek('|')) return first;
    ShapeType u{Kind::kUnion};
    u.items.push_back(std::move(first));
    while (take('|')) u.items.push_back(parse_intersection());
    return u;
  }

  ShapeType parse_intersection() {
    ShapeType first = parse_postfix();
    if (!peek('&')) return first;
    ShapeType i{Kind::kIntersection};
    i.items.push_back(std::move(first));
    while (take('&')) i.items.push_back(parse_postfix());
    return i;
  }

  ShapeType parse_postfix() {
    ShapeType type = parse_primary();
    // The brackets must touch: `string[]` is an array, but `string[ ]` isn't read as one. Each
    // round wraps what came before, so `string[][]` is an array of arrays of strings.
    while (peek('[') && text_.substr(pos_, 2) == "[]") {
      pos_ += 2;
      ShapeType array{Kind::kArray};
      array.items.push_back(std::move(type));
      type = std::move(array);
    }
    return type;
  }

  ShapeType one_argument() {
    expect('<');
    ShapeType arg = parse_union();
    expect('>');
    return arg;
  }

  ShapeType parse_primary() {
    if (take('(')) {
      // Parentheses only group and leave no node behind; shape_typescript() writes them again
      // where the binding needs them.
      ShapeType inner = parse_union();
      expect(')');
      return inner;
    }
    if (take('{')) {
      // A comment before the object is the type's, not its first field's.
      doc_.clear();
      return parse_object();
    }
    if (take('[')) {
      ShapeType tuple{Kind::kTuple};
      // Brackets with no type before them are a tuple, so a bare `[]` is the empty tuple. A comma
      // must be followed by another type.
      if (!take(']')) {
        do {
          tuple.items.push_back(parse_union());
        } while (take(','));
        expect(']');
      }
      return tuple;
    }
    if (peek('\'')) {
      ShapeType literal{Kind::kLiteral};
      literal.text = quoted();
      return literal;
    }
    // The whole name is read before it is compared, so `strings` is a reference and not `string`
    // with text left over. The built-in names win over a record of the same name.
    const std::string name = ident();
    if (name == "string") return ShapeType{Kind::kString};
    if (name == "number") return ShapeType{Kind::kNumber};
    if (name == "boolean") return ShapeType{Kind::kBoolean};
    if (name == "null") return ShapeType{Kind::kNull};
    if (name == "unknown") return ShapeType{Kind::kUnknown};
    if (name == "never") return ShapeType{Kind::kNever};
    if (name == "ArrayBuffer") return ShapeType{Kind::kBytes};
    if (name == "Array") {
      ShapeType array{Kind::kArray};
      array.items.push_back(one_argument());
      return array;
    }
    if (name == "Record") {
      expect('<');
      if (ident() != "string") fault("a record's keys are strings");
      expect(',');
      ShapeType map{Kind::kMap};
      map.items.push_back(parse_union());
      expect('>');
      return map;
    }
    // The name isn't looked up yet, since its record may come later; check_references() does that.
    // At most one argument is read.
    ShapeType ref{Kind::kRef};
    ref.text = name;
    if (peek('<')) ref.items.push_back(one_argument());
    return ref;
  }

  ShapeType parse_object() {
    ShapeType object{Kind::kObject};
    while (true) {
      // Taken before the name and type are parsed, because an object nested in the type clears
      // doc_. A comment just before the closing brace is dropped.
      std::string doc = take_doc();
      if (take('}')) break;
      if (take('[')) {
        ident();
        expect(':');
        if (ident() != "string") fault("an index signature's keys are strings");
        expect(']');
        expect(':');
        if (object.has_index) fault("a second index signature");
        object.has_index = true;
        // The index signature's value type is items[0] of the object, to be read only when
        // has_index is set. The key's name isn't kept.
        object.items.push_back(parse_union());
      } else {
        ShapeField field;
        field.doc = std::move(doc);
        // Quotes allow field names that aren't identifiers, such as 'a-b'.
        field.name = peek('\'') ? quoted() : ident();
        field.optional = take('?');
        expect(':');
        field.type = parse_union();
        const bool twice = std::any_of(object.fields.begin(), object.fields.end(),
                                       [&](const ShapeField& f) { return f.name == field.name; });
        if (twice) fault(fmt::format("field {} given twice", field.name));
        object.fields.push_back(std::move(field));
      }
      // Either separator will do, and the last one may be left out. After a separator the loop
      // starts again, where a closing brace also ends the object.
      if (take(';') || take(',')) continue;
      expect('}');
      break;
    }
    return object;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string doc_;
};

std::string shown(const nlohmann::json& value) {
  std::string text = value.dump();
  // 57 characters and three dots make 60, so a long reply doesn't swamp the message.
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

std::string shown(const ShapeType& type) {
  std::string text = shape_typescript(type);
  // An object with documented fields prints over several lines, and a message should stay on one.
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return text;
}

// The type with the argument in place of a generic record's parameter.
ShapeType substituted(const ShapeType& type, std::string_view param, const ShapeType& arg) {
  // Only a bare name is the parameter; with an argument of its own it is a record. The inserted
  // argument isn't walked again, so one that contains the same name can't recurse. With `T` as
  // string, `{ items: T[] }` becomes `{ items: string[] }`.
  if (type.kind == Kind::kRef && type.text == param && type.items.empty()) return arg;
  ShapeType out = type;
  for (ShapeType& item : out.items) item = substituted(item, param, arg);
  for (ShapeField& field : out.fields) field.type = substituted(field.type, param, arg);
  return out;
}

bool is_identifier(std::string_view name) {
  return !name.empty() && ident_start(name.front()) &&
         std::all_of(name.begin(), name.end(), ident_char);
}

}  // namespace

ShapeType parse_shape(std::string_view text) { return Parser(text).whole(); }

// Gives only the comments ahead of the first token; the shape after them isn't parsed, so a fault
// there goes unnoticed.
std::string shape_doc(std::string_view text) { return Parser(text).take_doc(); }

std::string doc_comment(const std::string& doc, int indent) {
  if (doc.empty()) return {};
  std::string out;
  size_t start = 0;
  // Each round handles one line, and `<=` lets a doc that ends in a line break give a last, empty
  // comment line. With an indent of 2, "a\nb" becomes "  // a\n  // b\n".
  while (start <= doc.size()) {
    size_t end = doc.find('\n', start);
    if (end == std::string::npos) end = doc.size();
    out += fmt::format("{:{}}// {}\n", "", indent, doc.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

ReplyShapes::ReplyShapes(std::span<const ReplyRecord> records) {
  for (const ReplyRecord& r : records) {
    Record record;
    std::string_view name = r.name;
    if (const size_t open = name.find('<'); open != std::string_view::npos) {
      if (name.back() != '>') throw std::invalid_argument(fmt::format("record name {}", r.name));
      // For `Page<T>` the size is 7 and the bracket is at 4, so 7 - 4 - 2 leaves the one character
      // `T`, and the name becomes `Page`.
      record.param = std::string(name.substr(open + 1, name.size() - open - 2));
      name = name.substr(0, open);
    }
    record.name = std::string(name);
    if (!is_identifier(record.name))
      throw std::invalid_argument(fmt::format("record name {}", r.name));
    record.type = parse_shape(r.shape);
    record.doc = std::string(r.doc);
    // The index is the place the record is about to take, so this must come before the push_back.
    if (!by_name_.emplace(record.name, records_.size()).second)
      throw std::invalid_argument(fmt::format("record {} given twice", record.name));
    records_.push_back(std::move(record));
  }
  // Only now are all names known, so a record may refer to itself or to a later one.
  for (const Record& record : records_) check_references(record.type, record.param);
}

const ReplyShapes::Record* ReplyShapes::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &records_[it->second];
}

void ReplyShapes::check_references(const ShapeType& type,
                                   const std::optional<std::string>& param) const {
  if (type.kind == Kind::kRef) {
    // Inside a generic record its parameter comes before any record of that name.
    if (param && type.text == *param && type.items.empty()) return;
    const Record* record = find(type.text);
    if (!record) throw std::invalid_argument(fmt::format("no record named {}", type.text));
    // A generic record needs its argument and a plain one refuses any: for a generic `Page` and a
    // plain `User`, both `Page` and `User<string>` throw.
    if (record->param.has_value() != !type.items.empty())
      throw std::invalid_argument(
          fmt::format("record {} takes {} argument", type.text, record->param ? "one" : "no"));
  }
  // This covers a reference's argument too. The record referred to isn't entered, so records that
  // refer to each other don't loop.
  for (const ShapeType& item : type.items) check_references(item, param);
  for (const ShapeField& field : type.fields) check_references(field.type, param);
}

namespace {

struct Checker {
  const ReplyShapes& shapes;

  // A record's type with its argument in place.
  ShapeType resolved(const ShapeType& ref) const {
    const ReplyShapes::Record* record = shapes.find(ref.text);
    // Tested again because mismatch() accepts any type, including one that never went through
    // check_references().
    if (!record) throw std::invalid_argument(fmt::format("no record named {}", ref.text));
    if (record->param && !ref.items.empty())
      return substituted(record->type, *record->param, ref.items[0]);
    return record->type;
  }

  // The fields of an object type, an intersection of them or a record that
  // is one; false for any other type.
  bool collect(const ShapeType& type, std::vector<const ShapeField*>& fields,
               std::vector<ShapeType>& index, std::deque<ShapeType>& keep) const {
    switch (type.kind) {
      case Kind::kObject:
        // These point into `type`, which must therefore stay alive as long as the caller uses the
        // list.
        for (const ShapeField& f : type.fields) fields.push_back(&f);
        if (type.has_index) index.push_back(type.items[0]);
        return true;
      case Kind::kIntersection:
        for (const ShapeType& item : type.items)
          if (!collect(item, fields, index, keep)) return false;
        return true;
      case Kind::kRef:
        // Kept alive while the pointers into it are in use (a deque moves
        // nothing it already holds).
        keep.push_back(resolved(type));
        return collect(keep.back(), fields, index, keep);
      default:
        return false;
    }
  }

  std::optional<std::string> check(const ShapeType& type, const nlohmann::json& value,
                                   const std::string& path) const {
    auto expected = [&](std::string_view what) {
      // The union case recognises the words ": expected " right after the path, so the wording
      // here and there must change together.
      return fmt::format("{}: expected {}, got {}", path, what, shown(value));
    };
    switch (type.kind) {
      case Kind::kUnknown:
        return std::nullopt;
      case Kind::kNever:
        return fmt::format("{}: a command that always fails replied {}", path, shown(value));
      case Kind::kBytes:
        // Raw bytes are no JSON value, so whatever JSON arrives here is a mismatch.
        return expected("raw bytes");
      case Kind::kString:
        if (value.is_string()) return std::nullopt;
        return expected("string");
      case Kind::kNumber:
        if (value.is_number()) return std::nullopt;
        return expected("number");
      case Kind::kBoolean:
        if (value.is_boolean()) return std::nullopt;
        return expected("boolean");
      case Kind::kNull:
        if (value.is_null()) return std::nullopt;
        return expected("null");
      case Kind::kLiteral:
        // The type is tested first because get_ref throws when the value isn't a string.
        if (value.is_string() && value.get_ref<const std::string&>() == type.text)
          return std::nullopt;
        return expected(fmt::format("'{}'", type.text));
      case Kind::kArray: {
        if (!value.is_array()) return expected("an array");
        // An empty array has nothing to check and fits any item type. The index goes into the
        // path, as in `$.rows[2]`.
        for (size_t i = 0; i < value.size(); ++i)
          if (auto m = check(type.items[0], value[i], fmt::format("{}[{}]", path, i))) return m;
        return std::nullopt;
      }
      case Kind::kTuple: {
        // The length must be exact: a tuple of two takes neither one item nor three.
        if (!value.is_array() || value.size() != type.items.size())
          return expected(fmt::format("an array of {}", type.items.size()));
        for (size_t i = 0; i < value.size(); ++i)
          if (auto m = check(type.items[i], value[i], fmt::format("{}[{}]", path, i))) return m;
        return std::nullopt;
      }
      case Kind::kMap: {
        if (!value.is_object()) return expected("an object");
        for (const auto& [key, item] : value.items())
          if (auto m = check(type.items[0], item, fmt::format("{}.{}", path, key))) return m;
        return std::nullopt;
      }
      case Kind::kUnion: {
        // When no member takes the value's own type, the fault is the
        // union's; else the member that got furthest into the value names
        // it, one whose literal fields matched before one whose did not.
        std::optional<std::string> best;
        // Below any real score, so the first member that gets as far as being scored is taken.
        int best_score = -1;
        for (const ShapeType& member : type.items) {
          auto m = check(member, value, path);
          if (!m) return std::nullopt;
          const std::string_view at = std::string_view(*m).substr(0, m->find(": "));
          // This member refused the value itself, say a string where an object came, and tells
          // nothing about the inside. A missing field is also reported at this path but in other
          // words, so it still counts.
          if (at == path && m->compare(at.size(), 11, ": expected ") == 0) continue;
          const int depth = static_cast<int>(
              std::count_if(at.begin(), at.end(), [](char c) { return c == '.' || c == '['; }));
          // Depth weighs more than a literal. For `{ kind: 'a'; n: number } | { kind: 'b'; n:
          // number }` and {"kind":"b","n":"x"}, the first member fails at `$.kind` on a literal
          // and scores 2, the second at `$.n` and scores 3, so the message is about `n`. Equal
          // scores keep the earlier member.
          const int score = depth * 2 + (m->find("expected '") == std::string::npos ? 1 : 0);
          if (score > best_score) best = std::move(m), best_score = score;
        }
        // With no member scored, the whole union is named, as in `$: expected string | null, got
        // 5`.
        return best ? best : expected(shown(type));
      }
      case Kind::kRef:
        // The reference is passed on unresolved, since collect() resolves it and keeps the result
        // alive. Other records are replaced by their type and checked again.
        if (resolved_is_object(type)) return check_object(type, value, path);
        return check(resolved(type), value, path);
      case Kind::kObject:
      case Kind::kIntersection:
        return check_object(type, value, path);
    }
    return std::nullopt;
  }

  bool resolved_is_object(const ShapeType& ref) const {
    // Follows a record that only names another until a real type is met. Only the outer kind
    // counts: an intersection is taken for an object here, and check_object() throws if its parts
    // aren't objects.
    const ShapeType type = resolved(ref);
    if (type.kind == Kind::kObject || type.kind == Kind::kIntersection) return true;
    return type.kind == Kind::kRef && resolved_is_object(type);
  }

  std::optional<std::string> check_object(const ShapeType& type, const nlohmann::json& value,
                                          const std::string& path) const {
    std::vector<const ShapeField*> fields;
    std::vector<ShapeType> index;
    std::deque<ShapeType> keep;
    // Done before the value is looked at, so a bad shape throws whatever the reply was. A field
    // named by two parts of an intersection is listed twice and must fit both types.
    if (!collect(type, fields, index, keep))
      throw std::invalid_argument(fmt::format("{}: only objects can be joined with &", path));
    if (!value.is_object())
      return fmt::format("{}: expected an object, got {}", path, shown(value));
    for (const ShapeField* field : fields) {
      auto it = value.find(field->name);
      if (it == value.end()) {
        // Optional means the field may be absent. One that is present is still checked, so null
        // doesn't fit `name?: string`.
        if (field->optional) continue;
        return fmt::format("{}: missing field {}", path, field->name);
      }
      if (auto m = check(field->type, *it, fmt::format("{}.{}", path, field->name))) return m;
    }
    for (const auto& [key, item] : value.items()) {
      const bool described = std::any_of(fields.begin(), fields.end(),
                                         [&](const ShapeField* f) { return f->name == key; });
      if (described) continue;
      // Objects are closed: without an index signature, a field the shape doesn't name is a fault,
      // so a command that gains a field needs its shape extended as well.
      if (index.empty()) return fmt::format("{}: field {} is not described", path, key);
      if (auto m = check(index.front(), item, fmt::format("{}.{}", path, key))) return m;
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::string> ReplyShapes::mismatch(const ShapeType& type,
                                                 const nlohmann::json& value) const {
  // `$` stands for the whole reply, and each step down adds to it, as in `$.items[2].name:
  // expected string, got 5`.
  return Checker{*this}.check(type, value, "$");
}

// `indent` is the column of the line the type starts on; lines inside an object go two further in.
// `expand` makes this object take several lines and isn't handed on to the types inside it.
std::string shape_typescript(const ShapeType& type, int indent, bool expand) {
  auto inner = [&](const ShapeType& item, bool wrap_compound) {
    std::string text = shape_typescript(item, indent);
    // A union inside an array or an intersection needs parentheses, or `(A | B)[]` would read as
    // `A | B[]`. An intersection needs them only under `[]`, which binds tighter than `&`.
    const bool compound =
        item.kind == Kind::kUnion || (wrap_compound && item.kind == Kind::kIntersection);
    return compound ? "(" + text + ")" : text;
  };
  switch (type.kind) {
    case Kind::kString:
      return "string";
    case Kind::kNumber:
      return "number";
    case Kind::kBoolean:
      return "boolean";
    case Kind::kNull:
      return "null";
    case Kind::kUnknown:
      return "unknown";
    case Kind::kNever:
      return "never";
    case Kind::kBytes:
      return "ArrayBuffer";
    case Kind::kLiteral:
      return fmt::format("'{}'", type.text);
    case Kind::kArray: {
      const ShapeType& item = type.items[0];
      return inner(item, true) + "[]";
    }
    case Kind::kTuple: {
      std::string out;
      for (const ShapeType& item : type.items)
        out += (out.empty() ? "" : ", ") + shape_typescript(item, indent);
      return "[" + out + "]";
    }
    case Kind::kMap:
      return fmt::format("Record<string, {}>", shape_typescript(type.items[0], indent));
    case Kind::kRef:
      if (type.items.empty()) return type.text;
      return fmt::format("{}<{}>", type.text, shape_typescript(type.items[0], indent));
    case Kind::kUnion: {
      std::string out;
      for (const ShapeType& item : type.items) {
        if (!out.empty()) out += " | ";
        // `&` already binds tighter than the bar, so these parentheses don't change the meaning.
        out += item.kind == Kind::kIntersection ? "(" + shape_typescript(item, indent) + ")"
                                                : shape_typescript(item, indent);
      }
      return out;
    }
    case Kind::kIntersection: {
      std::string out;
      for (const ShapeType& item : type.items) {
        if (!out.empty()) out += " & ";
        out += inner(item, false);
      }
      return out;
    }
    case Kind::kObject: {
      if (type.fields.empty() && !type.has_index) return "{}";
      auto field_text = [&](const ShapeField& f, int at) {
        // A name that isn't an identifier is quoted again, the form the parser accepts for it.
        const std::string name = is_identifier(f.name) ? f.name : fmt::format("'{}'", f.name);
        return fmt::format("{}{}: {}", name, f.optional ? "?" : "", shape_typescript(f.type, at));
      };
      // One documented field is enough to rule out the single line, where a `//` comment would
      // swallow the fields after it.
      const bool documented = std::any_of(type.fields.begin(), type.fields.end(),
                                          [](const ShapeField& f) { return !f.doc.empty(); });
      if (!documented && !expand) {
        std::string line;
        for (const ShapeField& f : type.fields)
          line += (line.empty() ? "" : "; ") + field_text(f, indent);
        if (type.has_index)
          line += fmt::format("{}[field: string]: {}", line.empty() ? "" : "; ",
                              shape_typescript(type.items[0], indent));
        // A nested object that broke over lines makes this one break too. The text is then built
        // again below, because the nested lines have to sit two columns further in. The limit
        // counts the fields and the indent but not the braces.
        if (line.find('\n') == std::string::npos && line.size() + indent < 100)
          return "{ " + line + " }";
      }
      std::string out = "{\n";
      for (const ShapeField& f : type.fields) {
        if (!f.doc.empty()) out += doc_comment(f.doc, indent + 2);
        out += fmt::format("{:{}}{};\n", "", indent + 2, field_text(f, indent + 2));
      }
      if (type.has_index)
        out += fmt::format("{:{}}[field: string]: {};\n", "", indent + 2,
                           shape_typescript(type.items[0], indent + 2));
      // No line break follows the closing brace, so the caller can add `;` or `[]` directly.
      out += fmt::format("{:{}}}}", "", indent);
      return out;
    }
  }
  return "unknown";
}

}  // namespace bq::app
