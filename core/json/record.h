// Derived operations of shared records, declared once per record.
//
// A record lists its members once, in declaration order, next to the struct
// (in the struct's own namespace). From that list it gets a strict JSON reader
// (from text, with " at line {} column {}" appended to failures, or from a
// parsed nlohmann value), the canonical compact writer, debug text (compact or
// multi-line) and member-wise equality. Copy is the struct's own value copy.
//
//   struct CloudNoteEntry {
//     std::string uuid;
//     std::optional<std::string> title;   // absent reads as std::nullopt
//     int64_t updated_at = 0;
//     std::vector<std::string> tags;
//   };
//   BQ_JSON_RECORD(CloudNoteEntry, "CloudNoteEntry",
//                  field("uuid", &CloudNoteEntry::uuid),
//                  field("title", &CloudNoteEntry::title),               // omitted when absent
//                  field("updated_at", &CloudNoteEntry::updated_at),
//                  field("tags", &CloudNoteEntry::tags, defaulted))      // absent: keeps T{} value
//
//   bq::Result<CloudNoteEntry> r = bq::json::read_text<CloudNoteEntry>(text);
//   bq::Result<CloudNoteEntry> r = bq::json::read_value<CloudNoteEntry>(nlohmann_value);
//   std::string s = bq::json::write(record);
//   std::string d = bq::json::debug_text(record, /*multiline=*/false);
//   bool same = bq::json::equal(a, b);
//
// The macros go at namespace scope, in the record's own namespace, after the
// struct; names are string literals. Records must be default-constructible.
// Member options: `defaulted` (absent, or a missing trailing element of the
// array form, keeps the default-constructed value),
// `null_when_absent` (an absent optional is written as null instead of omitted),
// `omit_when_empty` (an empty list is left out when written),
// `object_form_only` (the member has no place in the array form: a field
// added to a record whose array form others already read and write).
// BQ_JSON_STRICT_RECORD rejects unknown keys; BQ_JSON_RECORD skips them;
// BQ_JSON_OBJECT_RECORD skips them and refuses the array form;
// BQ_JSON_STRICT_OBJECT_RECORD rejects them and refuses the array form. A record
// that is present is read from T{}, so its members' own defaults apply.
//
// A record that derives from another record takes its fields in place:
//   struct CloudHighlightEntry : BookHighlight { std::string device_id; };
//   BQ_JSON_RECORD(CloudHighlightEntry, "CloudHighlightEntry",
//                  fields_of<BookHighlight>(),                 // all of them, in order
//                  field("device_id", &CloudHighlightEntry::device_id))
// `fields_of<B, First, Count>()` takes `Count` of them from index `First`;
// `fields_of<B, First, Count>(&T::member)` takes them from a member that is
// a record B, so a record can hold another and still write it flat.
//
// Enumerations of unit variants (written as their wire names):
//   enum class CoreSettingDomain { AppShell, Reader };
//   BQ_JSON_ENUM(CoreSettingDomain, "CoreSettingDomain",
//                item(CoreSettingDomain::AppShell, "app_shell", "AppShell"),
//                item(CoreSettingDomain::Reader, "reader", "Reader"))
//
// Tagged choices over std::variant; each alternative is a variant record with
// its wire tag (no members makes it a unit variant):
//   struct Folder { std::string folder_uuid; };
//   struct All {};
//   BQ_JSON_VARIANT(Folder, "ReaderThemeCollection", "Folder", "folder",
//                   field("folder_uuid", &Folder::folder_uuid))
//   BQ_JSON_VARIANT(All, "ReaderThemeCollection", "All", "all")
//   using ReaderThemeCollection = std::variant<All, Folder>;
//   BQ_JSON_CHOICE(ReaderThemeCollection, "ReaderThemeCollection", "kind")  // "" = external tag
//
// Externally tagged: "all" or {"folder":{"folder_uuid":"x"}}. Internally
// tagged with key "kind": {"kind":"folder","folder_uuid":"x"}.
// Supported member types: std::string, bool, integers (range-checked), float,
// double, std::optional, std::vector, std::map<std::string, V>,
// nlohmann::json, nlohmann::ordered_json, records, enums and choices.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/source.h"
#include "core/json/text_format.h"
#include "core/utils/error.h"

