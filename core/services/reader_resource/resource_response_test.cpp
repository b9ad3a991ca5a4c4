/*
 * Checks complete responses by sending requests through respond_reader_resource to a real service
 * over small books written to a temporary directory. The fixture builds one archive session
 * holding a resource for each situation, and tests refer to those by readable names that map to
 * generated ids. The MOBI test adds a second session of its own. Several tests change shared
 * fixture state, such as the closed flag, the in-flight table or the archive file, so the order of
 * steps inside them matters. The last two tests call the media type and status lookups directly.
 */
#include "core/services/reader_resource/resource_response.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "testing/mobi/mobi_test_writer.h"
#include "testing/reader_resource/reader_resource_test_support.h"

namespace bq::reader_resource {
namespace {

using namespace testing;
namespace zip = formats::archive::testing;
namespace mobi = formats::mobi::testing;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Forms the start of the expected tags and cache keys for book content.
const std::string kBookKey(64, 'd');
const std::string kChapter = "<html><body><p>Chapter one.</p></body></html>";
// Each byte equals its own offset, so a served range shows directly which positions were read.
const std::string kTenBytes = "0123456789";

// The three parts of a problem answer that vary between failures.
struct Problem {
  int status;
  std::string code;
  std::string phase;
};

// Holds one archive session with both working and deliberately broken resources, built afresh for
// each test.
class ResourceResponseTest : public ::testing::Test {
 protected:
  // Entries are numbered in the order they are added: mimetype is 0, the chapter 1, the cover 2
  // and the locked entry 3. The ArchiveEntryResource numbers below depend on that order.
  ResourceResponseTest() {
    zip::ZipWriterEntry locked;
    locked.name = "OEBPS/locked.xhtml";
    locked.data = to_bytes("secret");
    // Bit 0 of a ZIP entry's flags marks it as encrypted. The data itself stays plain, since
    // decoding must be refused on the flag alone.
    locked.flags = 1;
    archive_path_ = dir_.write("book.epub", zip::ZipWriter()
                                                .add_stored("mimetype", "application/epub+zip")
                                                .add_deflated("OEBPS/chapter.xhtml", kChapter)
                                                .add_stored("IMAGES/COVER.JPG", kTenBytes)
                                                .add(locked)
                                                .finish()
                                                .bytes);
    archive_ = archive_session(archive_path_, kBookKey, dir_.path() / "entries");
    // The manifest path depends on the session id, so the session has to be created first.
    const fs::path manifest = session_manifest_path(*service_, archive_->session_id);
    zip::write_file(manifest, to_bytes(R"({"format":"archive-v1"})"));
    const fs::path empty = dir_.write("empty.css", {});
    add(*archive_, "manifest", ManifestResource{manifest, fs::file_size(manifest)});
    add(*archive_, "chapter", ArchiveEntryResource{1});
    add(*archive_, "cover", ArchiveEntryResource{2});
    add(*archive_, "locked", ArchiveEntryResource{3});
    // The archive has four entries, so index 40 finds none.
    add(*archive_, "missing entry", ArchiveEntryResource{40});
    // A MOBI resource inside a session that has no MOBI source.
    add(*archive_, "record of an archive", MobiRecordResource{0});
    add(*archive_, "empty file", FileResource{empty, "text/css", 0});
    // The fixture keeps sharing the session with the service, so a later change through archive_
    // is seen by requests.
    insert_session(*service_, archive_);
  }

  // Names may contain spaces, which a route id may not, so each gets a generated id. Adding a name
  // twice redirects it to the newer resource and leaves the older one in the session.
  void add(ReaderResourceSession& session, const std::string& name, ReaderResourceEntry entry) {
    ids_[name] = new_resource_id();
    session.resources.emplace(ids_[name], std::move(entry));
  }

  // A name that was never added throws from at(), so a misspelt name cannot pass as an unknown
  // resource.
  ReaderResourceResponse request(const ReaderResourceSession& session, const std::string& name,
                                 std::string method = "GET",
                                 std::optional<std::string> range = std::nullopt) {
    return respond_reader_resource(
        *service_,
        resource_request(session.session_id, ids_.at(name), std::move(method), std::move(range)));
  }

