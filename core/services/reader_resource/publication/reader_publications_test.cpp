/*
 * Runs the three preparation tasks on small books written to a temporary directory and checks what
 * they leave behind: the descriptor, the manifest file, the session's resource table and the cache
 * directories. The fixture owns the service and turns a descriptor back into its session and
 * parsed manifest, which the tests then compare with each other. Key lists are compared in order,
 * so the layout of the manifests is pinned along with their values. The failure tests also check
 * that no session was registered.
 */
#include "core/services/reader_resource/publication/reader_publications.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "testing/archive/zip_writer.h"
#include "testing/mobi/mobi_test_writer.h"
#include "testing/reader_resource/reader_resource_test_support.h"

namespace bq::reader_resource {
namespace {

namespace fs = std::filesystem;
namespace zt = formats::archive::testing;
namespace mt = formats::mobi::testing;
using ojson = nlohmann::ordered_json;

// The default book id of request(). Tests that need a second book of the same file pass another
// one.
constexpr const char* kUuid = "5d1c7e2a-0b7f-4c55-9a3e-2f6b8c1d0e4f";

// Reads raw bytes, so the length of the string is the size of the file.
std::string read_text(const fs::path& path) {
  const zt::Bytes bytes = zt::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Returns the keys in the order they were written, because ordered_json keeps insertion order.
// Comparing the result with a list therefore checks the order too.
std::vector<std::string> keys_of(const ojson& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Spells out the expected error text byte for byte. Code and phase are inserted without escaping,
// so they must be free of quotes and backslashes.
std::string payload(const char* code, const char* phase) {
  return std::string("{\"code\":\"") + code + "\",\"phase\":\"" + phase +
         "\",\"protocol_version\":1}";
}

// Every resource id of a session except the manifest's.
std::set<std::string> content_ids(const ReaderResourceSession& session) {
  std::set<std::string> ids;
  for (const auto& [id, entry] : session.resources) {
    if (!std::holds_alternative<ManifestResource>(entry)) ids.insert(id);
  }
  return ids;
}

// Gives each test its own directory, cache root and service, so counts of sessions and cache
// directories start from nothing.
class ReaderPublicationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_root_ = dir_.path() / "cache";
    service_ = testing::make_service(cache_root_);
  }
  // Drops the fixture's hold on the service while the temporary directory still exists.
  void TearDown() override { service_.reset(); }

  PreparationRequest request(const fs::path& source, ReaderFormat format,
                             std::string uuid = kUuid) {
    return PreparationRequest{service_, std::move(uuid), source, format};
  }

  // Returns null after a recorded failure when the session is not registered. An ASSERT cannot be
  // used in a function that returns a value, so callers check the pointer where they depend on it.
  std::shared_ptr<ReaderResourceSession> session(const ReaderSessionDescriptor& descriptor) {
    auto found = find_session(*service_, descriptor.session_id);
    EXPECT_TRUE(found) << descriptor.session_id;
    return found;
  }

  // The manifest as written, checked against the descriptor and the table.
  ojson manifest(const ReaderSessionDescriptor& descriptor) {
    const fs::path path = session_manifest_path(*service_, descriptor.session_id);
    const std::string text = read_text(path);
    EXPECT_EQ(text.size(), descriptor.manifest_size);
    EXPECT_EQ(descriptor.protocol_version, 1);
    auto s = session(descriptor);
    if (s) {
      // at() throws when the table lacks the manifest's id, which ends the test as a failure.
      const auto& entry = s->resources.at(descriptor.manifest_resource_id);
      EXPECT_EQ(std::get<ManifestResource>(entry).path, path);
      EXPECT_EQ(std::get<ManifestResource>(entry).size, text.size());
    }
    // The manifest has to be compact. The search looks inside strings as well, so entry names,
    // titles and other text in the test books must not contain spaces or newlines.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    return ojson::parse(text);
  }

  // Takes the sessions lock itself, so it must not be called with that lock held.
  std::size_t session_count() {
    std::lock_guard lock(service_->sessions_mutex);
    return service_->sessions.size();
  }

  fs::path books_dir() const { return cache_root_ / "reader-resource-v2" / "books"; }

  // Declared before the service, so it is destroyed after it.
  zt::TempDir dir_;
  fs::path cache_root_;
  std::shared_ptr<ReaderResourceService> service_;
};

// ---------------------------------------------------------------------------
// Archive publications

const char kContainer[] =
    "<?xml version=\"1.0\"?><container version=\"1.0\" "
    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
    "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";

// The package names its unique identifier because the IDPF font scheme derives its key from it.
// Manifest and spine are empty, as the tests using this book look at container entries and not at
// pages.
const char kPackage[] =
    "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
    "unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:identifier id=\"uid\">urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427</dc:identifier>"
    "<dc:title>Fonts</dc:title></metadata><manifest/><spine/></package>";

std::string encryption_of(std::string_view font) {
  return std::string(
             "<?xml version=\"1.0\"?><encryption "
             "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
             "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
             "<enc:EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
             "<enc:CipherData><enc:CipherReference URI=\"") +
         std::string(font) + "\"/></enc:CipherData></enc:EncryptedData></encryption>";
}

// An EPUB with a directory entry, one obfuscated and one plain font.
zt::Bytes font_epub() {
  // The entries are written in the order of kFontEpubNames, with "mimetype" first and uncompressed
  // as EPUB requires.
  zt::ZipWriter zip;
  zip.add_stored("mimetype", "application/epub+zip");
  zip.add_deflated("META-INF/container.xml", kContainer);
  zip.add_deflated("META-INF/encryption.xml", encryption_of("OEBPS/fonts/hidden.otf"));
  zip.add_deflated("OEBPS/content.opf", kPackage);
  zip.add_directory("OEBPS/fonts/");
  // Only this font is named in the encryption descriptor. The plain one differs in size and
  // content, so a mix-up of the two would show.
  zip.add_stored("OEBPS/fonts/hidden.otf", std::string(2000, 'h'));
  zip.add_stored("OEBPS/fonts/plain.otf", std::string(1500, 'p'));
  return zip.finish().bytes;
}

// Has to follow font_epub() entry by entry; a change to one needs the same change in the other.
const std::vector<std::string> kFontEpubNames = {
    "mimetype",     "META-INF/container.xml", "META-INF/encryption.xml", "OEBPS/content.opf",
    "OEBPS/fonts/", "OEBPS/fonts/hidden.otf", "OEBPS/fonts/plain.otf"};

// The entries of the manifest against the container's names in ZIP order and
// the session's table.
void expect_entries_match(const ojson& manifest, const ReaderResourceSession& session,
                          const std::vector<std::string>& names,
                          const std::set<std::string>& transformed) {
  const auto& archive_entries = session.archive_source->entries();
  const ojson& listed = manifest.at("entries");
  // Both sizes are asserted before the loop, which indexes the two lists and `names` with the same
  // i.
  ASSERT_EQ(listed.size(), names.size());
  ASSERT_EQ(archive_entries.size(), names.size());
  std::size_t files = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ojson& item = listed[i];
    const auto& entry = archive_entries[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(keys_of(item), (std::vector<std::string>{"resourceId", "filename", "uncompressedSize",
                                                       "directory", "transformApplied"}));
    EXPECT_EQ(item.at("filename"), names[i]);
    EXPECT_EQ(entry.name, names[i]);
    EXPECT_EQ(item.at("uncompressedSize"), entry.uncompressed_size);
    EXPECT_EQ(item.at("directory"), entry.is_directory);
    // The expected set holds names while the session's set holds entry indexes. Checking both
    // against the same name shows that the manifest flag and the session agree.
    EXPECT_EQ(item.at("transformApplied"), transformed.contains(entry.name));
    EXPECT_EQ(session.transform_set.contains(entry.index), transformed.contains(entry.name));
    if (entry.is_directory) {
      EXPECT_TRUE(item.at("resourceId").is_null());
      // A directory has no resource, so it is not counted in `files`.
      continue;
    }
    ++files;
    // The id from the manifest must lead back to the same container entry, or a reader would be
    // served the wrong bytes.
    const auto& resource = session.resources.at(item.at("resourceId").get<std::string>());
    EXPECT_EQ(std::get<ArchiveEntryResource>(resource).entry_index, entry.index);
  }
  // The one extra resource is the manifest. The font book has seven entries, one of them a
  // directory, so six files make a table of seven.
  EXPECT_EQ(session.resources.size(), files + 1);
  EXPECT_EQ(session.transform_set.size(), transformed.size());
}

TEST_F(ReaderPublicationsTest, ArchiveManifestsListEveryEntryInOrder) {
  // A comic with a directory, a stored and a deflated page, so both ways of packing an entry are
  // listed.
  zt::ZipWriter comic;
  comic.add_directory("pages/");
  comic.add_stored("pages/001.png", "png one");
  comic.add_deflated("pages/002.png", std::string(300, 'x'));
  struct Case {
    std::string name;
    zt::Bytes bytes;
    ReaderFormat format;
    std::vector<std::string> names;
    std::set<std::string> transformed;
  };
  const Case cases[] = {
      {"fonts.epub", font_epub(), ReaderFormat::kEpub, kFontEpubNames, {"OEBPS/fonts/hidden.otf"}},
      // The same container as a comic: nothing is transformed.
      {"fonts.cbz", font_epub(), ReaderFormat::kCbz, kFontEpubNames, {}},
      {"comic.cbz",
       comic.finish().bytes,
       ReaderFormat::kCbz,
       {"pages/", "pages/001.png", "pages/002.png"},
       {}},
      {"empty.epub", zt::ZipWriter().finish().bytes, ReaderFormat::kEpub, {}, {}},
      {"empty.cbz", zt::ZipWriter().finish().bytes, ReaderFormat::kCbz, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_.write(c.name, c.bytes);
    auto prepared = build_archive_publication(request(path, c.format));
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->format, c.format);
    auto s = session(*prepared);
    ASSERT_TRUE(s);
    const ojson m = manifest(*prepared);
    const bool epub = c.format == ReaderFormat::kEpub;
    std::vector<std::string> top = {"protocolVersion", "archiveRevision", "format", "entries"};
    // Position 2 puts the key between "archiveRevision" and "format", where the builder writes it
    // for an EPUB.
    if (epub) top.insert(top.begin() + 2, "epubTransformRevision");
    EXPECT_EQ(keys_of(m), top);
    EXPECT_EQ(m.at("protocolVersion"), 1);
    EXPECT_EQ(m.at("archiveRevision"), "archive-v1");
    if (epub) {
      EXPECT_EQ(m.at("epubTransformRevision"), "epub-obfuscation-v1");
    }
    EXPECT_EQ(m.at("format"), epub ? "epub" : "cbz");
    expect_entries_match(m, *s, c.names, c.transformed);

    // An archive session sets neither of the other two sources.
    EXPECT_FALSE(s->mobi_source);
    EXPECT_FALSE(s->fb2_source);
    // The key doubles as the name of the book's directory below "books".
    EXPECT_EQ(s->book_cache_key.size(), 64u);
    EXPECT_EQ(s->book_cache->directory(), books_dir() / s->book_cache_key);
    EXPECT_EQ(s->entries_dir, s->book_cache->directory() / "entries");
    EXPECT_TRUE(fs::is_directory(s->entries_dir));
    // Preparing a book uses none of the session's permits and leaves it open.
    EXPECT_EQ(s->materialization_permits.available, 2u);
    EXPECT_FALSE(s->closed.load());
  }
}

// A book's pages load by name only what an EPUB's manifest lists; a comic's
// pages, any of its files. The reading system reads the rest by its ids.
TEST_F(ReaderPublicationsTest, PagesLoadByNameOnlyWhatTheManifestLists) {
  zt::ZipWriter zip;
  // The package lists ch.xhtml and blue.png relative to its own folder, so the entries meant are
  // OEBPS/ch.xhtml and OEBPS/blue.png. red.png is in the container but not in the package.
  zip.add_stored("mimetype", "application/epub+zip");
  zip.add_deflated("META-INF/container.xml", kContainer);
  zip.add_deflated(
      "OEBPS/content.opf",
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
      "version=\"3.0\"><metadata/><manifest><item id=\"c\" href=\"ch.xhtml\" "
      "media-type=\"application/xhtml+xml\"/><item id=\"b\" href=\"blue.png\" "
      "media-type=\"image/png\"/></manifest><spine><itemref idref=\"c\"/></spine></package>");
  zip.add_deflated("OEBPS/ch.xhtml", "<html/>");
  zip.add_stored("OEBPS/blue.png", "blue");
  zip.add_stored("OEBPS/red.png", "red");
  const zt::Bytes bytes = zip.finish().bytes;
  struct Case {
    const char* name;
    bool epub_serves;
  };
  // The flag counts for the EPUB pass only. In the comic pass a name is served if the container
  // has it, which leaves out just none.png.
  const Case cases[] = {{"OEBPS/ch.xhtml", true},          {"OEBPS/blue.png", true},
                        {"OEBPS/red.png", false},          {"OEBPS/content.opf", false},
                        {"META-INF/container.xml", false}, {"OEBPS/none.png", false}};
  // The same bytes are opened in both formats, so a difference in the result comes from the format
  // and not from the container.
  for (const ReaderFormat format : {ReaderFormat::kEpub, ReaderFormat::kCbz}) {
    const bool epub = format == ReaderFormat::kEpub;
    auto prepared =
        build_archive_publication(request(dir_.write(epub ? "b.epub" : "b.cbz", bytes), format));
    ASSERT_TRUE(prepared) << prepared.error();
    auto s = session(*prepared);
    ASSERT_TRUE(s);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(epub ? "epub " : "cbz ") + c.name);
      const auto id = page_entry_resource(*s, c.name);
      // Compared as a string_view, because comparing the two char pointers would compare
      // addresses.
      const bool exists = std::string_view(c.name) != "OEBPS/none.png";
      EXPECT_EQ(id.has_value(), epub ? c.epub_serves : exists);
      // Every file keeps its id, by which the reading system reads it.
      if (id) {
        EXPECT_TRUE(std::holds_alternative<ArchiveEntryResource>(s->resources.at(*id)));
      }
    }
  }
}