namespace bq::json {

struct FieldOptions {
  unsigned bits = 0;
};
inline constexpr FieldOptions defaulted{1};
inline constexpr FieldOptions null_when_absent{2};
inline constexpr FieldOptions omit_when_empty{4};
inline constexpr FieldOptions object_form_only{8};
constexpr FieldOptions operator|(FieldOptions a, FieldOptions b) { return {a.bits | b.bits}; }

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  unsigned bits;

  // The member in `record`, a T or a class derived from T.
  template <class R>
  auto& get(R& record) const {
    return record.*member;
  }
};

// A field of a record held in member `outer` of O, written in place.
template <class O, class S, class F>
struct NestedField {
  std::string_view name;
  S O::*outer;
  F inner;
  unsigned bits;

  template <class R>
  auto& get(R& record) const {
    return inner.get(record.*outer);
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member, FieldOptions options = {}) {
  return {name, member, options.bits};
}

// The fields of record `B` (a base class of the record being declared),
// flattened in place: `Count` of them from the `First`, or all from `First`.
inline constexpr size_t kAllFields = static_cast<size_t>(-1);
template <class B, size_t First, size_t Count, class O = void>
struct IncludedFields {
  B O::*outer;
};
template <class B, size_t First, size_t Count>
struct IncludedFields<B, First, Count, void> {};

template <class B, size_t First = 0, size_t Count = kAllFields>
constexpr IncludedFields<B, First, Count> fields_of() {
  return {};
}

// The fields of record `B` held in member `outer`, flattened in place.
template <class B, size_t First = 0, size_t Count = kAllFields, class O>
constexpr IncludedFields<B, First, Count, O> fields_of(B O::*outer) {
  return {outer};
}

template <class E>
struct EnumItem {
  E value;
  std::string_view wire;
  std::string_view debug;
};

template <class E>
constexpr EnumItem<E> item(E value, std::string_view wire, std::string_view debug) {
  return {value, wire, debug};
}

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};
template <class M>
struct is_vector : std::false_type {};
template <class M>
struct is_vector<std::vector<M>> : std::true_type {};

template <class T, class... Fs>
struct RecordDef {
  std::string_view name;
  std::string expecting;
  std::string array_expecting;
  std::string_view tag;
  bool reject_unknown;
  bool object_only;
  std::tuple<Fs...> fields;
  std::array<std::string_view, sizeof...(Fs)> names;

  static constexpr size_t size = sizeof...(Fs);

  int index_of(std::string_view key) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
};

std::string record_expecting(std::string_view name, std::string_view choice);
std::string array_expecting(const std::string& expecting, size_t count);

template <class T, class M>
std::tuple<Field<T, M>> expand_fields(const Field<T, M>& field) {
  return {field};
}

template <class B, size_t First, size_t Count, class O>
auto expand_fields(IncludedFields<B, First, Count, O> include) {
  const auto& included = bq_json_record(static_cast<const B*>(nullptr)).fields;
  constexpr size_t total = std::tuple_size_v<std::decay_t<decltype(included)>>;
  constexpr size_t count = Count == kAllFields ? total - First : Count;
  static_assert(First + count <= total, "included fields out of range");
  return [&]<size_t... I>(std::index_sequence<I...>) {
    if constexpr (std::is_void_v<O>) {
      return std::make_tuple(std::get<First + I>(included)...);
    } else {
      return std::make_tuple(
          NestedField<O, B, std::decay_t<decltype(std::get<First + I>(included))>>{
              std::get<First + I>(included).name, include.outer, std::get<First + I>(included),
              std::get<First + I>(included).bits}...);
    }
  }
  (std::make_index_sequence<count>{});
}

// Fields may belong to base classes of T: a member pointer of a base applies
// to T as well.
template <class T, class... Items>
auto make_record(std::string_view name, std::string_view choice, std::string_view tag,
                 bool reject_unknown, bool object_only, Items... items) {
  return std::apply(
      [&](auto... fields) {
        std::string expecting = record_expecting(name, choice);
        std::string array_text = array_expecting(
            expecting, (size_t{0} + ... + ((fields.bits & object_form_only.bits) ? 0 : 1)));
        return RecordDef<T, decltype(fields)...>{name,
                                                 std::move(expecting),
                                                 std::move(array_text),
                                                 tag,
                                                 reject_unknown,
                                                 object_only,
                                                 std::tuple<decltype(fields)...>{fields...},
                                                 {fields.name...}};
      },
      std::tuple_cat(expand_fields(items)...));
}

