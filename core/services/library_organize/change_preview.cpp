/*
 * Reads, writes and prints one previewed library change, a record whose type depends on its
 * "kind". Reading first resolves the kind, then passes the rest of the value to a table-driven
 * reader that accepts a record as an object or as an array of its fields in order. Each record
 * type has one static spec listing its fields, and that list drives both forms as well as the
 * error texts. Inner readers return an optional error string, where no value means success; the
 * outer ones turn it into a failed Result. Writing goes the other way, with the kind first and the
 * members of the record after it.
 */
#include "core/services/library_organize/change_preview.h"

#include <fmt/format.h>

#include <array>
#include <functional>

#include "core/json/source.h"

namespace bq::library_organize {
namespace {

using nlohmann::json;

// The position of a name is the numeric value of its enumerator, since both lookups cast between
// the two. A new kind must be inserted at the same place here and in the enum.
constexpr std::array<std::string_view, kLibraryOrganizeChangeKindCount> kKindNames = {
    "update_book_metadata", "create_folder",   "rename_folder",   "move_book_to_folder",
    "add_book_tag",         "remove_book_tag", "rename_book_tag", "rename_author",
    "delete_book",          "delete_folder"};

constexpr std::string_view kChangeExpecting = "internally tagged enum LibraryOrganizeChangePreview";

// "invalid type: {found}, expected {expected}" for `value`.
std::string type_error(const json& value, std::string_view expected) {
  auto source = ::bq::json::value_source(value);
  source->invalid_type(expected);
  return source->message();
}

std::string missing(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string length_error(size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

// Only a record with a single field, such as the create-folder one, needs the singular.
std::string sequence_text(size_t fields) {
  return fields == 1 ? std::string("1 element in sequence")
                     : fmt::format("{} elements in sequence", fields);
}

using Error = std::optional<std::string>;

Error read_text(const json& v, std::string& out) {
  if (!v.is_string()) return type_error(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

// Null clears the target and is no error; a value that is neither null nor a string fails with the
// string error.
Error read_optional_text(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::string text;
  if (auto e = read_text(v, text)) return e;
  out = std::move(text);
  return std::nullopt;
}

Error read_count(const json& v, uint64_t& out) {
  // The parser stores a non-negative integer as unsigned, so 3 is taken here.
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return std::nullopt;
  }
  // Unsigned values have already returned, so this branch sees signed ones: -3 gives "invalid
  // value: integer `-3`, expected usize". A fraction such as 2.5 falls through to the type error.
  if (v.is_number_integer()) {
    return fmt::format("invalid value: integer `{}`, expected usize", v.get<int64_t>());
  }
  return type_error(v, "usize");
}

// The first item that is not a string ends the read, and out then holds the items before it.
Error read_text_list(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return type_error(v, "a sequence");
  out.clear();
  for (const auto& item : v) {
    std::string text;
    if (auto e = read_text(item, text)) return e;
    out.push_back(std::move(text));
  }
  return std::nullopt;
}

Error read_patch(const json& v, MetadataPatch& out) {
  if (!v.is_object()) return type_error(v, "a map");
  out.clear();
  for (const auto& [key, value] : v.items()) {
    // A null value keeps its key with no text, which stays distinct from a key that is absent from
    // the patch.
    std::optional<std::string> text;
    if (auto e = read_optional_text(value, text)) return e;
    out[key] = std::move(text);
  }
  return std::nullopt;
}

// One field of a record: its name, whether it may be left out, and how it is
// read into the record.
template <class R>
struct FieldSpec {
  std::string_view name;
  bool optional;
  std::function<Error(const json&, R&)> read;
};

// The order of fields is the element order of the array form, so reordering them changes what an
// array means. The two texts are the expectations named in errors, and the count in array_text
// must match the number of fields.
template <class R>
struct RecordSpec {
  std::string_view object_text;
  std::string_view array_text;
  std::vector<FieldSpec<R>> fields;
};

// Records read within a change reject long arrays with "{} elements in
// sequence".
template <class R>
Error read_record(const json& v, const RecordSpec<R>& spec, R& out) {
  // Starting from a fresh record leaves an omitted optional field at its default instead of a
  // value from an earlier read.
  out = R{};
  if (v.is_object()) {
    std::vector<bool> seen(spec.fields.size(), false);
    for (const auto& [key, value] : v.items()) {
      for (size_t i = 0; i < spec.fields.size(); ++i) {
        // A key that matches no field falls out of the inner loop and is ignored.
        if (spec.fields[i].name != key) continue;
        seen[i] = true;
        // A bad value is reported before any missing field, because the check for missing ones
        // runs after all keys were read.
        if (auto e = spec.fields[i].read(value, out)) return e;
        break;
      }
    }
    for (size_t i = 0; i < spec.fields.size(); ++i) {
      if (!seen[i] && !spec.fields[i].optional) return missing(spec.fields[i].name);
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    // The two length errors name different expectations. For the four metadata fields, 3 elements
    // give "invalid length 3, expected struct LibraryOrganizeBookMetadata with 4 elements", while
    // 5 give "invalid length 5, expected 4 elements in sequence".
    if (v.size() < spec.fields.size()) return length_error(v.size(), spec.array_text);
    if (v.size() > spec.fields.size())
      return length_error(v.size(), sequence_text(spec.fields.size()));
    for (size_t i = 0; i < spec.fields.size(); ++i) {
      if (auto e = spec.fields[i].read(v[i], out)) return e;
    }
    return std::nullopt;
  }
  return type_error(v, spec.object_text);
}

// Binds a name to a member pointer, so one generic reader can fill any record. This one is
// required; the optional variant below may be missing or null.
template <class R, class M>
FieldSpec<R> text_field(std::string_view name, M R::*member) {
  return {name, false, [member](const json& v, R& r) { return read_text(v, r.*member); }};
}
template <class R, class M>
FieldSpec<R> optional_text_field(std::string_view name, M R::*member) {
  return {name, true, [member](const json& v, R& r) { return read_optional_text(v, r.*member); }};
}
template <class R>
FieldSpec<R> count_field(std::string_view name, uint64_t R::*member) {
  return {name, false, [member](const json& v, R& r) { return read_count(v, r.*member); }};
}

const RecordSpec<LibraryOrganizeBookMetadata>& metadata_spec() {
  using R = LibraryOrganizeBookMetadata;
  // Built on first use and shared afterwards; the specs below follow the same pattern.
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeBookMetadata",
      "struct LibraryOrganizeBookMetadata with 4 elements",
      {text_field("title", &R::title), optional_text_field("author", &R::author),
       optional_text_field("publisher", &R::publisher),
       optional_text_field("description", &R::description)}};
  return spec;
}

const RecordSpec<LibraryOrganizeFolderRef>& folder_ref_spec() {
  using R = LibraryOrganizeFolderRef;
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeFolderRef",
      "struct LibraryOrganizeFolderRef with 2 elements",
      {text_field("folder_uuid", &R::folder_uuid), text_field("name", &R::name)}};
  return spec;
}

// Reads a nested record through the same reader, so the metadata may also come as an array inside
// an object.
template <class R>
FieldSpec<R> metadata_field(std::string_view name, LibraryOrganizeBookMetadata R::*member) {
  return {name, false,
          [member](const json& v, R& r) { return read_record(v, metadata_spec(), r.*member); }};
}

template <class R>
FieldSpec<R> folder_ref_field(std::string_view name,
                              std::optional<LibraryOrganizeFolderRef> R::*member) {
  // Missing and null both end as no folder. A present folder is read into a local first, so a
  // failed read never leaves a half-filled one in the record.
  return {name, true, [member](const json& v, R& r) -> Error {
            if (v.is_null()) {
              (r.*member).reset();
              return std::nullopt;
            }
            LibraryOrganizeFolderRef ref;
            if (auto e = read_record(v, folder_ref_spec(), ref)) return e;
            r.*member = std::move(ref);
            return std::nullopt;
          }};
}

// Declared without a body: each record type supplies its own specialisation, and using a type that
// has none fails at link time.
template <class R>
const RecordSpec<R>& spec_of();

template <>
const RecordSpec<LibraryOrganizeUpdatePreview>& spec_of() {
  using R = LibraryOrganizeUpdatePreview;
  // The patch and the list of changed fields have no shared helper, so their readers are written
  // inline. Both are required, though an empty map or list passes.
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeUpdatePreview",
      "struct LibraryOrganizeUpdatePreview with 5 elements",
      {text_field("book_uuid", &R::book_uuid),
       metadata_field("before", &R::before),
       metadata_field("after", &R::after),
       {"metadata_patch", false,
        [](const json& v, R& r) { return read_patch(v, r.metadata_patch); }},
       {"changed_fields", false,
        [](const json& v, R& r) { return read_text_list(v, r.changed_fields); }}}};
  return spec;
}

template <>
const RecordSpec<LibraryOrganizeCreateFolderPreview>& spec_of() {
  using R = LibraryOrganizeCreateFolderPreview;
  // With one field the array form is a single element, such as ["Poetry"].
  static const RecordSpec<R> spec{"struct LibraryOrganizeCreateFolderPreview",
                                  "struct LibraryOrganizeCreateFolderPreview with 1 element",
                                  {text_field("name", &R::name)}};
  return spec;
}

template <>
const RecordSpec<LibraryOrganizeRenameFolderPreview>& spec_of() {
  using R = LibraryOrganizeRenameFolderPreview;
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeRenameFolderPreview",
      "struct LibraryOrganizeRenameFolderPreview with 3 elements",
      {text_field("folder_uuid", &R::folder_uuid), text_field("before_name", &R::before_name),
       text_field("after_name", &R::after_name)}};
  return spec;
}

template <>
const RecordSpec<LibraryOrganizeMoveBookPreview>& spec_of() {
  using R = LibraryOrganizeMoveBookPreview;
  // Either folder may be absent, which stands for a book outside any folder on that side of the
  // move.
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeMoveBookPreview",
      "struct LibraryOrganizeMoveBookPreview with 4 elements",
      {text_field("book_uuid", &R::book_uuid), text_field("title", &R::title),
       folder_ref_field("from_folder", &R::from_folder),
       folder_ref_field("to_folder", &R::to_folder)}};
  return spec;
}

// Serves both adding and removing a tag; the record does not say which, so the kind beside it has
// to.
template <>
const RecordSpec<LibraryOrganizeBookTagPreview>& spec_of() {
  using R = LibraryOrganizeBookTagPreview;
  static const RecordSpec<R> spec{"struct LibraryOrganizeBookTagPreview",
                                  "struct LibraryOrganizeBookTagPreview with 3 elements",
                                  {text_field("book_uuid", &R::book_uuid),
                                   text_field("title", &R::title), text_field("tag", &R::tag)}};
  return spec;
}

template <>
const RecordSpec<LibraryOrganizeRenameBookTagPreview>& spec_of() {
  using R = LibraryOrganizeRenameBookTagPreview;
  // Has the same fields as the author rename below but is a type of its own, which lets
  // make_change choose the kind by overload.
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeRenameBookTagPreview",
      "struct LibraryOrganizeRenameBookTagPreview with 3 elements",
      {text_field("before_name", &R::before_name), text_field("after_name", &R::after_name),
       count_field("book_count", &R::book_count)}};
  return spec;
}