TEST_F(ReaderPublicationsTest, PandocEpubListsItsZipEntries) {
  // Skips the test on a machine without pandoc. unzip is needed as well: without it the command
  // below fails and the assertion on its status ends the test.
  if (std::system("command -v pandoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "pandoc missing";
  zt::write_file(dir_.path() / "book.md",
                 zt::to_bytes("---\ntitle: Quay\n---\n\n# One\n\nHello.\n\n# Two\n\nWorld.\n"));
  // "unzip -Z1" prints one entry name per line, which gives a listing of the container made by
  // another program. The directory is wrapped in single quotes, so its path must not contain one.
  const std::string command = "cd '" + dir_.path().string() +
                              "' && pandoc -o book.epub book.md 2>/dev/null && unzip -Z1 "
                              "book.epub > names.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> names;
  std::istringstream lines(read_text(dir_.path() / "names.txt"));
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  auto prepared =
      build_archive_publication(request(dir_.path() / "book.epub", ReaderFormat::kEpub));
  ASSERT_TRUE(prepared) << prepared.error();
  auto s = session(*prepared);
  ASSERT_TRUE(s);
  const ojson m = manifest(*prepared);
  EXPECT_EQ(m.at("epubTransformRevision"), "epub-obfuscation-v1");
  // Asserted before names[0] is read.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "mimetype");
  expect_entries_match(m, *s, names, {});
}

// Cache keys depend on the book and its source state, while session and resource ids are drawn
// anew at each opening. An id of one session must therefore be unknown to the other.
TEST_F(ReaderPublicationsTest, PreparingABookTwiceSharesItsCacheButNoIds) {
  const fs::path path = dir_.write("fonts.epub", font_epub());
  auto first = build_archive_publication(request(path, ReaderFormat::kEpub));
  auto second = build_archive_publication(request(path, ReaderFormat::kEpub));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->session_id, second->session_id);
  EXPECT_NE(first->manifest_resource_id, second->manifest_resource_id);
  auto a = session(*first);
  auto b = session(*second);
  EXPECT_EQ(a->book_cache_key, b->book_cache_key);
  std::set<std::string> shared;
  // Leaves out the manifest ids, which were compared above.
  for (const std::string& id : content_ids(*a)) {
    if (b->resources.contains(id)) shared.insert(id);
  }
  EXPECT_TRUE(shared.empty());
  // Counted before the two further openings below, which would raise it to four.
  EXPECT_EQ(session_count(), 2u);

  // Another book (or format) of the same file lands in another directory.
  auto other = build_archive_publication(request(path, ReaderFormat::kCbz));
  ASSERT_TRUE(other);
  EXPECT_NE(session(*other)->book_cache_key, a->book_cache_key);
  // File and format are the same as in the first opening; only the book id differs.
  auto touched = build_archive_publication(request(path, ReaderFormat::kEpub, "other-book"));
  ASSERT_TRUE(touched);
  EXPECT_NE(session(*touched)->book_cache_key, a->book_cache_key);
}

TEST_F(ReaderPublicationsTest, ArchiveFailuresAreReaderPayloadsWithoutACacheDirectory) {
  zt::ZipWriter doctype;
  // This container opens as a ZIP and fails later, at the document type declaration in its
  // encryption descriptor. The phase is therefore "descriptor", where the junk file fails with
  // "index".
  doctype.add_stored("mimetype", "application/epub+zip");
  doctype.add_deflated("META-INF/container.xml", kContainer);
  doctype.add_deflated("META-INF/encryption.xml",
                       "<?xml version=\"1.0\"?><!DOCTYPE encryption><encryption/>");
  struct Case {
    std::string name;
    zt::Bytes bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"junk.epub", zt::to_bytes("not a zip at all"), payload("invalid_archive", "index")},
      {"doctype.epub", doctype.finish().bytes, payload("invalid_archive", "descriptor")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared =
        build_archive_publication(request(dir_.write(c.name, c.bytes), ReaderFormat::kEpub));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.expected);
  }
  // Both books fail before a directory is leased, so not even the root of the reader cache is
  // made. Moving new_book_session ahead of these reads would break this.
  EXPECT_FALSE(fs::exists(cache_root_ / "reader-resource-v2"));
  EXPECT_EQ(session_count(), 0u);
}