template <class E, size_t N>
struct EnumDef {
  std::string_view name;
  std::array<EnumItem<E>, N> items;
  std::array<std::string_view, N> wires;
};

template <class E, class... Items>
EnumDef<E, sizeof...(Items)> make_enum(std::string_view name, Items... items) {
  return {name, {items...}, {items.wire...}};
}

struct ChoiceDef {
  std::string_view name;
  std::string_view tag_key;  // empty: externally tagged
};

// Calls f(field) for the field at `index`; returns its result.
template <class Def, class F>
bool with_field(const Def& def, size_t index, F&& f) {
  return std::apply(
      [&](const auto&... fs) {
        size_t i = 0;
        bool result = false;
        ((i++ == index ? (result = f(fs), true) : false) || ...);
        return result;
      },
      def.fields);
}

// Calls f(field, index) for every field in order until one returns false.
template <class Def, class F>
bool each_field(const Def& def, F&& f) {
  return std::apply(
      [&](const auto&... fs) {
        size_t i = 0;
        return (f(fs, i++) && ...);
      },
      def.fields);
}

void indent(std::string& out, int level);
bool read_unit(Source& s);
std::string unknown_variant(std::string_view tag, const std::string_view* names, size_t count);
std::string unknown_field(std::string_view key, const std::string_view* names, size_t count);
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
std::string invalid_length(size_t count, std::string_view expecting);

}  // namespace detail

template <class T>
concept Record = requires(const T* p) {
  bq_json_record(p);
};
template <class T>
concept Enumeration = std::is_enum_v<T> && requires(const T* p) {
  bq_json_enum(p);
};
template <class T>
concept Choice = requires(const T* p) {
  bq_json_choice(p);
};

template <class T>
struct Codec;

template <class T>
bool equal(const T& a, const T& b);

// Strings.
template <>
struct Codec<std::string> {
  static bool read(Source& s, std::string& out) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::String) return s.invalid_type("a string");
    Scalar v;
    if (!s.scalar(v)) return false;
    out = std::move(v.text);
    return true;
  }
  static void write(std::string& o, const std::string& v) { append_json_string(o, v); }
  static void debug(std::string& o, const std::string& v, bool, int) { append_debug_string(o, v); }
  static bool equal(const std::string& a, const std::string& b) { return a == b; }
};

template <>
struct Codec<bool> {
  static bool read(Source& s, bool& out) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::Bool) return s.invalid_type("a boolean");
    Scalar v;
    if (!s.scalar(v)) return false;
    out = v.boolean;
    return true;
  }
  static void write(std::string& o, bool v) { o += v ? "true" : "false"; }
  static void debug(std::string& o, bool v, bool, int) { o += v ? "true" : "false"; }
  static bool equal(bool a, bool b) { return a == b; }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    if constexpr (sizeof(I) == 2) return "i16";
    if constexpr (sizeof(I) == 4) return "i32";
    if constexpr (sizeof(I) == 8) return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    if constexpr (sizeof(I) == 2) return "u16";
    if constexpr (sizeof(I) == 4) return "u32";
    if constexpr (sizeof(I) == 8) return "u64";
  }
}
template <class I>
void append_int(std::string& o, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  o.append(buf, r.ptr);
}
std::string invalid_value(const Scalar& found, std::string_view expecting);
std::string invalid_type(const Scalar& found, std::string_view expecting);
}  // namespace detail

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I> {
  static bool read(Source& s, I& out) {
    constexpr std::string_view name = detail::int_name<I>();
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::Number) return s.invalid_type(name);
    Scalar v;
    if (!s.scalar(v)) return false;
    if (v.type == Scalar::Type::Float) {
      s.fail_here(detail::invalid_type(v, name));
      return false;
    }
    if (v.type == Scalar::Type::Int) {
      const int64_t x = v.int_value;
      bool fits;
      if constexpr (std::is_signed_v<I>) {
        fits = x >= static_cast<int64_t>(std::numeric_limits<I>::min()) &&
               x <= static_cast<int64_t>(std::numeric_limits<I>::max());
      } else {
        fits = x >= 0 && static_cast<uint64_t>(x) <= std::numeric_limits<I>::max();
      }
      if (!fits) {
        s.fail_here(detail::invalid_value(v, name));
        return false;
      }
      out = static_cast<I>(x);
      return true;
    }
    const uint64_t x = v.uint_value;
    if (x > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
      s.fail_here(detail::invalid_value(v, name));
      return false;
    }
    out = static_cast<I>(x);
    return true;
  }
  static void write(std::string& o, I v) { detail::append_int(o, v); }
  static void debug(std::string& o, I v, bool, int) { detail::append_int(o, v); }
  static bool equal(I a, I b) { return a == b; }
};