template <>
const RecordSpec<LibraryOrganizeRenameAuthorPreview>& spec_of() {
  using R = LibraryOrganizeRenameAuthorPreview;
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeRenameAuthorPreview",
      "struct LibraryOrganizeRenameAuthorPreview with 3 elements",
      {text_field("before_name", &R::before_name), text_field("after_name", &R::after_name),
       count_field("book_count", &R::book_count)}};
  return spec;
}

template <>
const RecordSpec<LibraryOrganizeDeleteBookPreview>& spec_of() {
  using R = LibraryOrganizeDeleteBookPreview;
  // The author and the folder are the optional ones here; the uuid and the title must be present.
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeDeleteBookPreview",
      "struct LibraryOrganizeDeleteBookPreview with 4 elements",
      {text_field("book_uuid", &R::book_uuid), text_field("title", &R::title),
       optional_text_field("author", &R::author), folder_ref_field("folder", &R::folder)}};
  return spec;
}

template <>
const RecordSpec<LibraryOrganizeDeleteFolderPreview>& spec_of() {
  using R = LibraryOrganizeDeleteFolderPreview;
  static const RecordSpec<R> spec{
      "struct LibraryOrganizeDeleteFolderPreview",
      "struct LibraryOrganizeDeleteFolderPreview with 3 elements",
      {text_field("folder_uuid", &R::folder_uuid), text_field("name", &R::name),
       count_field("book_count", &R::book_count)}};
  return spec;
}