// ---------------------------------------------------------------------------
// FB2 publications

std::string fb2_book(std::string_view cover_href, bool with_binary) {
  // The cover reference and the binary are switched separately, so a test can build a book whose
  // cover points at nothing. `cover_href` includes the leading '#', and an empty one leaves out
  // the cover page.
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
      "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
      "<book-title>Quay</book-title>";
  if (!cover_href.empty()) {
    text += "<coverpage><image l:href=\"" + std::string(cover_href) + "\"/></coverpage>";
  }
  text +=
      "</title-info></description><body>"
      "<section id=\"one\"><title><p>One</p></title><p>Hello</p>"
      "<section><title><p>Inner</p></title><p>Deeper</p></section></section>"
      "<section><title><p>Two</p></title><p>World</p></section></body>";
  if (with_binary) {
    text += "<binary id=\"cover.png\" content-type=\"image/png\">iVBORw0KGgo=</binary>";
  }
  return text + "</FictionBook>";
}

// Follows one book through the four ways to get its publication: built, found in memory, found on
// disk after its sessions closed, and rebuilt after its directory was removed. The write time of
// the READY file and the address of the shared publication tell these apart.
TEST_F(ReaderPublicationsTest, Fb2OpenedTwiceConvertsOnceWithNewIds) {
  const fs::path path = dir_.write("book.fb2", zt::to_bytes(fb2_book("#cover.png", true)));
  auto first = build_fb2_publication(request(path, ReaderFormat::kFb2));
  ASSERT_TRUE(first) << first.error();
  auto a = session(*first);
  ASSERT_TRUE(a && a->fb2_source);
  const fs::path ready = a->fb2_source->directory;
  EXPECT_EQ(ready, a->book_cache->directory() / "publications" / "ready" / a->book_cache_key);
  EXPECT_EQ(a->entries_dir, ready);
  // A rebuild would write this file again, so an unchanged time shows that the ready publication
  // was reused.
  const auto built_at = fs::last_write_time(ready / "READY");

  auto second = build_fb2_publication(request(path, ReaderFormat::kFb2));
  ASSERT_TRUE(second) << second.error();
  auto b = session(*second);
  // The same object and not just an equal one: the second opening took it from the service's
  // table.
  EXPECT_EQ(b->fb2_source.get(), a->fb2_source.get());
  EXPECT_EQ(fs::last_write_time(ready / "READY"), built_at);
  EXPECT_EQ(b->book_cache_key, a->book_cache_key);

  const ojson ma = manifest(*first);
  const ojson mb = manifest(*second);
  EXPECT_EQ(keys_of(ma), (std::vector<std::string>{"protocolVersion", "fb2Revision", "format",
                                                   "metadata", "coverResourceId", "style",
                                                   "locationMap", "sections", "resources"}));
  EXPECT_EQ(ma.at("protocolVersion"), 1);
  EXPECT_EQ(ma.at("fb2Revision"), "fb2-publication-v1");
  EXPECT_EQ(ma.at("format"), "fb2");
  // Compared as text, so the order of the metadata keys counts too.
  EXPECT_EQ(ma.at("metadata").dump(), nlohmann::json(a->fb2_source->metadata).dump());
  EXPECT_EQ(keys_of(ma.at("style")), (std::vector<std::string>{"resourceId", "size"}));
  EXPECT_EQ(keys_of(ma.at("locationMap")), (std::vector<std::string>{"resourceId", "size"}));

  // Every listed id is a file of the publication with its media type.
  auto expect_file = [&](const ReaderResourceSession& s, const ojson& id, const fs::path& path,
                         std::string_view media_type, std::uint64_t size) {
    const auto& file = std::get<FileResource>(s.resources.at(id.get<std::string>()));
    EXPECT_EQ(file.path, path);
    EXPECT_EQ(file.media_type, media_type);
    EXPECT_EQ(file.size, size);
    EXPECT_EQ(fs::file_size(path), size);
  };
  const publication::Fb2Publication& pub = *a->fb2_source;
  // Both sessions are held against the same publication. Only their ids differ.
  for (const auto& [s, m] : {std::pair{a, ma}, std::pair{b, mb}}) {
    expect_file(*s, m.at("style").at("resourceId"), pub.stylesheet.path, "text/css; charset=utf-8",
                m.at("style").at("size").get<std::uint64_t>());
    expect_file(*s, m.at("locationMap").at("resourceId"), pub.location_map.path,
                "application/json; charset=utf-8",
                m.at("locationMap").at("size").get<std::uint64_t>());
    ASSERT_EQ(m.at("sections").size(), pub.sections.size());
    for (std::size_t i = 0; i < pub.sections.size(); ++i) {
      const ojson& item = m.at("sections")[i];
      EXPECT_EQ(keys_of(item), (std::vector<std::string>{"id", "legacyIndex", "resourceId", "size",
                                                         "title", "linear", "ids", "subitems"}));
      EXPECT_EQ(item.at("id"), pub.sections[i].id);
      EXPECT_EQ(item.at("legacyIndex"), pub.sections[i].legacy_index);
      EXPECT_EQ(item.at("title"), pub.sections[i].title);
      EXPECT_EQ(item.at("ids").get<std::vector<std::string>>(), pub.sections[i].ids);
      // This book sets no value, and the manifest shows that as null.
      EXPECT_TRUE(item.at("linear").is_null());
      ASSERT_EQ(item.at("subitems").size(), pub.sections[i].subitems.size());
      for (std::size_t k = 0; k < pub.sections[i].subitems.size(); ++k) {
        const ojson& sub = item.at("subitems")[k];
        EXPECT_EQ(keys_of(sub), (std::vector<std::string>{"label", "anchor"}));
        EXPECT_EQ(sub.at("label"), pub.sections[i].subitems[k].label);
        EXPECT_EQ(sub.at("anchor"), pub.sections[i].subitems[k].anchor);
      }
      expect_file(*s, item.at("resourceId"), pub.sections[i].path,
                  "application/xhtml+xml; charset=utf-8", item.at("size").get<std::uint64_t>());
    }
    ASSERT_EQ(m.at("resources").size(), 1u);
    const ojson& cover = m.at("resources")[0];
    EXPECT_EQ(keys_of(cover), (std::vector<std::string>{"key", "resourceId", "size", "mediaType"}));
    EXPECT_EQ(cover.at("key"), "cover.png");
    EXPECT_EQ(cover.at("mediaType"), "image/png");
    // The binary's twelve base64 characters with one '=' make 12 / 4 * 3 - 1 = 8 bytes.
    expect_file(*s, cover.at("resourceId"), pub.resources[0].path, "image/png", 8);
    EXPECT_EQ(m.at("coverResourceId"), cover.at("resourceId"));
    // Two for the stylesheet and the location map, one for the manifest.
    EXPECT_EQ(s->resources.size(), 2 + pub.sections.size() + pub.resources.size() + 1);
    EXPECT_TRUE(s->transform_set.empty());
    EXPECT_FALSE(s->archive_source);
    EXPECT_FALSE(s->mobi_source);
  }
  // Without these two checks the loops above would also pass for a conversion that found no
  // sections or subitems.
  EXPECT_FALSE(pub.sections.empty());
  EXPECT_FALSE(pub.sections[0].subitems.empty());
  for (const std::string& id : content_ids(*a)) EXPECT_FALSE(b->resources.contains(id)) << id;

  // Once the last session of the book is closed, the next opening finds the
  // ready publication on disk and builds nothing.
  auto in_memory = [&] {
    std::lock_guard lock(service_->book_entries_mutex);
    return service_->book_entries.size();
  };
  close_resource_session(*service_, first->session_id);
  // The second session still uses the publication, so the entry stays until that one is closed
  // too.
  EXPECT_EQ(in_memory(), 1u);
  close_resource_session(*service_, second->session_id);
  EXPECT_EQ(in_memory(), 0u);
  auto reopened = build_fb2_publication(request(path, ReaderFormat::kFb2));
  ASSERT_TRUE(reopened) << reopened.error();
  auto c = session(*reopened);
  // `a` still holds the old publication, so its address cannot have been reused and a different
  // pointer means a different object.
  EXPECT_NE(c->fb2_source.get(), a->fb2_source.get());
  EXPECT_EQ(c->fb2_source->directory, ready);
  EXPECT_EQ(fs::last_write_time(ready / "READY"), built_at);

  // A publication directory removed while a session is open is rebuilt.
  fs::remove_all(ready);
  auto rebuilt = build_fb2_publication(request(path, ReaderFormat::kFb2));
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  // `c` keeps the replaced publication alive, which makes this comparison of addresses reliable.
  EXPECT_NE(session(*rebuilt)->fb2_source.get(), c->fb2_source.get());
  EXPECT_TRUE(fs::exists(ready / "READY"));
}