template <class F>
requires std::is_floating_point_v<F>
struct Codec<F> {
  static bool read(Source& s, F& out) {
    constexpr std::string_view name = sizeof(F) == 4 ? "f32" : "f64";
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::Number) return s.invalid_type(name);
    Scalar v;
    if (!s.scalar(v)) return false;
    switch (v.type) {
      case Scalar::Type::Int:
        out = static_cast<F>(v.int_value);
        break;
      case Scalar::Type::Uint:
        out = static_cast<F>(v.uint_value);
        break;
      default:
        out = static_cast<F>(v.float_value);
        break;
    }
    return true;
  }
  // JSON has no NaN or infinity: those are written as null.
  static void write(std::string& o, F v) {
    if (std::isfinite(v)) {
      append_float(o, static_cast<double>(v));
    } else {
      o += "null";
    }
  }
  static void debug(std::string& o, F v, bool, int) {
    append_debug_float(o, static_cast<double>(v));
  }
  static bool equal(F a, F b) { return a == b; }
};

template <class M>
struct Codec<std::optional<M>> {
  static bool read(Source& s, std::optional<M>& out) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind == Kind::Null) {
      Scalar v;
      if (!s.scalar(v)) return false;
      out.reset();
      return true;
    }
    M value{};
    if (!Codec<M>::read(s, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(std::string& o, const std::optional<M>& v) {
    if (v) {
      Codec<M>::write(o, *v);
    } else {
      o += "null";
    }
  }
  static void debug(std::string& o, const std::optional<M>& v, bool ml, int ind) {
    if (!v) {
      o += "None";
      return;
    }
    if (!ml) {
      o += "Some(";
      Codec<M>::debug(o, *v, false, ind);
      o += ')';
      return;
    }
    o += "Some(\n";
    detail::indent(o, ind + 1);
    Codec<M>::debug(o, *v, true, ind + 1);
    o += ",\n";
    detail::indent(o, ind);
    o += ')';
  }
  static bool equal(const std::optional<M>& a, const std::optional<M>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || Codec<M>::equal(*a, *b);
  }
};

template <class M>
struct Codec<std::vector<M>> {
  static bool read(Source& s, std::vector<M>& out) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::Array) return s.invalid_type("a sequence");
    if (!s.begin_array()) return false;
    out.clear();
    bool ok = true;
    for (;;) {
      bool more;
      if (!s.next_element(more)) {
        ok = false;
        break;
      }
      if (!more) break;
      M value{};
      if (!Codec<M>::read(s, value)) {
        ok = false;
        break;
      }
      out.push_back(std::move(value));
    }
    return s.finish_array(ok);
  }
  static void write(std::string& o, const std::vector<M>& v) {
    o += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) o += ',';
      Codec<M>::write(o, v[i]);
    }
    o += ']';
  }
  static void debug(std::string& o, const std::vector<M>& v, bool ml, int ind) {
    o += '[';
    if (v.empty()) {
      o += ']';
      return;
    }
    if (ml) o += '\n';
    for (size_t i = 0; i < v.size(); ++i) {
      if (ml) {
        detail::indent(o, ind + 1);
        Codec<M>::debug(o, v[i], true, ind + 1);
        o += ",\n";
      } else {
        if (i) o += ", ";
        Codec<M>::debug(o, v[i], false, ind);
      }
    }
    if (ml) detail::indent(o, ind);
    o += ']';
  }
  static bool equal(const std::vector<M>& a, const std::vector<M>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Codec<M>::equal(a[i], b[i])) return false;
    }
    return true;
  }
};

