/*
 * Builds a comic's library record from its zip: title, writer, publisher and summary come from a
 * ComicInfo.xml entry, the cover from a page image. read_cbz_metadata drives it: it opens the
 * archive, lists the pages, picks one ComicInfo entry and has its text read twice, once for the
 * values and once for the front cover's page index. A ComicInfo entry that is absent or unreadable
 * costs just those values, whereas an archive that won't open or a page listing that fails ends
 * the read with an error.
 */
#include "formats/cbz/cbz_metadata.h"

#include "core/utils/markup_escape.h"
#include "formats/book_extractor/cover_image.h"
#include "formats/book_extractor/zip_entries.h"
#include "formats/cbz/cbz_pages.h"
#include "formats/text/unicode.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_encoding.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::cbz {
namespace {

using book_extractor::MetadataValue;
using xml::EventKind;

std::string_view last_component(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// References are resolved strictly: the five XML names and numeric ones such as #65, which gives
// "A". Anything else yields nullopt, and the caller then adds nothing, so "&foo;" vanishes from a
// value.
std::optional<std::string> basic_reference_text(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  if (auto c = xml::parse_char_reference(name, /*lenient=*/false)) {
    std::string out;
    text::append_utf8(out, *c);
    return out;
  }
  return std::nullopt;
}

// An entry at the root beats one in a folder, and within a rank the bytewise smaller name wins.
// With "a/ComicInfo.xml" and "comicinfo.xml" the ranks are 1 and 0, so the second is chosen. Null
// when there is none.
const archive::ArchiveEntry* choose_comic_info(const archive::ArchiveIndex& index) {
  const archive::ArchiveEntry* best = nullptr;
  auto rank = [](const archive::ArchiveEntry& e) {
    return e.name.find('/') == std::string::npos ? 0 : 1;
  };
  for (const archive::ArchiveEntry& entry : index.entries()) {
    if (!is_comic_info_entry(entry)) continue;
    if (best == nullptr || rank(entry) < rank(*best) ||
        (rank(entry) == rank(*best) && entry.name < best->name)) {
      best = &entry;
    }
  }
  return best;
}

std::optional<MetadataValue> text_value(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return MetadataValue::of_text(std::move(*text));
}

}  // namespace

bool is_comic_info_entry(const archive::ArchiveEntry& entry) {
  if (entry.is_directory) return false;
  const std::string_view last = last_component(entry.name);
  return text::is_valid_utf8(last) && text::ascii_iequals(last, "comicinfo.xml");
}

ComicInfoValues read_comic_info_values(std::string_view comic_info_xml) {
  ComicInfoValues values;
  xml::Tokenizer tokenizer(comic_info_xml);
  std::vector<std::string> stack;
  std::optional<std::string> capturing;
  std::string buffer;
  auto slot = [&](std::string_view name) -> std::optional<std::string>* {
    if (name == "Title") return &values.title;
    if (name == "Writer") return &values.writer;
    if (name == "Publisher") return &values.publisher;
    if (name == "Summary") return &values.summary;
    return nullptr;
  };
  for (;;) {
    const xml::Event& e = tokenizer.next();
    switch (e.kind) {
      case EventKind::kStartTag: {
        std::string name(xml::local_part(e.name));
        // A capture starts only for a direct child of the root, when the stack holds just
        // "ComicInfo". A Title inside Series finds two names on the stack and is passed over.
        if (!capturing && slot(name) != nullptr && stack.size() == 1 && stack[0] == "ComicInfo") {
          capturing = name;
          buffer.clear();
        }
        stack.push_back(std::move(name));
        break;
      }
      case EventKind::kEndTag: {
        if (stack.empty()) return {};
        const std::string popped = std::move(stack.back());
        stack.pop_back();
        if (capturing && popped == *capturing) {
          // A repeated element replaces the earlier value, and a blank one clears it: "First" and
          // then " Quay " leaves "Quay".
          const std::string_view trimmed = text::trim_unicode_whitespace(buffer);
          *slot(popped) = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
          capturing.reset();
        }
        break;
      }
      case EventKind::kText:
      case EventKind::kCData:
        if (capturing) buffer.append(e.content);
        break;
      case EventKind::kReference:
        if (capturing) {
          if (auto t = basic_reference_text(e.name)) buffer += *t;
        }
        break;
      case EventKind::kError:
        return {};
      case EventKind::kEnd:
        // Input that ends with an element still open counts as malformed, and the values read so
        // far are dropped.
        if (!stack.empty()) return {};
        return values;
      default:
        break;
    }
  }
}

Result<book_extractor::ExtractedBookMetadata> read_cbz_metadata(
    const std::filesystem::path& path, std::optional<std::string_view> import_file_name) {
  auto index = archive::open_archive(path, archive::kDefaultArchiveLimits, /*book_mode=*/true);
  if (!index) {
    return fail(index.error().with_code_prefix().context("cannot open CBZ zip: " +
                                                         text::utf8_lossy(path.string())));
  }
  const std::vector<std::string> pages = BQ_TRY(cbz_page_names(*index));

  ComicInfoValues values;
  std::optional<std::uint64_t> front_cover;
  if (const archive::ArchiveEntry* info = choose_comic_info(*index)) {
    if (auto bytes = archive::materialize_entry(*index, info->index)) {
      auto text = xml::decode_xml_bytes(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (text) {
        values = read_comic_info_values(*text);
        // The cover index is taken from the text separately, so it can be present even when the
        // values came back empty.
        front_cover = book_extractor::comic_front_cover_index(*text);
      }
    }
  }

  std::optional<book_extractor::ExtractedCover> cover;
  if (!pages.empty()) {
    // The index counts from 0 in the sorted page list; one past the end, such as 5 with a single
    // page, falls back to the first page. If the chosen page can't be read, no other is tried and
    // the cover stays empty.
    const std::string& name =
        front_cover && *front_cover < pages.size() ? pages[*front_cover] : pages.front();
    if (auto bytes = book_extractor::read_zip_entry_bytes(*index, name)) {
      cover = book_extractor::ExtractedCover{std::move(*bytes),
                                             book_extractor::image_mime_type(name, {})};
    }
  }

  // The import name is preferred to the name on disk, and either keeps its extension: "  My
  // Comic.cbz " becomes "My Comic.cbz". The title stays empty if neither gives any text.
  if (!values.title) {
    if (import_file_name) {
      const std::string_view t = text::trim_unicode_whitespace(*import_file_name);
      if (!t.empty()) values.title = std::string(t);
    }
    if (!values.title) {
      const std::string name = path.filename().string();
      if (!name.empty() && name != "." && name != ".." && text::is_valid_utf8(name)) {
        const std::string_view t = text::trim_unicode_whitespace(name);
        if (!t.empty()) values.title = std::string(t);
      }
    }
  }

  book_extractor::RawBookMetadata raw;
  raw.title = text_value(std::move(values.title));
  raw.author = text_value(std::move(values.writer));
  raw.publisher = text_value(std::move(values.publisher));
  // The metadata builder reads descriptions as HTML; a plain-text summary is
  // escaped so that a "<" it holds is kept rather than taken for markup.
  if (values.summary) values.summary = escape_markup(*values.summary);
  raw.description = text_value(std::move(values.summary));
  return book_extractor::build_book_metadata(std::move(raw), std::move(cover));
}

}  // namespace bq::formats::cbz
