// Row records, declared once: the list of columns drives both the column list
// of a SELECT and the mapping of its rows back into the record.
//
//   struct BookTag {
//     std::string uuid;
//     std::optional<std::string> color;
//     int64_t updated_at = 0;
//     bool pinned = false;
//   };
//   BQ_ROW_RECORD(BookTag, column("uuid", &BookTag::uuid),
//                 column("color", &BookTag::color),
//                 column_expr("COALESCE(updated_at, 0)", &BookTag::updated_at),
//                 column("pinned", &BookTag::pinned))
//
//   row_columns<BookTag>()      "uuid, color, COALESCE(updated_at, 0), pinned"
//   row_columns<BookTag>("t")   "t.uuid, t.color, COALESCE(updated_at, 0), t.pinned"
//   read_row<BookTag>(stmt, 3)  the record from columns 3 to 6 of the current row
//
// Members are read in declaration order with the Statement conversion of
// their type: std::string as text, std::optional<std::string> as optional
// text, integers as integer (narrower ones are cast, since they are stored
// from values of that type), double as real, bool as boolean, and the
// optional forms of each; the first failing column is the row's error.
// `column(name, &T::m, convert)` reads the argument type of `convert` and
// stores its result; `column(name, &T::m, read)` with
// `Result<M> read(const Statement&, int index)` reads the value itself. `nested(&T::m)` reads the
// columns of another row record in its place; `nested(&T::m, "alias")` gives those columns their
// own table alias; `columns_of<B>()` reads those of a base class B that is
// a row record itself. An expression is used as written, never prefixed. A
// record may list members of its base classes, so a row can add columns to
// a record it derives from.
//
// BQ_ROW_COLUMNS(Type, a, b, ...) stands for the columns named as their
// members, column("a", &Type::a), column("b", &Type::b), and mixes with the
// other forms.
//
// The macro goes at namespace scope, in bq::db or in the record's own
// namespace, after the struct.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/db/connection.h"
#include "core/utils/error.h"