template <class M>
struct Codec<std::map<std::string, M>> {
  using Map = std::map<std::string, M>;
  static bool read(Source& s, Map& out) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::Object) return s.invalid_type("a map");
    if (!s.begin_object()) return false;
    out.clear();
    bool ok = true;
    std::string key;
    for (;;) {
      bool more;
      if (!s.next_key(key, more)) {
        ok = false;
        break;
      }
      if (!more) break;
      if (out.count(key)) {
        s.fail(detail::duplicate_field(key));
        ok = false;
        break;
      }
      M value{};
      if (!s.value_begin() || !Codec<M>::read(s, value)) {
        ok = false;
        break;
      }
      out.emplace(std::move(key), std::move(value));
    }
    return s.finish_object(ok);
  }
  static void write(std::string& o, const Map& v) {
    o += '{';
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) o += ',';
      first = false;
      append_json_string(o, k);
      o += ':';
      Codec<M>::write(o, x);
    }
    o += '}';
  }
  static void debug(std::string& o, const Map& v, bool ml, int ind) {
    o += '{';
    if (v.empty()) {
      o += '}';
      return;
    }
    if (ml) o += '\n';
    bool first = true;
    for (const auto& [k, x] : v) {
      if (ml) {
        detail::indent(o, ind + 1);
      } else if (!first) {
        o += ", ";
      }
      first = false;
      append_debug_string(o, k);
      o += ": ";
      Codec<M>::debug(o, x, ml, ind + 1);
      if (ml) o += ",\n";
    }
    if (ml) detail::indent(o, ind);
    o += '}';
  }
  static bool equal(const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i->first != j->first || !Codec<M>::equal(i->second, j->second)) return false;
    }
    return true;
  }
};

template <class J>
requires(std::is_same_v<J, nlohmann::json> ||
         std::is_same_v<J, nlohmann::ordered_json>) struct Codec<J> {
  static bool read(Source& s, J& out) { return s.read_json(out); }
  static void write(std::string& o, const J& v) { append_json_value(o, v); }
  static void debug(std::string& o, const J& v, bool ml, int ind) {
    append_debug_value(o, v, ml, ind);
  }
  static bool equal(const J& a, const J& b) { return a == b; }
};

template <Record T>
struct Codec<T> {
  static const auto& def() { return bq_json_record(static_cast<const T*>(nullptr)); }
  static constexpr size_t size = std::decay_t<decltype(def())>::size;