TEST_F(ReaderPublicationsTest, CoverResourceIdIsNullWithoutAMatchingResource) {
  struct Case {
    std::string name;
    std::string text;
  };
  // Three ways to end up without a cover: no reference, a reference without a binary, and a
  // reference whose name matches no binary. In each case the book itself still opens.
  const Case cases[] = {
      {"no cover key", fb2_book("", true)},
      {"cover key without its binary", fb2_book("#cover.png", false)},
      {"cover key naming another binary", fb2_book("#other.png", true)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, and with the path in the key also its own cache directory, so
    // no case can pick up the publication of another.
    const fs::path path = dir_.write("book" + std::to_string(n++) + ".fb2", zt::to_bytes(c.text));
    auto prepared = build_fb2_publication(request(path, ReaderFormat::kFb2));
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(manifest(*prepared).at("coverResourceId").is_null());
  }
}

TEST_F(ReaderPublicationsTest, FbzAndFb2OfTheSameBookHaveTheirOwnKeys) {
  const std::string text = fb2_book("#cover.png", true);
  const fs::path fb2 = dir_.write("book.fb2", zt::to_bytes(text));
  zt::ZipWriter zip;
  // The same text, packed as the single entry of a ZIP.
  zip.add_deflated("book.fb2", text);
  const fs::path fbz = dir_.write("book.fbz", zip.finish().bytes);
  auto plain = build_fb2_publication(request(fb2, ReaderFormat::kFb2));
  auto zipped = build_fb2_publication(request(fbz, ReaderFormat::kFbz));
  ASSERT_TRUE(plain && zipped);
  EXPECT_EQ(zipped->format, ReaderFormat::kFbz);
  EXPECT_EQ(manifest(*plain).at("format"), "fb2");
  EXPECT_EQ(manifest(*zipped).at("format"), "fbz");
  EXPECT_NE(session(*plain)->book_cache_key, session(*zipped)->book_cache_key);
  // Both were converted from one text, so the section counts must agree although the two
  // publications are stored apart.
  EXPECT_EQ(session(*plain)->fb2_source->sections.size(),
            session(*zipped)->fb2_source->sections.size());
}

TEST_F(ReaderPublicationsTest, Fb2FailuresAreReaderPayloads) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::string expected;
  };
  const Case cases[] = {
      {"missing.fb2", std::nullopt, payload("io_error", "open")},
      {"nobody.fb2", "<FictionBook><body/></FictionBook>", payload("invalid_fb2", "convert")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.text ? dir_.write(c.name, zt::to_bytes(*c.text)) : dir_.path() / c.name;
    auto prepared = build_fb2_publication(request(path, ReaderFormat::kFb2));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.expected);
  }
  EXPECT_EQ(session_count(), 0u);
  std::lock_guard lock(service_->book_entries_mutex);
  // A publication enters the table only after a successful build.
  EXPECT_TRUE(service_->book_entries.empty());
  // The failed conversion left no staging directory.
  for (const auto& book : fs::directory_iterator(books_dir())) {
    const fs::path publications = book.path() / "publications";
    // A book directory without "publications" has nothing to check.
    if (!fs::exists(publications)) continue;
    for (const auto& entry : fs::directory_iterator(publications)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".building-"));
    }
  }
}