namespace bq::db {

// The argument by which a row record's declaration is found.
template <class T>
struct RowTag {};

template <class T>
concept RowRecord = requires {
  bq_row_record(RowTag<T>{});
};

template <class T, class M, class Convert = std::nullptr_t>
struct RowColumn {
  std::string_view sql;
  bool expression = false;
  M T::*member;
  Convert convert{};
};

template <class T, class S>
struct NestedRow {
  S T::*member;
  std::string_view alias;
};

template <class T, class M>
constexpr RowColumn<T, M> column(std::string_view name, M T::*member) {
  return {name, false, member};
}

template <class T, class M, class R, class A>
constexpr RowColumn<T, M, R (*)(A)> column(std::string_view name, M T::*member, R (*convert)(A)) {
  return {name, false, member, convert};
}

// A column read by `read(row, index)`, for checks of its own on the value.
template <class T, class M, class R>
constexpr RowColumn<T, M, Result<R> (*)(const Statement&, int)> column(
    std::string_view name, M T::*member, Result<R> (*read)(const Statement&, int)) {
  return {name, false, member, read};
}

template <class T, class M>
constexpr RowColumn<T, M> column_expr(std::string_view expression, M T::*member) {
  return {expression, true, member};
}

template <class T, class M, class R, class A>
constexpr RowColumn<T, M, R (*)(A)> column_expr(std::string_view expression, M T::*member,
                                                R (*convert)(A)) {
  return {expression, true, member, convert};
}

template <class T, class M, class R>
constexpr RowColumn<T, M, Result<R> (*)(const Statement&, int)> column_expr(
    std::string_view expression, M T::*member, Result<R> (*read)(const Statement&, int)) {
  return {expression, true, member, read};
}

// The columns of row record B, a base class of the record being declared.
template <class B>
struct BaseRow {
  std::string_view alias;
};

template <class B>
constexpr BaseRow<B> columns_of(std::string_view alias = {}) {
  return {alias};
}

template <class T, class S>
constexpr NestedRow<T, S> nested(S T::*member, std::string_view alias = {}) {
  return {member, alias};
}

namespace detail {

template <class M>
struct is_optional_row : std::false_type {};
template <class M>
struct is_optional_row<std::optional<M>> : std::true_type {};

// The stored form read for a converter's argument.
template <class A>
using RowReadType = std::conditional_t<
    std::is_same_v<std::decay_t<A>, std::string_view>, std::string,
    std::conditional_t<std::is_same_v<std::decay_t<A>, std::optional<std::string_view>>,
                       std::optional<std::string>, std::decay_t<A>>>;

template <class M>
Result<M> read_value(const Statement& row, int index) {
  if constexpr (std::is_same_v<M, std::string>) {
    return row.text(index);
  } else if constexpr (std::is_same_v<M, bool>) {
    return row.boolean(index);
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return row.integer(index);
  } else if constexpr (std::is_integral_v<M>) {
    return row.integer(index).map([](int64_t v) { return static_cast<M>(v); });
  } else if constexpr (std::is_same_v<M, double>) {
    return row.real(index);
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    return row.optional_text(index);
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
    return row.optional_boolean(index);
  } else if constexpr (std::is_same_v<M, std::optional<int64_t>>) {
    return row.optional_integer(index);
  } else if constexpr (is_optional_row<M>::value && std::is_integral_v<typename M::value_type>) {
    return row.optional_integer(index).map([](std::optional<int64_t> v) {
      return v ? M(static_cast<typename M::value_type>(*v)) : M();
    });
  } else if constexpr (std::is_same_v<M, std::optional<double>>) {
    return row.optional_real(index);
  } else {
    static_assert(sizeof(M) == 0, "no column conversion for this member type");
  }
}

template <class T, class... Items>
struct RowDef {
  std::tuple<Items...> items;
};

template <class T, class... Items>
RowDef<T, Items...> make_row_record(Items... items) {
  return {std::tuple{items...}};
}

template <RowRecord T>
const auto& row_def() {
  return bq_row_record(RowTag<T>{});
}

template <class Item>
struct ItemWidth;

template <RowRecord T>
int row_width() {
  return std::apply(
      [](const auto&... items) {
        return (0 + ... + ItemWidth<std::decay_t<decltype(items)>>::value());
      },
      row_def<T>().items);
}

template <class T, class M, class C>
struct ItemWidth<RowColumn<T, M, C>> {
  static int value() { return 1; }
};
template <class T, class S>
struct ItemWidth<NestedRow<T, S>> {
  static int value() { return row_width<S>(); }
};
template <class B>
struct ItemWidth<BaseRow<B>> {
  static int value() { return row_width<B>(); }
};

template <RowRecord T>
void append_columns(std::string& out, std::string_view alias);

template <class T, class M, class C>
void append_item(std::string& out, const RowColumn<T, M, C>& c, std::string_view alias) {
  if (!out.empty()) out += ", ";
  if (!c.expression && !alias.empty()) {
    out += alias;
    out += '.';
  }
  out += c.sql;
}

template <class T, class S>
void append_item(std::string& out, const NestedRow<T, S>& n, std::string_view alias) {
  append_columns<S>(out, n.alias.empty() ? alias : n.alias);
}

template <class B>
void append_item(std::string& out, const BaseRow<B>& b, std::string_view alias) {
  append_columns<B>(out, b.alias.empty() ? alias : b.alias);
}

template <RowRecord T>
void append_columns(std::string& out, std::string_view alias) {
  std::apply([&](const auto&... items) { (append_item(out, items, alias), ...); },
             row_def<T>().items);
}

template <RowRecord T>
Status read_into(const Statement& row, int& index, T& out);

template <class F>
struct ConvertArg;
template <class R, class A>
struct ConvertArg<R (*)(A)> {
  using type = A;
};

// `R` may derive from the class of the member.
template <class R, class T, class M, class C>
Status read_item(const Statement& row, int& index, R& out, const RowColumn<T, M, C>& c) {
  if constexpr (std::is_same_v<C, std::nullptr_t>) {
    out.*c.member = BQ_TRY(read_value<M>(row, index++));
  } else if constexpr (std::is_invocable_v<C, const Statement&, int>) {
    out.*c.member = BQ_TRY(c.convert(row, index++));
  } else {
    out.*c.member =
        c.convert(BQ_TRY(read_value<RowReadType<typename ConvertArg<C>::type>>(row, index++)));
  }
  return {};
}

template <class R, class T, class S>
Status read_item(const Statement& row, int& index, R& out, const NestedRow<T, S>& n) {
  return read_into<S>(row, index, out.*n.member);
}

template <class R, class B>
Status read_item(const Statement& row, int& index, R& out, const BaseRow<B>&) {
  return read_into<B>(row, index, static_cast<B&>(out));
}

template <RowRecord T>
Status read_into(const Statement& row, int& index, T& out) {
  Status status;
  std::apply(
      [&](const auto&... items) {
        ((status = read_item(row, index, out, items), status.has_value()) && ...);
      },
      row_def<T>().items);
  return status;
}

}  // namespace detail

// How many result columns the record reads.
template <RowRecord T>
int row_column_count() {
  static const int count = detail::row_width<T>();
  return count;
}

// The comma-separated column list of a SELECT, the plain names prefixed with
// `alias.` when one is given.
template <RowRecord T>
std::string row_columns(std::string_view alias = {}) {
  std::string out;
  detail::append_columns<T>(out, alias);
  return out;
}

// The record from the columns of the current row starting at `first_column`.
template <RowRecord T>
Result<T> read_row(const Statement& row, int first_column = 0) {
  T out{};
  int index = first_column;
  BQ_CHECK(detail::read_into<T>(row, index, out));
  return out;
}

// A named reader of one row record, for the places that pass a mapping as a
// value.
template <RowRecord T>
struct RowReader {
  Result<T> operator()(const Statement& row, int first_column = 0) const {
    return read_row<T>(row, first_column);
  }
};

}  // namespace bq::db