  // A present record starts from T{}: members it leaves out take the
  // record's own defaults, not those of the enclosing record's member.
  static bool read(Source& s, T& out) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind == Kind::Object) {
      out = T{};
      return read_object(s, out);
    }
    if (kind == Kind::Array && !def().object_only) {
      out = T{};
      return read_array(s, out);
    }
    return s.invalid_type(def().expecting);
  }

  static bool read_object(Source& s, T& out) {
    const auto& d = def();
    if (!s.begin_object()) return false;
    std::array<bool, size + 1> seen{};
    bool ok = [&] {
      std::string key;
      for (;;) {
        bool more;
        if (!s.next_key(key, more)) return false;
        if (!more) break;
        const int index = d.index_of(key);
        if (index < 0) {
          if (d.reject_unknown) {
            s.fail(detail::unknown_field(key, d.names.data(), d.names.size()));
            return false;
          }
          if (!s.value_begin() || !s.skip_value()) return false;
          continue;
        }
        if (seen[index]) {
          s.fail(detail::duplicate_field(key));
          return false;
        }
        seen[index] = true;
        if (!s.value_begin()) return false;
        if (!detail::with_field(d, index, [&](const auto& f) {
              return Codec<std::decay_t<decltype(f.get(out))>>::read(s, f.get(out));
            })) {
          return false;
        }
      }
      return detail::each_field(d, [&](const auto& f, size_t i) {
        if (seen[i] || (f.bits & defaulted.bits)) return true;
        using M = std::decay_t<decltype(f.get(out))>;
        if constexpr (detail::is_optional<M>::value) {
          f.get(out) = std::nullopt;
          return true;
        } else {
          s.fail(detail::missing_field(f.name));
          return false;
        }
      });
    }();
    return s.finish_object(ok);
  }

  static bool read_array(Source& s, T& out) {
    const auto& d = def();
    if (!s.begin_array()) return false;
    size_t object_only_before = 0;
    bool ok = detail::each_field(d, [&](const auto& f, size_t i) {
      if (f.bits & object_form_only.bits) {
        ++object_only_before;
        return true;
      }
      bool more;
      if (!s.next_element(more)) return false;
      if (!more) {
        if (f.bits & defaulted.bits) return true;
        s.fail(detail::invalid_length(i - object_only_before, d.array_expecting));
        return false;
      }
      return Codec<std::decay_t<decltype(f.get(out))>>::read(s, f.get(out));
    });
    return s.finish_array(ok);
  }

  // The members as `"name":value` pairs, after `first` tells whether a comma
  // is needed.
  static void write_members(std::string& o, const T& v, bool first) {
    detail::each_field(def(), [&](const auto& f, size_t) {
      using M = std::decay_t<decltype(f.get(v))>;
      if constexpr (detail::is_optional<M>::value) {
        if (!(f.get(v)) && !(f.bits & null_when_absent.bits)) return true;
      }
      if constexpr (detail::is_vector<M>::value) {
        if (f.get(v).empty() && (f.bits & omit_when_empty.bits)) return true;
      }
      if (!first) o += ',';
      first = false;
      append_json_string(o, f.name);
      o += ':';
      Codec<M>::write(o, f.get(v));
      return true;
    });
  }
  static void write(std::string& o, const T& v) {
    o += '{';
    write_members(o, v, true);
    o += '}';
  }
  // The array form: every member in declaration order, absent ones as null.
  static void write_array(std::string& o, const T& v) {
    o += '[';
    bool first = true;
    detail::each_field(def(), [&](const auto& f, size_t) {
      if (f.bits & object_form_only.bits) return true;
      if (!first) o += ',';
      first = false;
      Codec<std::decay_t<decltype(f.get(v))>>::write(o, f.get(v));
      return true;
    });
    o += ']';
  }

  static void debug(std::string& o, const T& v, bool ml, int ind) {
    const auto& d = def();
    o += d.name;
    if constexpr (size == 0) return;
    o += ml ? " {\n" : " { ";
    detail::each_field(d, [&](const auto& f, size_t i) {
      using M = std::decay_t<decltype(f.get(v))>;
      if (ml) {
        detail::indent(o, ind + 1);
      } else if (i) {
        o += ", ";
      }
      o += f.name;
      o += ": ";
      Codec<M>::debug(o, f.get(v), ml, ind + 1);
      if (ml) o += ",\n";
      return true;
    });
    if (ml) {
      detail::indent(o, ind);
      o += '}';
    } else {
      o += " }";
    }
  }

  static bool equal(const T& a, const T& b) {
    return detail::each_field(def(), [&](const auto& f, size_t) {
      using M = std::decay_t<decltype(f.get(a))>;
      return Codec<M>::equal(f.get(a), f.get(b));
    });
  }
};

template <Enumeration E>
struct Codec<E> {
  static const auto& def() { return bq_json_enum(static_cast<const E*>(nullptr)); }

  static bool read(Source& s, E& out) {
    const auto& d = def();
    std::string tag;
    bool has_content;
    if (!s.enum_begin(tag, has_content)) return false;
    for (const auto& it : d.items) {
      if (it.wire == tag) {
        if (has_content && !detail::read_unit(s)) return false;
        out = it.value;
        return s.enum_end(has_content);
      }
    }
    s.fail_here(detail::unknown_variant(tag, d.wires.data(), d.wires.size()));
    return false;
  }
  static std::string_view text(E v, bool wire) {
    for (const auto& it : def().items) {
      if (it.value == v) return wire ? it.wire : it.debug;
    }
    return {};
  }
  static void write(std::string& o, E v) { append_json_string(o, text(v, true)); }
  static void debug(std::string& o, E v, bool, int) { o += text(v, false); }
  static bool equal(E a, E b) { return a == b; }
};

template <Choice V>
struct Codec<V> {
  static const detail::ChoiceDef& def() { return bq_json_choice(static_cast<const V*>(nullptr)); }
  static constexpr size_t count = std::variant_size_v<V>;