// Reads the record and stores it together with its kind, which keeps the two in agreement. The
// caller picks the record type that belongs to the kind.
template <class R>
Result<LibraryOrganizeChangePreview> read_kind_record(LibraryOrganizeChangeKind kind,
                                                      const json& input) {
  R record;
  if (auto e = read_record(input, spec_of<R>(), record)) return fail(std::move(*e));
  LibraryOrganizeChangePreview change;
  change.kind = kind;
  change.record = std::move(record);
  return change;
}

Result<LibraryOrganizeChangePreview> read_body(LibraryOrganizeChangeKind kind, const json& input) {
  using K = LibraryOrganizeChangeKind;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind here.
  switch (kind) {
    case K::UpdateBookMetadata:
      return read_kind_record<LibraryOrganizeUpdatePreview>(kind, input);
    case K::CreateFolder:
      return read_kind_record<LibraryOrganizeCreateFolderPreview>(kind, input);
    case K::RenameFolder:
      return read_kind_record<LibraryOrganizeRenameFolderPreview>(kind, input);
    case K::MoveBookToFolder:
      return read_kind_record<LibraryOrganizeMoveBookPreview>(kind, input);
    case K::AddBookTag:
    case K::RemoveBookTag:
      return read_kind_record<LibraryOrganizeBookTagPreview>(kind, input);
    case K::RenameBookTag:
      return read_kind_record<LibraryOrganizeRenameBookTagPreview>(kind, input);
    case K::RenameAuthor:
      return read_kind_record<LibraryOrganizeRenameAuthorPreview>(kind, input);
    case K::DeleteBook:
      return read_kind_record<LibraryOrganizeDeleteBookPreview>(kind, input);
    case K::DeleteFolder:
      return read_kind_record<LibraryOrganizeDeleteFolderPreview>(kind, input);
  }
  // Reached only by a number outside the enumerators, which read_kind does not produce.
  return fail("unknown library organize change kind");
}

