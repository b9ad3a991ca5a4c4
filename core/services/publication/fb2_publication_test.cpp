/*
 * Runs the publication builder on small FB2 and FBZ inputs and checks what lands on disk, not just
 * what is returned. Inputs go into a temporary directory, then prepare_fb2_publication builds or
 * reuses a directory under a key. Where one stage is under test, convert_fb2_publication or
 * open_ready_fb2_publication is called directly. Steps inside a test build on each other, so their
 * order matters. The last test needs no files and compares serialised JSON text byte for byte.
 */
#include "core/services/publication/fb2_publication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <cstdlib>

#include "testing/publication/fb2_test_support.h"

namespace bq::publication {
namespace {

namespace zt = formats::archive::testing;
using testing::read_text;
using testing::well_formed_xml;

// PNG stores integers with the most significant byte first. The shifts run 24, 16, 8, 0, so 2
// comes out as 00 00 00 02.
void put_be32(zt::Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length field counts the data alone, while the checksum covers type and data together.
// Joining both in one buffer lets a single crc32 call span them.
void png_chunk(zt::Bytes& out, std::string_view type, const zt::Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  zt::Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out,
           static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A 2x2 RGB PNG.
zt::Bytes make_png() {
  zt::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  zt::Bytes ihdr;
  put_be32(ihdr, 2);
  put_be32(ihdr, 2);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  png_chunk(png, "IHDR", ihdr);
  // Two rows of seven bytes: a filter byte 0 (no filtering), then two pixels of three bytes. A
  // change of width or height above needs a matching change here.
  const zt::Bytes raw = {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 10, 20, 30};
  // compressBound gives the worst-case size, and compress then overwrites it with the real one.
  // The resize drops the unused tail before the data goes into the chunk.
  uLongf size = compressBound(raw.size());
  zt::Bytes packed(size);
  compress(packed.data(), &size, raw.data(), raw.size());
  packed.resize(size);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", {});
  return png;
}

// The decoded bytes of every binary element, in document order.
std::vector<zt::Bytes> decoded_binaries(const std::string& fb2) {
  std::vector<zt::Bytes> out;
  for (std::size_t at = fb2.find("<binary"); at != std::string::npos;
       at = fb2.find("<binary", at + 1)) {
    const std::size_t start = fb2.find('>', at) + 1;
    const std::size_t end = fb2.find("</binary>", start);
    std::string text;
    for (char c : fb2.substr(start, end - start)) {
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text += c;
    }
    out.push_back(*decode_base64_canonical(text));
  }
  return out;
}

void set_mtime(const std::filesystem::path& path, time_t seconds) {
  struct utimbuf times {
    seconds, seconds
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class Fb2PublicationTest : public ::testing::Test {
 protected:
  void SetUp() override { cache_ = dir_.path() / "cache"; }
  std::filesystem::path ready(std::string_view key) {
    return cache_ / "publications" / "ready" / std::string(key);
  }
  std::filesystem::path write_source(const std::string& name, std::string_view text) {
    return dir_.write(name, zt::to_bytes(text));
  }
  zt::TempDir dir_;
  std::filesystem::path cache_;
};

// Compares a returned publication with its directory on disk. The binaries must be the payloads
// decoded from the source in document order, because resources are matched to them by index.
void expect_complete(const Fb2Publication& pub, const std::vector<zt::Bytes>& binaries) {
  EXPECT_EQ(read_text(pub.directory / "READY"), "fb2-publication-v1");
  EXPECT_EQ(pub.stylesheet.size, 761u);
  EXPECT_EQ(read_text(pub.stylesheet.path).size(), 761u);
  ASSERT_FALSE(pub.sections.empty());
  for (const Fb2PublicationSection& s : pub.sections) {
    const std::string doc = read_text(s.path);
    EXPECT_EQ(doc.size(), s.size);
    EXPECT_TRUE(well_formed_xml(doc)) << s.id;
    EXPECT_EQ(doc.find('\n'), std::string::npos);
  }
  ASSERT_EQ(pub.resources.size(), binaries.size());
  for (std::size_t i = 0; i < binaries.size(); ++i) {
    EXPECT_EQ(zt::read_file(pub.resources[i].path), binaries[i]);
    EXPECT_EQ(pub.resources[i].size, binaries[i].size());
  }
  const nlohmann::json manifest = nlohmann::json::parse(read_text(pub.directory / "manifest.json"));
  std::vector<std::string> paths;
  for (const auto& f : manifest["files"]) paths.push_back(f["path"]);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(paths.front(), "location-map.json");
  EXPECT_EQ(paths.back(), "styles/fb2.css");
  // The manifest holds a checksum per file, so it cannot list itself, and the READY marker is
  // checked apart from it.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "manifest.json"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "READY"), 0);
  // The 2 stands for the location map and the stylesheet. Three sections and one image would give
  // 6 entries.
  EXPECT_EQ(paths.size(), 2 + pub.sections.size() + pub.resources.size());
  EXPECT_FALSE(std::filesystem::exists(pub.directory / "source.fb2"));
  EXPECT_FALSE(std::filesystem::exists(pub.directory / "source-utf8.fb2"));
}

// Takes one key through build, reuse and two rebuilds, with extra.txt as the probe. Reuse leaves
// the directory as it is, so the file stays; a rebuild replaces the directory, so it goes. Without
// pandoc on the machine the test is skipped.
TEST_F(Fb2PublicationTest, PandocBookBuildsIsReusedAndRebuiltWhenDamaged) {
  if (std::system("command -v pandoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "pandoc missing";
  const zt::Bytes png = make_png();
  dir_.write("pic.png", png);
  write_source("book.md",
               "---\ntitle: Test Book\nauthor: Ann Writer\n---\n\n# Chapter One\n\nHello "
               "*world* & <friends>.\n\n![A picture](pic.png)\n\n## Part A\n\nText a.\n\n"
               "## Part B\n\nText b[^1].\n\n# Chapter Two\n\nMore.\n\n[^1]: A note.\n");
  const std::string command = "cd '" + dir_.path().string() +
                              "' && pandoc -f markdown -t fb2 -o book.fb2 book.md 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto source = dir_.path() / "book.fb2";
  const std::string fb2 = read_text(source);
  const std::vector<zt::Bytes> binaries = decoded_binaries(fb2);
  ASSERT_EQ(binaries.size(), 1u);
  EXPECT_EQ(binaries[0], png);

  auto built = prepare_fb2_publication(cache_, "book", source, false);
  ASSERT_TRUE(built) << built.error().code << " " << built.error().message;
  EXPECT_EQ(built->directory, ready("book"));
  expect_complete(*built, binaries);
  EXPECT_EQ(built->metadata["title"], "Test Book");
  // An image in a section refers to its resource by key, not by file path. One section carrying
  // the first resource's key is enough.
  bool linked = false;
  for (const auto& s : built->sections) {
    linked = linked || read_text(s.path).find("data-fb2-resource=\"" + built->resources[0].key +
                                              "\"") != std::string::npos;
  }
  EXPECT_TRUE(linked);

  // Reuse: a file that the manifest does not list survives.
  zt::write_file(ready("book") / "extra.txt", zt::to_bytes("x"));
  auto reused = prepare_fb2_publication(cache_, "book", source, false);
  ASSERT_TRUE(reused);
  EXPECT_TRUE(std::filesystem::exists(ready("book") / "extra.txt"));
  EXPECT_EQ(reused->sections.size(), built->sections.size());
  EXPECT_EQ(reused->metadata, built->metadata);
  EXPECT_EQ(reused->cover_key, built->cover_key);

  // A new time stamp on unchanged content is accepted and recorded.
  set_mtime(built->sections[0].path, 1000000000);
  ASSERT_TRUE(prepare_fb2_publication(cache_, "book", source, false));
  EXPECT_TRUE(std::filesystem::exists(ready("book") / "extra.txt"));
  const std::string rewritten = read_text(ready("book") / "manifest.json");
  // A freshly built manifest begins with revision. One that begins with coverKey has its keys in
  // alphabetical order, which shows that the file was written again.
  EXPECT_TRUE(rewritten.starts_with("{\"coverKey\""));
  // 1000000000 seconds times 10^9 gives a 1 followed by 18 zeros in nanoseconds.
  EXPECT_NE(rewritten.find("\"modifiedNanos\":1000000000000000000"), std::string::npos);

  // Same size, other bytes: rebuilt.
  std::string damaged = read_text(built->sections[0].path);
  // The last 14 characters are the closing body and html tags, so this turns the d of body into Z.
  // The length stays the same, so a size check alone cannot notice it.
  damaged[damaged.size() - 10] = 'Z';
  zt::write_file(built->sections[0].path, zt::to_bytes(damaged));
  auto rebuilt = prepare_fb2_publication(cache_, "book", source, false);
  ASSERT_TRUE(rebuilt);
  EXPECT_FALSE(std::filesystem::exists(ready("book") / "extra.txt"));
  expect_complete(*rebuilt, binaries);

  // A deleted resource: rebuilt.
  zt::write_file(ready("book") / "extra.txt", zt::to_bytes("x"));
  std::filesystem::remove(rebuilt->resources[0].path);
  auto again = prepare_fb2_publication(cache_, "book", source, false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(std::filesystem::exists(ready("book") / "extra.txt"));
  expect_complete(*again, binaries);

  // The same book as FBZ, its document after another entry and named in capitals.
  zt::ZipWriter zip;
  zip.add_stored("readme.txt", "not the book");
  zip.add_deflated("BOOK.FB2", fb2);
  const auto fbz = dir_.write("book.fbz", zip.finish().bytes);
  // The last argument selects FBZ input. The separate key keeps this build away from the one under
  // book, and the binaries decoded from the plain file still serve as the expected resources.
  auto from_fbz = prepare_fb2_publication(cache_, "fbz", fbz, true);
  ASSERT_TRUE(from_fbz) << from_fbz.error().message;
  expect_complete(*from_fbz, binaries);
  EXPECT_EQ(from_fbz->sections.size(), built->sections.size());
  // Looks beside the ready directory after all the builds above, since a leftover from an earlier
  // one would still be there.
  for (const auto& entry : std::filesystem::directory_iterator(cache_ / "publications")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".building-"));
  }
}

TEST_F(Fb2PublicationTest, LegacyEncodingsAndByteOrderMarksAreTranscoded) {
  // Six letters in windows-1251, one byte each. In UTF-8 they take two bytes each, so CF has to
  // come out as D0 9F. The bracket after F2 also ends the hex escape, which would swallow a
  // following hex digit.
  const std::string body = "<body><section><p>\xCF\xF0\xE8\xE2\xE5\xF2</p></section></body>";
  const auto cp1251 =
      write_source("ru.fb2", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><FictionBook>" +
                                 body + "</FictionBook>");
  auto built = prepare_fb2_publication(cache_, "ru", cp1251, false);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_NE(
      read_text(built->sections[0].path).find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),
      std::string::npos);

  const auto bom = write_source("bom.fb2",
                                "\xEF\xBB\xBF<FictionBook><body><section><p>ok</p>"
                                "</section></body></FictionBook>");
  auto with_bom = prepare_fb2_publication(cache_, "bom", bom, false);
  ASSERT_TRUE(with_bom) << with_bom.error().message;
  EXPECT_FALSE(std::filesystem::exists(ready("bom") / "source-utf8.fb2"));

  const auto unknown =
      write_source("x.fb2", "<?xml version=\"1.0\" encoding=\"x-klingon\"?><FictionBook/>");
  auto failed = prepare_fb2_publication(cache_, "x", unknown, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "invalid_fb2");
  EXPECT_EQ(failed.error().phase, "decode");
  EXPECT_EQ(failed.error().message, "FB2 XML encoding is unsupported: x-klingon");
  EXPECT_FALSE(std::filesystem::exists(ready("x")));
}

// Publishes a good book under key a, then aims failing conversions at the same final path. The
// manifest text saved at the start must be unchanged after each of them.
TEST_F(Fb2PublicationTest, FailuresLeaveTheFinalPathAlone) {
  const std::string good = "<FictionBook><body><section><p>ok</p></section></body></FictionBook>";
  const auto source = write_source("a.fb2", good);
  ASSERT_TRUE(prepare_fb2_publication(cache_, "a", source, false));
  const std::string before = read_text(ready("a") / "manifest.json");

  // The source changed after the caller took its fingerprint.
  auto fingerprint = formats::archive::read_file_fingerprint(source, "source");
  ASSERT_TRUE(fingerprint);
  // One nanosecond is enough to make the fingerprint disagree with the file, without waiting or
  // touching the file itself.
  fingerprint->modified_ns = *fingerprint->modified_ns + 1;
  const auto staging = dir_.path() / "staging";
  for (const char* sub : {"sections", "resources", "styles"}) {
    std::filesystem::create_directories(staging / sub);
  }
  auto changed = convert_fb2_publication({false, staging, source, *fingerprint, ready("a")});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "source_changed");
  EXPECT_EQ(changed.error().phase, "source");
  EXPECT_EQ(read_text(ready("a") / "manifest.json"), before);

  struct Case {
    std::string name;
    zt::Bytes bytes;
    bool fbz;
    const char* code;
    const char* phase;
  };
  zt::ZipWriter only_dir;
  only_dir.add_directory("dir/");
  zt::ZipWriter damaged;
  zt::ZipWriterEntry entry;
  entry.name = "b.fb2";
  entry.data = zt::to_bytes(good);
  entry.method = 8;
  // Replaces the checksum with one that does not belong to the data. The archive still lists
  // b.fb2, so the failure comes when the entry is unpacked, not when it is looked up.
  entry.crc32 = 1234;
  damaged.add(entry);
  // The phases show how far each input gets. Text that is no archive stops at index, an archive
  // with only a directory at open, a wrong checksum at materialize, and a book without sections at
  // convert.
  const Case cases[] = {
      {"dir.fbz", only_dir.finish().bytes, true, "invalid_fb2", "open"},
      {"crc.fbz", damaged.finish().bytes, true, "corrupt_entry", "materialize"},
      {"junk.fbz", zt::to_bytes("not a zip at all"), true, "invalid_archive", "index"},
      {"empty-book.fb2", zt::to_bytes("<FictionBook><body/></FictionBook>"), false, "invalid_fb2",
       "convert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.write(c.name, c.bytes);
    // A failed case may leave files behind, so the next one starts from an emptied staging
    // directory.
    std::filesystem::remove_all(staging);
    for (const char* sub : {"sections", "resources", "styles"}) {
      std::filesystem::create_directories(staging / sub);
    }
    // A true fingerprint, so that the case fails on its contents and not as source_changed.
    auto fp = formats::archive::read_file_fingerprint(path, "source");
    ASSERT_TRUE(fp);
    auto result = convert_fb2_publication({c.fbz, staging, path, *fp, ready("a")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().phase, c.phase);
    EXPECT_EQ(read_text(ready("a") / "manifest.json"), before);
  }
}

// Changes one thing at a time in a valid publication and expects a refusal. Each change is undone
// or replaced before the next, so that a refusal has a single cause.
TEST_F(Fb2PublicationTest, ReadyMarkerAndManifestRevisionAreChecked) {
  const auto source = write_source(
      "a.fb2", "<FictionBook><body><section id=\"s\"><p>ok</p></section></body></FictionBook>");
  auto built = prepare_fb2_publication(cache_, "a", source, false);
  ASSERT_TRUE(built);
  auto fingerprint = formats::archive::read_file_fingerprint(source, "source");
  ASSERT_TRUE(open_ready_fb2_publication(source, ready("a"), *fingerprint));

  // A single trailing newline is enough: the marker is compared exactly, not trimmed.
  zt::write_file(ready("a") / "READY", zt::to_bytes("fb2-publication-v1\n"));
  EXPECT_FALSE(open_ready_fb2_publication(source, ready("a"), *fingerprint));
  zt::write_file(ready("a") / "READY", zt::to_bytes("fb2-publication-v1"));

  const std::string manifest = read_text(ready("a") / "manifest.json");
  // Each pair breaks one rule: type of the revision, shape of a section ID, JSON syntax, unique
  // keys, required keys. The repeated title matters because common JSON parsers accept duplicates
  // and keep one of them.
  const std::pair<std::string, std::string> edits[] = {
      {"\"revision\":\"fb2-publication-v1\"", "\"revision\":1"},
      {"\"id\":\"section-000000\"", "\"id\":\"../section-000000\""},
      {"\"files\":[", "\"files\":{"},
      {"\"title\":", "\"title\":\"twice\",\"title\":"},
      {"\"ids\":[", "\"idz\":["},
  };
  for (const auto& [from, to] : edits) {
    std::string edited = manifest;
    const std::size_t at = edited.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    edited.replace(at, from.size(), to);
    zt::write_file(ready("a") / "manifest.json", zt::to_bytes(edited));
    EXPECT_FALSE(open_ready_fb2_publication(source, ready("a"), *fingerprint)) << to;
  }
  zt::write_file(ready("a") / "manifest.json", zt::to_bytes(manifest));
  std::string truncated = read_text(built->sections[0].path);
  truncated.pop_back();
  zt::write_file(built->sections[0].path, zt::to_bytes(truncated));
  // Called directly with the intact file list, so that the message can be checked. A section one
  // byte short must be reported by its size.
  std::vector<VerifiedFile> files =
      *read_verified_files_json(nlohmann::json::parse(manifest)["files"]);
  auto verified = verify_publication_files(ready("a"), files);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "publication file size changed");
}

TEST(Fb2Manifest, LocationMapAndManifestLayout) {
  std::vector<Fb2PublicationSection> sections(3);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    sections[i].id = fb2_section_id(i);
    sections[i].legacy_index = i;
  }
  sections[0].ids = {"a", "b"};
  // ID b occurs in sections 0 and 2. The location map must keep the first, hence b maps to 0.
  sections[2].ids = {"b", "c"};
  sections[1].title = "T";
  sections[2].linear = "no";
  sections[0].subitems = {{"Sub", 0}};
  auto map = write_fb2_location_map(sections);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map,
            "{\"ids\":{\"a\":0,\"b\":0,\"c\":2},\"revision\":\"fb2-publication-v1\",\"sections\":"
            "[{\"legacyIndex\":0,\"sectionId\":\"section-000000\",\"title\":\"\"},{\"legacyIndex\":"
            "1,\"sectionId\":\"section-000001\",\"title\":\"T\"},{\"legacyIndex\":2,\"sectionId\":"
            "\"section-000002\",\"title\":\"\"}]}");
  // Sections 0 and 2 are passed without 1, so the second entry must show legacyIndex 2 from its
  // field, not its position 1. Absent linear, cover and creation time become null, and the empty
  // third value of the resource does not appear.
  auto manifest = write_fb2_publication_manifest(
      kFb2PublicationTag, nlohmann::json{{"title", "x"}}, std::nullopt, {sections[0], sections[2]},
      {{"img", "image/png", "", 3}}, {{"a", 1, "ff", Nanos(5), std::nullopt}});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest,
            "{\"revision\":\"fb2-publication-v1\",\"metadata\":{\"title\":\"x\"},\"coverKey\":null,"
            "\"sections\":[{\"id\":\"section-000000\",\"legacyIndex\":0,\"title\":\"\",\"linear\":"
            "null,\"ids\":[\"a\",\"b\"],\"subitems\":[{\"label\":\"Sub\",\"anchor\":0}]},{\"id\":"
            "\"section-000002\",\"legacyIndex\":2,\"title\":\"\",\"linear\":\"no\",\"ids\":[\"b\","
            "\"c\"],\"subitems\":[]}],\"resources\":[{\"key\":\"img\",\"mediaType\":\"image/png\","
            "\"size\":3}],\"files\":[{\"path\":\"a\",\"size\":1,\"sha256\":\"ff\","
            "\"modifiedNanos\":5,\"createdNanos\":null}]}");
}

}  // namespace
}  // namespace bq::publication