  // Compares the whole body text, so field order and spacing count too. The id is taken from the
  // response itself; that it echoes the request is checked separately in the duplicate id test.
  static void expect_problem(const ReaderResourceResponse& response, const Problem& problem) {
    EXPECT_EQ(response.status, problem.status);
    EXPECT_EQ(body_text(response),
              fmt::format(R"({{"protocol_version":1,"request_id":"{}","code":"{}","phase":"{}"}})",
                          response.request_id, problem.code, problem.phase));
  }

  // Must be declared before service_, whose initializer uses this directory's path.
  TempDir dir_;
  std::shared_ptr<ReaderResourceService> service_ = make_service(dir_.path());
  fs::path archive_path_;
  std::shared_ptr<ReaderResourceSession> archive_;
  std::map<std::string, std::string> ids_;
};

TEST_F(ResourceResponseTest, RangesOfATenByteResource) {
  struct Case {
    std::string range;
    std::optional<std::string> content_range;  // nothing: 416
    std::string body;
  };
  // Covers clamping and suffixes on ten bytes: "5-100" ends at 9, "-3" starts at 10 - 3 = 7, and
  // "-30" is cut to the whole resource yet still counts as partial. Outer whitespace, letter case
  // and a plus sign before a number are accepted; inner spaces and lists are not.
  // 18446744073709551616 is 2^64, one more than a 64-bit offset can hold.
  const Case cases[] = {
      {"bytes=0-0", "bytes 0-0/10", "0"},
      {"bytes=5-100", "bytes 5-9/10", "56789"},
      {"bytes=-3", "bytes 7-9/10", "789"},
      {"bytes=-30", "bytes 0-9/10", kTenBytes},
      {"bytes=3-", "bytes 3-9/10", "3456789"},
      {" bytes=2-4\t", "bytes 2-4/10", "234"},
      {"bytes=+1-+2", "bytes 1-2/10", "12"},
      {"Bytes=0-1", "bytes 0-1/10", "01"},
      {"BYTES=-2", "bytes 8-9/10", "89"},
      {"bytes=10-", std::nullopt, ""},
      {"bytes=0-1,3-4", std::nullopt, ""},
      {"bytes=-0", std::nullopt, ""},
      {"bytes=5-3", std::nullopt, ""},
      {"bytes= 1-2", std::nullopt, ""},
      {"bytes=1 -2", std::nullopt, ""},
      {"bytes=+-2", std::nullopt, ""},
      {"bytes=-", std::nullopt, ""},
      {"bytes=3", std::nullopt, ""},
      {"bytes=18446744073709551616-", std::nullopt, ""},
      {"items=0-1", std::nullopt, ""},
      {"BYTE=0-1", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // The last case passes an empty string, which is a Range header with an empty value and so
    // differs from having no header.
    const ReaderResourceResponse response = request(*archive_, "cover", "GET", c.range);
    if (!c.content_range) {
      expect_problem(response, {416, "range_not_satisfiable", "request"});
      // A refusal must still report the full size.
      EXPECT_EQ(header(response, "Content-Range"), "bytes */10");
      continue;
    }
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(header(response, "Content-Range"), c.content_range);
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(body_text(response), c.body);
  }
  // With no bytes at all, even "0-" has no first position to serve, so each form is refused with a
  // size of 0.
  for (const char* range : {"bytes=0-0", "bytes=-1", "bytes=0-"}) {
    SCOPED_TRACE(range);
    const ReaderResourceResponse response = request(*archive_, "empty file", "GET", range);
    expect_problem(response, {416, "range_not_satisfiable", "request"});
    EXPECT_EQ(header(response, "Content-Range"), "bytes */0");
  }
}

// The book scheme's requests serve what the loopback server refuses: the
// whole for a value that is no range, a list's first range.
TEST_F(ResourceResponseTest, ARequestThatIgnoresUnreadableRanges) {
  // "5-3" is unreadable and so ignored, giving the whole resource. "10-" is well formed but starts
  // past the end, so it stays a 416 even in this mode.
  const std::pair<const char*, int> cases[] = {
      {"bytes=0-1,3-4", 206}, {"items=0-1", 200}, {"bytes=5-3", 200}, {"bytes=10-", 416}};
  for (const auto& [range, status] : cases) {
    SCOPED_TRACE(range);
    ReaderResourceRequest ignoring =
        resource_request(archive_->session_id, ids_.at("cover"), "GET", range);
    // The helper leaves the default policy, which refuses, so it is changed on the finished
    // request.
    ignoring.unreadable_range = UnreadableRange::kIgnore;
    const ReaderResourceResponse response = respond_reader_resource(*service_, ignoring);
    EXPECT_EQ(response.status, status);
    if (status == 206) {
      EXPECT_EQ(header(response, "Content-Range"), "bytes 0-1/10");
      EXPECT_EQ(body_text(response), "01");
    }
    if (status == 200) EXPECT_EQ(body_text(response), kTenBytes);
  }
}

TEST_F(ResourceResponseTest, OnlyGetAndHeadAreServed) {
  // The method is matched after trimming and without regard to case; an empty one is refused like
  // any other unsupported method.
  const std::pair<const char*, int> cases[] = {
      {"GET", 200}, {"get", 200},  {" HEAD\t", 200}, {"head", 200},
      {"PUT", 405}, {"POST", 405}, {"OPTIONS", 405}, {"", 405},
  };
  for (const auto& [method, status] : cases) {
    SCOPED_TRACE(method);
    const ReaderResourceResponse response = request(*archive_, "cover", method);
    if (status == 405) {
      expect_problem(response, {405, "method_not_allowed", "request"});
    } else {
      EXPECT_EQ(response.status, status);
    }
  }
}

TEST_F(ResourceResponseTest, MalformedRoutesAreUnknownResources) {
  const std::string route(kResourceRoute);
  const std::string& session = archive_->session_id;
  const std::string& cover = ids_.at("cover");
  // In turn: a dash in the session id, an underscore in the resource id, an empty resource id, an
  // empty session id, an extra segment, a misspelt separator, no resource part, and a different
  // route prefix. The ids are otherwise real, so only the malformed part can cause the refusal.
  const std::string paths[] = {
      route + session + "-x/resources/" + cover,
      route + session + "/resources/" + cover + "_x",
      route + session + "/resources/",
      route + "/resources/" + cover,
      route + session + "/resources/" + cover + "/more",
      route + session + "/resource/" + cover,
      route + session,
      "/__brindlequay_resource/v2/sessions/" + session + "/resources/" + cover,
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The empty braces stand for no Range header.
    expect_problem(respond_reader_resource(*service_, {new_resource_id(), "GET", path, {}}),
                   {404, "unknown_resource", "request"});
  }
  // The last tail has a slash inside the query, which would break the route if the query were not
  // cut off first.
  for (const char* tail : {"?v=1", "#frag", "?a/b#c"}) {
    SCOPED_TRACE(tail);
    const std::string path = route + session + "/resources/" + cover + tail;
    EXPECT_EQ(respond_reader_resource(*service_, {new_resource_id(), "GET", path, {}}).status, 200);
  }
}

TEST_F(ResourceResponseTest, SessionsThatAreGoneOrClosedAreStale) {
  // A freshly generated id is well formed but belongs to no session. This and the unknown resource
  // below are both 404, so only the code tells them apart.
  auto unknown = resource_request(new_resource_id(), ids_.at("cover"));
  expect_problem(respond_reader_resource(*service_, unknown), {404, "stale_session", "request"});

  expect_problem(
      respond_reader_resource(*service_, resource_request(archive_->session_id, new_resource_id())),
      {404, "unknown_resource", "request"});

  // Sets the flag while the session is still registered, which gives 409 rather than 404. It is
  // cleared again so that the close below starts from an open session.
  archive_->closed = true;
  expect_problem(request(*archive_, "cover"), {409, "stale_session", "request"});
  archive_->closed = false;

  // Once closed through the service, the session is no longer found, so the answer becomes 404
  // with the same code.
  close_resource_session(*service_, archive_->session_id);
  expect_problem(request(*archive_, "cover"), {404, "stale_session", "request"});
}

TEST_F(ResourceResponseTest, ARequestIdIsServedOnceAtATime) {
  auto busy = std::make_shared<std::atomic<bool>>(false);
  ReaderResourceRequest first = resource_request(archive_->session_id, ids_.at("cover"));
  // Placing the entry by hand imitates a request that is still running, without needing a second
  // thread.
  service_->in_flight_requests[first.request_id] = busy;
  const ReaderResourceResponse refused = respond_reader_resource(*service_, first);
  expect_problem(refused, {409, "duplicate_request", "request"});
  EXPECT_EQ(refused.request_id, first.request_id);
  // The refused request must leave the running one's entry, with its own flag, in place.
  EXPECT_EQ(service_->in_flight_requests.at(first.request_id), busy);

  // With the earlier entry gone, the same id can be used again.
  service_->in_flight_requests.clear();
  EXPECT_EQ(respond_reader_resource(*service_, first).status, 200);
  // A failing request must release its id as well; the empty table afterwards proves it for both
  // requests.
  const ReaderResourceRequest failing{new_resource_id(), "PUT", first.path, {}};
  EXPECT_EQ(respond_reader_resource(*service_, failing).status, 405);
  EXPECT_TRUE(service_->in_flight_requests.empty());
}

TEST_F(ResourceResponseTest, AnswersCarryTheirHeadersInOrder) {
  const ReaderResourceResponse manifest = request(*archive_, "manifest");
  EXPECT_EQ(manifest.status, 200);
  const std::string manifest_tag =
      fmt::format("\"{}-{}\"", archive_->session_id, ids_.at("manifest"));
  // Comparing the full vector fixes the order and rules out extra headers such as Content-Range.
  // The length 23 is the size of the manifest text written by the fixture.
  EXPECT_EQ(manifest.headers, (Headers{{"Content-Type", "application/json; charset=utf-8"},
                                       {"Content-Length", "23"},
                                       {"Accept-Ranges", "bytes"},
                                       {"ETag", manifest_tag},
                                       {"Cache-Control", "no-store"},
                                       {"X-Content-Type-Options", "nosniff"},
                                       {"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Expose-Headers",
                                        "Accept-Ranges, Content-Length, Content-Range, ETag"},
                                       {"Cross-Origin-Resource-Policy", "cross-origin"}}));
  EXPECT_EQ(body_text(manifest), R"({"format":"archive-v1"})");

  const ReaderResourceResponse partial = request(*archive_, "cover", "GET", "bytes=1-2");
  ASSERT_FALSE(partial.headers.empty());
  // Content-Range is appended after the fixed headers, so it has to be the last one.
  EXPECT_EQ(partial.headers.back(),
            (std::pair<std::string, std::string>{"Content-Range", "bytes 1-2/10"}));

  const ReaderResourceResponse problem = request(*archive_, "missing entry");
  const std::string body = body_text(problem);
  // Problem answers have a shorter header list, with no ETag or Accept-Ranges.
  EXPECT_EQ(problem.headers, (Headers{{"Content-Type", "application/problem+json; charset=utf-8"},
                                      {"Content-Length", std::to_string(body.size())},
                                      {"Cache-Control", "no-store"},
                                      {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_TRUE(std::holds_alternative<BytesBody>(problem.body));
}

TEST_F(ResourceResponseTest, ArchiveEntriesAreServedFromTheArchiveOrTheCache) {
  // Offsets and checksums are taken from the parsed index, so the expected values do not depend on
  // how the test writer lays out the file.
  const auto& index = *archive_->archive_source;
  const auto* cover = formats::archive::find_entry_by_index(index, 2);
  const auto* chapter = formats::archive::find_entry_by_index(index, 1);

  const ReaderResourceResponse stored = request(*archive_, "cover");
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(header(stored, "Content-Type"), "image/jpeg");
  EXPECT_EQ(header(stored, "ETag"), fmt::format("\"{}-{:08x}-10\"", kBookKey, cover->crc32));
  // The cover is stored uncompressed, so its region points into the archive itself and no cache
  // file is involved.
  EXPECT_EQ(std::get<FileRegion>(stored.body), (FileRegion{archive_path_, cover->data_start, 10}));

  const ReaderResourceResponse built = request(*archive_, "chapter");
  EXPECT_EQ(built.status, 200);
  EXPECT_EQ(header(built, "Content-Type"), "application/octet-stream");
  // The chapter is deflated and must be unpacked to a file named after its cache key. The 1 is its
  // entry index, and "raw" shows that no transform applies.
  const std::string key =
      fmt::format("{}-1-{:08x}-{}-raw", kBookKey, chapter->crc32, kChapter.size());
  EXPECT_EQ(std::get<FileRegion>(built.body),
            (FileRegion{archive_->entries_dir / (key + ".bin"), 0, kChapter.size()}));
  EXPECT_EQ(body_text(built), kChapter);
}

TEST_F(ResourceResponseTest, HeadAnswersWithoutABody) {
  const ReaderResourceResponse whole = request(*archive_, "chapter", "HEAD");
  EXPECT_EQ(whole.status, 200);
  // The length is the uncompressed size from the index, equal to what GET would send.
  EXPECT_EQ(header(whole, "Content-Length"), std::to_string(kChapter.size()));
  EXPECT_TRUE(std::holds_alternative<EmptyBody>(whole.body));
  // HEAD of a compressed entry materialises nothing.
  EXPECT_TRUE(fs::is_empty(archive_->entries_dir));

  const ReaderResourceResponse ranged = request(*archive_, "cover", "HEAD", "bytes=2-");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(header(ranged, "Content-Range"), "bytes 2-9/10");
  // Positions 2 to 9 make 8 bytes; the range shortens the reported length although no body is
  // sent.
  EXPECT_EQ(header(ranged, "Content-Length"), "8");
  EXPECT_TRUE(std::holds_alternative<EmptyBody>(ranged.body));

  // An entry that cannot be decoded has a size but no content.
  const ReaderResourceResponse head = request(*archive_, "locked", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "Content-Length"), "6");
  // The same entry that just answered HEAD with 200 fails for GET, because only GET has to decode
  // it.
  expect_problem(request(*archive_, "locked"), {422, "encrypted_archive", "materialize"});
}

TEST_F(ResourceResponseTest, FailuresOfKindsAndSources) {
  // These two run before the archive is touched and fail on the lookup alone.
  expect_problem(request(*archive_, "missing entry"), {404, "unknown_resource", "request"});
  expect_problem(request(*archive_, "record of an archive"), {404, "unknown_resource", "request"});
  // From here on the archive no longer matches what the session recorded. Even the manifest and
  // the empty file, which lie outside the archive, must be refused, and so must HEAD.
  touch(archive_path_);
  expect_problem(request(*archive_, "manifest"), {409, "source_changed", "source"});
  expect_problem(request(*archive_, "cover", "HEAD"), {409, "source_changed", "source"});
  expect_problem(request(*archive_, "empty file"), {409, "source_changed", "source"});
}

TEST_F(ResourceResponseTest, MobiRecordsAndResources) {
  // Builds a record from a four-byte marker and the bytes that follow it.
  auto media = [](std::string_view marker, std::string_view rest) {
    return mobi::bytes_of(std::string(marker) + std::string(rest));
  };
  // Eight records, numbered 0 to 7. Resource 0 is record 2, the first AUDI one, so resource n is
  // record n + 2. The two AUDI records are 12 and 11 bytes long, just at and just below the media
  // header size.
  const fs::path path = dir_.write(
      "book.azw3", mobi::palmdb({mobi::bytes_of("record0"), mobi::bytes_of("Hello"),
                                 media("AUDI", "12345678"), media("AUDI", "1234567"),
                                 media("VIDE", "12345678payload"), mobi::bytes_of("\x89PNG image"),
                                 mobi::bytes_of("ab"), media("FONT", "not a font record")}));
  auto session = new_session(kBookKey, dir_.path() / "mobi-entries");
  session->mobi_source = mobi_index_of(path, 1);
  add(*session, "record 1", MobiRecordResource{1});
  add(*session, "record 99", MobiRecordResource{99});
  add(*session, "text", MobiTextResource{0, 1});
  add(*session, "text batch", MobiTextResource{0, 2});
  // The loop goes one past the end on purpose: resource 6 would be record 8, which does not exist.
  for (std::uint64_t i = 0; i < 7; ++i)
    add(*session, fmt::format("resource {}", i), MobiResourceResource{i});
  add(*session, "resource 40", MobiResourceResource{40});
  // The reverse of the archive fixture's MOBI record: an archive entry in a session without an
  // archive.
  add(*session, "entry of a mobi", ArchiveEntryResource{0});
  insert_session(*service_, session);

  struct Case {
    std::string name;
    std::optional<std::string> body;  // nothing: a problem
    Problem problem;
    // Stays empty for problem cases, whose answers carry no tag to compare.
    std::string tag = "";
  };
  const std::string mobi_key = kBookKey + "-mobi-transform-v1";
  // Resource 0 is a bare 12-byte header and so yields an empty body, while resource 1 is a byte
  // too short. Resource 2 loses its header and keeps "payload". Resource 4 is shorter than a
  // marker and is served unchanged. Resource 5 has the FONT marker but no valid font behind it, so
  // its failure names the font phase.
  const Case cases[] = {
      {"record 1", "Hello", {}, kBookKey + "-record-1-5"},
      {"record 99", std::nullopt, {422, "invalid_mobi", "record"}},
      {"text", "Hello", {}, mobi_key + "-text-0"},
      {"text batch", std::nullopt, {422, "invalid_mobi", "text"}},
      {"resource 0", "", {}, mobi_key + "-resource-0"},
      {"resource 1", std::nullopt, {422, "invalid_mobi", "resource"}},
      {"resource 2", "payload", {}, mobi_key + "-resource-2"},
      {"resource 3", "\x89PNG image", {}, mobi_key + "-resource-3"},
      {"resource 4", "ab", {}, mobi_key + "-resource-4"},
      {"resource 5", std::nullopt, {422, "invalid_mobi", "font"}},
      {"resource 6", std::nullopt, {422, "invalid_mobi", "resource"}},
      {"resource 40", std::nullopt, {422, "invalid_mobi", "resource"}},
      {"entry of a mobi", std::nullopt, {404, "unknown_resource", "request"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderResourceResponse response = request(*session, c.name);
    if (!c.body) {
      expect_problem(response, c.problem);
      continue;
    }
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.body->size()));
    // The expected tags are listed without quotes, which are added here.
    EXPECT_EQ(header(response, "ETag"), "\"" + c.tag + "\"");
    EXPECT_EQ(body_text(response), *c.body);
  }
}

TEST(ResourceMediaTypeTest, ComesFromTheFileNameExtension) {
  // Includes a dot that occurs only in a directory name, a name ending in a dot and one with no
  // dot; these fall back to the binary type, as do extensions outside the table such as xhtml and
  // css.
  const std::pair<const char*, const char*> cases[] = {
      {"IMAGES/COVER.JPG", "image/jpeg"},
      {"a/b.jpeg", "image/jpeg"},
      {"fonts/x.WOFF2", "font/woff2"},
      {"fonts/x.otf", "font/otf"},
      {"audio/theme.oga", "audio/ogg"},
      {"clip.m4v", "video/mp4"},
      {"pic.jxl", "image/jxl"},
      {"chapter.xhtml", "application/octet-stream"},
      {"style.css", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"dir.png/README", "application/octet-stream"},
  };
  for (const auto& [name, media_type] : cases) {
    EXPECT_EQ(archive_entry_media_type(name), media_type) << name;
  }
}

TEST(ResourceStatusTest, FollowsTheErrorCode) {
  // The last three codes are not in the table and show the fallback to 500, which
  // "truncated_archive" gets even though "invalid_archive" is a 422.
  const std::pair<const char*, int> cases[] = {
      {"unknown_resource", 404},   {"cancelled", 409},       {"stale_session", 409},
      {"source_changed", 409},     {"limit_exceeded", 413},  {"unsupported_compression", 415},
      {"encrypted_document", 415}, {"invalid_archive", 422}, {"corrupt_entry", 422},
      {"overlapping_entry", 422},  {"invalid_fb2", 422},     {"io_error", 500},
      {"truncated_archive", 500},  {"anything_else", 500},
  };
  for (const auto& [code, status] : cases) EXPECT_EQ(status_for_error_code(code), status) << code;
}

}  // namespace
}  // namespace bq::reader_resource