Result<LibraryOrganizeChangeKind> read_kind(const json& tag) {
  if (!tag.is_string()) return fail(type_error(tag, "variant identifier"));
  const auto& text = tag.get_ref<const std::string&>();
  if (auto kind = change_kind_from_name(text)) return *kind;
  // An unknown name is answered with the full list of accepted ones, in table order: "unknown
  // variant `x`, expected one of `update_book_metadata`, `create_folder`" and so on.
  std::string expected = "one of ";
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (i) expected += ", ";
    expected += fmt::format("`{}`", kKindNames[i]);
  }
  return fail(fmt::format("unknown variant `{}`, expected {}", text, expected));
}

}  // namespace

std::string_view change_kind_name(LibraryOrganizeChangeKind kind) {
  // The kind must be one of the enumerators, as it is used as an index without a range check.
  return kKindNames[static_cast<size_t>(kind)];
}

// An exact, case-sensitive match; anything else gives no value.
std::optional<LibraryOrganizeChangeKind> change_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<LibraryOrganizeChangeKind>(i);
  }
  return std::nullopt;
}

// Defines one overload for each record type that belongs to a single kind, so a caller cannot pair
// a record with the wrong kind. The tag record serves two kinds and gets its own function with a
// flag below.
#define BQ_MAKE_CHANGE(Record, Kind)                             \
  LibraryOrganizeChangePreview make_change(Record record) {      \
    return {LibraryOrganizeChangeKind::Kind, std::move(record)}; \
  }