  template <size_t I = 0>
  static void tags(std::array<std::string_view, count>& out) {
    if constexpr (I < count) {
      out[I] = Codec<std::variant_alternative_t<I, V>>::def().tag;
      tags<I + 1>(out);
    }
  }
  static const std::array<std::string_view, count>& all_tags() {
    static const auto value = [] {
      std::array<std::string_view, count> t{};
      tags(t);
      return t;
    }();
    return value;
  }

  // Reads the content of alternative `index` (a record body, or nothing).
  template <size_t I = 0>
  static bool read_alternative(size_t index, Source& s, V& out, bool has_content,
                               bool internal = false) {
    if constexpr (I < count) {
      if (I != index) return read_alternative<I + 1>(index, s, out, has_content, internal);
      using A = std::variant_alternative_t<I, V>;
      A value{};
      if constexpr (Codec<A>::size == 0) {
        // Internally tagged unit variants ignore the other keys.
        if (has_content && !internal && !detail::read_unit(s)) return false;
      } else {
        if (!has_content) {
          s.fail("invalid type: unit variant, expected struct variant");
          return false;
        }
        if (!Codec<A>::read(s, value)) return false;
      }
      out = std::move(value);
      return true;
    } else {
      return false;
    }
  }

  static int find(std::string_view tag) {
    const auto& t = all_tags();
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == tag) return static_cast<int>(i);
    }
    return -1;
  }

  static bool read(Source& s, V& out) {
    const auto& d = def();
    if (!d.tag_key.empty()) return read_internal(s, out);
    std::string tag;
    bool has_content;
    if (!s.enum_begin(tag, has_content)) return false;
    const int index = find(tag);
    if (index < 0) {
      s.fail_here(detail::unknown_variant(tag, all_tags().data(), count));
      return false;
    }
    if (!read_alternative(index, s, out, has_content)) return false;
    return s.enum_end(has_content);
  }

  static bool read_internal(Source& s, V& out) {
    const auto& d = def();
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::Object)
      return s.invalid_type("internally tagged enum " + std::string(d.name));
    nlohmann::json object;
    if (!s.read_json(object)) return false;
    auto it = object.find(std::string(d.tag_key));
    if (it == object.end()) {
      s.fail(detail::missing_field(d.tag_key));
      return false;
    }
    if (!it->is_string()) {
      auto inner = value_source(*it);
      inner->invalid_type("variant identifier");
      s.fail(inner->message());
      return false;
    }
    const int index = find(it->template get_ref<const std::string&>());
    if (index < 0) {
      s.fail(detail::unknown_variant(it->template get_ref<const std::string&>(), all_tags().data(),
                                     count));
      return false;
    }
    object.erase(it);
    auto inner = value_source(object);
    if (!read_alternative(index, *inner, out, true, true)) {
      s.fail(inner->message());
      return false;
    }
    return true;
  }

  static void write(std::string& o, const V& v) {
    const auto& d = def();
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          const auto& ad = Codec<A>::def();
          if (!d.tag_key.empty()) {
            o += '{';
            append_json_string(o, d.tag_key);
            o += ':';
            append_json_string(o, ad.tag);
            Codec<A>::write_members(o, alt, false);
            o += '}';
          } else if constexpr (Codec<A>::size == 0) {
            append_json_string(o, ad.tag);
          } else {
            o += '{';
            append_json_string(o, ad.tag);
            o += ':';
            Codec<A>::write(o, alt);
            o += '}';
          }
        },
        v);
  }
  static void debug(std::string& o, const V& v, bool ml, int ind) {
    std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::debug(o, alt, ml, ind); },
               v);
  }
  static bool equal(const V& a, const V& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
          using A = std::decay_t<decltype(x)>;
          return Codec<A>::equal(x, std::get<A>(b));
        },
        a);
  }
};

// Reads a value of T from JSON text; failures end in " at line {} column {}".
template <class T>
Result<T> read_text(std::string_view text) {
  auto s = text_source(text);
  T value{};
  if (!Codec<T>::read(*s, value) || !finish_text(*s)) {
    s->locate();
    return bq::fail(s->message());
  }
  return value;
}