TEST_F(ReaderPublicationsTest, EmptyFb2CreatesNoPublicationsDirectory) {
  // A file of zero bytes still has a fingerprint, so the book's directory is leased before the
  // conversion refuses the file in phase "open".
  auto prepared = build_fb2_publication(request(dir_.write("empty.fb2", {}), ReaderFormat::kFb2));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), payload("invalid_fb2", "open"));
  std::size_t books = 0;
  for (const auto& book : fs::directory_iterator(books_dir())) {
    ++books;
    EXPECT_FALSE(fs::exists(book.path() / "publications"));
  }
  // Shows that the loop did look at a directory; without one its check would pass unseen.
  EXPECT_EQ(books, 1u);
}

// ---------------------------------------------------------------------------
// MOBI publications

mt::Bytes mobi_book(const std::vector<std::string>& texts,
                    const std::vector<mt::Bytes>& resources) {
  // Lays the records out as the header, then the texts, then the resources. The first resource
  // therefore has the number 1 + texts.size(), which is 34 for 33 texts.
  mt::Record0 header;
  // In a MOBI header 1 stands for uncompressed text, so the text records can be written as they
  // are.
  header.compression = 1;
  header.text_record_count = static_cast<std::uint16_t>(texts.size());
  header.first_resource = static_cast<std::uint32_t>(1 + texts.size());
  std::vector<mt::Bytes> records{mt::mobi_record0(header)};
  for (const std::string& t : texts) records.push_back(mt::bytes_of(t));
  records.insert(records.end(), resources.begin(), resources.end());
  mt::Bytes file = mt::palmdb(records);
  // A PalmDB header keeps its type and creator in bytes 60 to 67, and this pair marks a MOBI book.
  std::memcpy(file.data() + 60, "BOOKMOBI", 8);
  return file;
}