BQ_MAKE_CHANGE(LibraryOrganizeUpdatePreview, UpdateBookMetadata)
BQ_MAKE_CHANGE(LibraryOrganizeCreateFolderPreview, CreateFolder)
BQ_MAKE_CHANGE(LibraryOrganizeRenameFolderPreview, RenameFolder)
BQ_MAKE_CHANGE(LibraryOrganizeMoveBookPreview, MoveBookToFolder)
BQ_MAKE_CHANGE(LibraryOrganizeRenameBookTagPreview, RenameBookTag)
BQ_MAKE_CHANGE(LibraryOrganizeRenameAuthorPreview, RenameAuthor)
BQ_MAKE_CHANGE(LibraryOrganizeDeleteBookPreview, DeleteBook)
BQ_MAKE_CHANGE(LibraryOrganizeDeleteFolderPreview, DeleteFolder)
#undef BQ_MAKE_CHANGE

LibraryOrganizeChangePreview make_change(LibraryOrganizeBookTagPreview record, bool adding) {
  return {adding ? LibraryOrganizeChangeKind::AddBookTag : LibraryOrganizeChangeKind::RemoveBookTag,
          std::move(record)};
}

// Accepts both forms of a tagged change. In an object the kind may stand anywhere among the keys;
// in an array it must be the first element. Any other JSON type is a type error.
Result<LibraryOrganizeChangePreview> read_change_preview(const nlohmann::json& value) {
  if (value.is_object()) {
    auto tag = value.find("kind");
    if (tag == value.end()) return fail(missing("kind"));
    const auto kind = BQ_TRY(read_kind(*tag));
    // The input is const, so the kind is removed from a copy and the record reader sees only the
    // fields of the record.
    json input = value;
    input.erase("kind");
    return read_body(kind, input);
  }
  if (value.is_array()) {
    if (value.empty()) return fail(missing("kind"));
    const auto kind = BQ_TRY(read_kind(value[0]));
    json input = json::array();
    // The remaining elements move up by one: ["create_folder","Poetry"] becomes ["Poetry"]. Length
    // errors therefore count without the kind, and ["create_folder"] alone reports length 0.
    for (size_t i = 1; i < value.size(); ++i) input.push_back(value[i]);
    return read_body(kind, input);
  }
  return fail(type_error(value, kChangeExpecting));
}

}  // namespace bq::library_organize

namespace bq::json {

using library_organize::LibraryOrganizeChangePreview;

bool Codec<LibraryOrganizeChangePreview>::read(Source& s, LibraryOrganizeChangePreview& out) {
  Kind kind;
  if (!s.peek(kind)) return false;
  // Other types are refused before the value is read, with the same expectation text as
  // kChangeExpecting; the two should be changed together.
  if (kind != Kind::Object && kind != Kind::Array) {
    return s.invalid_type("internally tagged enum LibraryOrganizeChangePreview");
  }
  nlohmann::json value;
  // The whole value is read into a tree first, because the kind decides how the other keys are
  // read and may come after them.
  if (!s.read_json(value)) return false;
  auto change = library_organize::read_change_preview(value);
  if (!change) {
    s.fail(change.error().message);
    return false;
  }
  // out is assigned only after a complete read, so a failure leaves it as it was.
  out = std::move(*change);
  return true;
}

void Codec<LibraryOrganizeChangePreview>::write(std::string& o,
                                                const LibraryOrganizeChangePreview& v) {
  // The object is opened and closed here while the record adds only its members, so the kind and
  // the fields end up side by side in one object.
  o += "{\"kind\":";
  append_json_string(o, library_organize::change_kind_name(v.kind));
  // The visit follows the record held in the variant, whereas the name above comes from the kind;
  // a change built by hand must keep the two matching.
  std::visit(
      [&](const auto& record) {
        Codec<std::decay_t<decltype(record)>>::write_members(o, record, false);
      },
      v.record);
  o += '}';
}

void Codec<LibraryOrganizeChangePreview>::debug(std::string& o,
                                                const LibraryOrganizeChangePreview& v,
                                                bool multiline, int indent) {
  // Prints the kind by its JSON name, then a space and the debug form of the record.
  o += library_organize::change_kind_name(v.kind);
  o += ' ';
  std::visit(
      [&](const auto& record) {
        Codec<std::decay_t<decltype(record)>>::debug(o, record, multiline, indent);
      },
      v.record);
}

}  // namespace bq::json