// Reads a value of T from a parsed value; failures carry the message alone.
template <class T>
Result<T> read_value(const nlohmann::json& json) {
  auto s = value_source(json);
  T value{};
  if (!Codec<T>::read(*s, value)) return bq::fail(s->message());
  return value;
}

// The canonical compact JSON text of a value.
template <class T>
std::string write(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

// The compact array form of a record (its members' values in declaration order).
template <Record T>
std::string write_array(const T& value) {
  std::string out;
  Codec<T>::write_array(out, value);
  return out;
}

// Appends the debug text of a value to `out`.
template <class T>
void write_debug(std::string& out, const T& value, bool multiline = false) {
  Codec<T>::debug(out, value, multiline, 0);
}

template <class T>
std::string debug_text(const T& value, bool multiline = false) {
  std::string out;
  Codec<T>::debug(out, value, multiline, 0);
  return out;
}

// Members compared in declaration order; floats numerically.
template <class T>
bool equal(const T& a, const T& b) {
  return Codec<T>::equal(a, b);
}

// Strict parse of JSON text into a generic value (duplicate keys refused).
Result<nlohmann::json> parse(std::string_view text);
Result<nlohmann::ordered_json> parse_ordered(std::string_view text);

}  // namespace bq::json

#define BQ_JSON_DEFINE_(Type, Name, ChoiceName, Tag, Reject, ObjectOnly, ...)  \
  [[maybe_unused]] inline const auto& bq_json_record(const Type*) {            \
    using ::bq::json::field;                                                   \
    using ::bq::json::fields_of;                                               \
    using ::bq::json::defaulted;                                               \
    using ::bq::json::null_when_absent;                                        \
    using ::bq::json::omit_when_empty;                                         \
    using ::bq::json::object_form_only;                                        \
    static const auto def = ::bq::json::detail::make_record<Type>(             \
        Name, ChoiceName, Tag, Reject, ObjectOnly __VA_OPT__(, ) __VA_ARGS__); \
    return def;                                                                \
  }

// A record that skips unknown keys.
#define BQ_JSON_RECORD(Type, Name, ...) \
  BQ_JSON_DEFINE_(Type, Name, "", "", false, false __VA_OPT__(, ) __VA_ARGS__)
// A record that skips unknown keys and has no array form.
#define BQ_JSON_OBJECT_RECORD(Type, Name, ...) \
  BQ_JSON_DEFINE_(Type, Name, "", "", false, true __VA_OPT__(, ) __VA_ARGS__)
// A record that fails on unknown keys.
#define BQ_JSON_STRICT_RECORD(Type, Name, ...) \
  BQ_JSON_DEFINE_(Type, Name, "", "", true, false __VA_OPT__(, ) __VA_ARGS__)
// A record that fails on unknown keys and has no array form.
#define BQ_JSON_STRICT_OBJECT_RECORD(Type, Name, ...) \
  BQ_JSON_DEFINE_(Type, Name, "", "", true, true __VA_OPT__(, ) __VA_ARGS__)
// An alternative of a tagged choice: debug name `Variant`, wire tag `Tag`.
#define BQ_JSON_VARIANT(Type, ChoiceName, Variant, Tag, ...) \
  BQ_JSON_DEFINE_(Type, Variant, ChoiceName, Tag, false, false __VA_OPT__(, ) __VA_ARGS__)
#define BQ_JSON_STRICT_VARIANT(Type, ChoiceName, Variant, Tag, ...) \
  BQ_JSON_DEFINE_(Type, Variant, ChoiceName, Tag, true, false __VA_OPT__(, ) __VA_ARGS__)

#define BQ_JSON_ENUM(Type, Name, ...)                                               \
  [[maybe_unused]] inline const auto& bq_json_enum(const Type*) {                   \
    using ::bq::json::item;                                                         \
    static const auto def = ::bq::json::detail::make_enum<Type>(Name, __VA_ARGS__); \
    return def;                                                                     \
  }

// A tagged choice over std::variant; TagKey "" for external tagging.
#define BQ_JSON_CHOICE(Type, Name, TagKey)                                                   \
  [[maybe_unused]] inline const ::bq::json::detail::ChoiceDef& bq_json_choice(const Type*) { \
    static const ::bq::json::detail::ChoiceDef def{Name, TagKey};                            \
    return def;                                                                              \
  }