TEST_F(ReaderPublicationsTest, MobiSessionIsRegisteredWithItsManifest) {
  std::vector<std::string> texts;
  // One more than a full batch of 32, so the manifest needs a second batch with a single record.
  for (int i = 0; i < 33; ++i) texts.push_back("text " + std::to_string(i) + ";");
  // Chosen for their first four bytes: plain ASCII, bytes that are not UTF-8, a UTF-8 byte order
  // mark, and a record shorter than four bytes.
  const std::vector<mt::Bytes> resources = {
      mt::bytes_of("FONT and more"),
      mt::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2},
      mt::Bytes{0xEF, 0xBB, 0xBF, 'G', 'I', 'F'},
      mt::bytes_of("abc"),
  };
  const fs::path path = dir_.write("book.azw3", mobi_book(texts, resources));
  auto indexed = index_mobi_publication(request(path, ReaderFormat::kMobi));
  ASSERT_TRUE(indexed) << indexed.error();
  EXPECT_EQ(indexed->format, ReaderFormat::kMobi);
  const std::string text = read_text(session_manifest_path(*service_, indexed->session_id));
  // Checked on the raw text, before parsing. The 38 records are the header, 33 texts and 4
  // resources.
  EXPECT_TRUE(text.starts_with(
      "{\"protocolVersion\":1,\"mobiRevision\":\"mobi-transform-v1\",\"format\":\"mobi\","
      "\"recordCount\":38,\"renditionStart\":0,\"resourceStart\":34,\"records\":[{"));
  const ojson m = manifest(*indexed);
  EXPECT_EQ(keys_of(m),
            (std::vector<std::string>{"protocolVersion", "mobiRevision", "format", "recordCount",
                                      "renditionStart", "resourceStart", "records", "textResources",
                                      "textResourceBatches", "resources"}));
  auto s = session(*indexed);
  ASSERT_TRUE(s && s->mobi_source);
  EXPECT_EQ(s->mobi_source->source_path, path);
  EXPECT_FALSE(s->archive_source);
  EXPECT_FALSE(s->fb2_source);
  EXPECT_EQ(s->entries_dir, s->book_cache->directory() / "entries");
  EXPECT_TRUE(fs::is_directory(s->entries_dir));
  EXPECT_EQ(s->book_cache->directory(), books_dir() / s->book_cache_key);

  ASSERT_EQ(m.at("records").size(), 38u);
  for (std::uint64_t i = 0; i < 38; ++i) {
    const ojson& record = m.at("records")[i];
    // The key is absent before the first resource record, not null.
    EXPECT_EQ(record.contains("magic"), i >= 34) << i;
    const auto& entry = s->resources.at(record.at("resourceId").get<std::string>());
    EXPECT_EQ(std::get<MobiRecordResource>(entry).record, i);
    EXPECT_EQ(record.at("size"), s->mobi_source->records[i].length);
  }
  EXPECT_EQ(m.at("records")[34].at("magic"), "FONT");
  // None of the four bytes FF D8 FF E0 is valid UTF-8 here, so each becomes one replacement
  // character, written EF BF BD.
  EXPECT_EQ(m.at("records")[35].at("magic"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The first four bytes are the byte order mark EF BB BF and 'G'. The mark is dropped and one
  // letter remains.
  EXPECT_EQ(m.at("records")[36].at("magic"), "G");
  ASSERT_EQ(m.at("textResources").size(), 33u);
  for (std::uint64_t i = 0; i < 33; ++i) {
    const auto& entry = s->resources.at(m.at("textResources")[i].get<std::string>());
    EXPECT_EQ(std::get<MobiTextResource>(entry).first, i);
    EXPECT_EQ(std::get<MobiTextResource>(entry).count, 1u);
  }
  // 33 text records in batches of 32.
  const std::pair<std::uint64_t, std::uint64_t> batches[] = {{0, 32}, {32, 1}};
  ASSERT_EQ(m.at("textResourceBatches").size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const ojson& batch = m.at("textResourceBatches")[k];
    EXPECT_EQ(keys_of(batch), (std::vector<std::string>{"resourceId", "start", "count"}));
    EXPECT_EQ(batch.at("start"), batches[k].first);
    EXPECT_EQ(batch.at("count"), batches[k].second);
    const auto& entry =
        std::get<MobiTextResource>(s->resources.at(batch.at("resourceId").get<std::string>()));
    EXPECT_EQ(entry.first, batches[k].first);
    EXPECT_EQ(entry.count, batches[k].second);
  }
  ASSERT_EQ(m.at("resources").size(), 4u);
  for (std::uint64_t j = 0; j < 4; ++j) {
    const auto& entry = s->resources.at(m.at("resources")[j].get<std::string>());
    // Resource numbers count from the first resource record, so number 0 is record 34 of the file.
    EXPECT_EQ(std::get<MobiResourceResource>(entry).resource, j);
  }
  // Records, single texts, batches, resources and the manifest, 78 in all. The header, text and
  // resource records are counted among the 38 as well.
  EXPECT_EQ(s->resources.size(), 38u + 33u + 2u + 4u + 1u);

  // A second indexing shares the cache directory but not the session; another
  // book of the same file gets its own.
  auto second = index_mobi_publication(request(path, ReaderFormat::kMobi));
  ASSERT_TRUE(second);
  EXPECT_NE(second->session_id, indexed->session_id);
  EXPECT_EQ(session(*second)->book_cache->directory(), s->book_cache->directory());
  for (const std::string& id : content_ids(*s)) {
    EXPECT_FALSE(session(*second)->resources.contains(id));
  }
  // Only the book id differs, and that alone leads to another cache directory.
  auto other = index_mobi_publication(request(path, ReaderFormat::kMobi, "other-book"));
  ASSERT_TRUE(other);
  EXPECT_NE(session(*other)->book_cache->directory(), s->book_cache->directory());
}

TEST_F(ReaderPublicationsTest, HostileMobiFailsWithAPayloadAndNoSession) {
  struct Case {
    std::string name;
    mt::Bytes bytes;
    std::string expected;
  };
  // A PalmDB header is 78 bytes long. This file is a complete header whose record count is zero,
  // while short.mobi below ends one byte before the header does.
  mt::Bytes no_records(78, 0);
  std::memcpy(no_records.data() + 60, "BOOKMOBI", 8);
  const Case cases[] = {
      {"short.mobi", mt::Bytes(77, 0), payload("invalid_mobi", "index")},
      {"none.mobi", no_records, payload("invalid_mobi", "index")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto indexed =
        index_mobi_publication(request(dir_.write(c.name, c.bytes), ReaderFormat::kMobi));
    ASSERT_FALSE(indexed);
    EXPECT_EQ(indexed.error(), c.expected);
  }
  EXPECT_EQ(session_count(), 0u);
  // Indexing failed before a directory could be leased, so the cache root was never made.
  EXPECT_FALSE(fs::exists(cache_root_ / "reader-resource-v2"));
}

}  // namespace
}  // namespace bq::reader_resource