// BQ_ROW_COLUMNS(Type, a, b) is column("a", &Type::a), column("b", &Type::b):
// the columns named as their members.
#define BQ_ROW_COLUMNS(Type, ...) __VA_OPT__(BQ_ROW_EXPAND_(BQ_ROW_COLUMNS_(Type, __VA_ARGS__)))
#define BQ_ROW_COLUMNS_(Type, member, ...) \
  ::bq::db::column(#member, &Type::member) \
      __VA_OPT__(, BQ_ROW_COLUMNS_AGAIN_ BQ_ROW_PARENS_(Type, __VA_ARGS__))
#define BQ_ROW_COLUMNS_AGAIN_() BQ_ROW_COLUMNS_
#define BQ_ROW_PARENS_ ()
#define BQ_ROW_EXPAND_(...) BQ_ROW_EXPAND4_(BQ_ROW_EXPAND4_(BQ_ROW_EXPAND4_(__VA_ARGS__)))
#define BQ_ROW_EXPAND4_(...) BQ_ROW_EXPAND3_(BQ_ROW_EXPAND3_(BQ_ROW_EXPAND3_(__VA_ARGS__)))
#define BQ_ROW_EXPAND3_(...) BQ_ROW_EXPAND2_(BQ_ROW_EXPAND2_(BQ_ROW_EXPAND2_(__VA_ARGS__)))
#define BQ_ROW_EXPAND2_(...) BQ_ROW_EXPAND1_(BQ_ROW_EXPAND1_(BQ_ROW_EXPAND1_(__VA_ARGS__)))
#define BQ_ROW_EXPAND1_(...) __VA_ARGS__

#define BQ_ROW_RECORD(Type, ...)                                                  \
  [[maybe_unused]] inline const auto& bq_row_record(::bq::db::RowTag<Type>) {     \
    using ::bq::db::column;                                                       \
    using ::bq::db::column_expr;                                                  \
    using ::bq::db::nested;                                                       \
    static const auto def = ::bq::db::detail::make_row_record<Type>(__VA_ARGS__); \
    return def;                                                                   \
  }
