#include "core/services/publication/epub_encryption.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/services/publication/resource_materialize.h"
#include "core/utils/sha256.h"
#include "testing/archive/zip_writer.h"

namespace bq::publication {
namespace {

namespace ar = formats::archive;
namespace zt = formats::archive::testing;

constexpr const char* kUuid = "0123abcd-4567-89ef-0123-456789abcdef";

// Fills a buffer with a pattern that depends on position. i * 7 alone repeats every 256 bytes, so
// the i >> 8 term shifts each block: with seed 1, byte 0 is 1 and byte 256 is 1 + 1792 + 1, which
// wraps to 2. A block restored at the wrong offset therefore doesn't compare equal by chance.
zt::Bytes font_bytes(std::size_t n, std::uint8_t seed) {
  zt::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

// XORs the repeating key over the first extent bytes, or over the whole of a shorter buffer, and
// leaves the rest as it is. Applying it twice with the same arguments gives the input back, which
// is why one operation serves for both directions. The key must not be empty, because its size is
// the divisor.
zt::Bytes obfuscate(zt::Bytes data, const zt::Bytes& key, std::size_t extent) {
  for (std::size_t i = 0; i < data.size() && i < extent; ++i) data[i] ^= key[i % key.size()];
  return data;
}

// The 20-byte SHA-1 digest of the identifier with spaces, tabs and line breaks removed. The
// removal matters because package() pads its identifier with blanks and a newline, while SetUp
// passes the bare one; both have to lead to the same key.
zt::Bytes idpf_key(std::string_view id) {
  std::string compact;
  for (char c : id) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') compact += c;
  }
  zt::Bytes key(20);
  SHA1(reinterpret_cast<const unsigned char*>(compact.data()), compact.size(), key.data());
  return key;
}

// Reads the 32 hex digits of kUuid, hyphens dropped, as 16 raw bytes: "01" becomes 0x01, "23"
// becomes 0x23. Unlike idpf_key nothing is hashed, and the "urn:uuid:" prefix takes no part.
zt::Bytes adobe_key() {
  std::string hex;
  for (const char* p = kUuid; *p; ++p) {
    if (*p != '-') hex += *p;
  }
  zt::Bytes key;
  for (std::size_t i = 0; i < 32; i += 2) {
    key.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return key;
}

std::string as_string(const zt::Bytes& b) { return std::string(b.begin(), b.end()); }

// The first rootfile is an XHTML page and the second has no media type. The font keys come from
// the identifier in content.opf, so the reader has to pass over the first and accept one whose
// type is not given.
const char* kContainer =
    "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OEBPS/page.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "<rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";

// Puts an ISBN ahead of the identifier that unique-identifier points to, so taking the first one
// would give the wrong IDPF key. The blanks and the newline around the UUID check that whitespace
// does not reach the key.
std::string package() {
  return std::string(
             "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
             "unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
             "<dc:identifier id=\"isbn\">urn:isbn:9780000000000</dc:identifier>"
             "<dc:identifier id=\"uid\">  urn:uuid:") +
         kUuid + "\n  </dc:identifier></metadata></package>";
}

// Seven records, of which three fonts should result. The first reference carries a leading slash,
// an escaped space, a query and a fragment; b.otf appears twice, under IDPF and then Adobe. The
// others add nothing: one names a real cipher, one has no method, and one points to a font that is
// not in the archive.
std::string encryption() {
  return "<?xml version=\"1.0\"?><encryption "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
         "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">"
         "<enc:EncryptedData><enc:EncryptionMethod "
         "Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
         "<enc:CipherData><enc:CipherReference URI=\"/OEBPS/fonts/a%20font.otf?x=1#f\"/>"
         "</enc:CipherData></enc:EncryptedData>"
         "<enc:EncryptedData><enc:EncryptionMethod "
         "Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
         "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/small.otf\"/></enc:CipherData>"
         "</enc:EncryptedData>"
         "<enc:EncryptedData><enc:EncryptionMethod "
         "Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
         "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/b.otf\"/></enc:CipherData>"
         "</enc:EncryptedData>"
         "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"http://ns.adobe.com/pdf/enc#RC\"/>"
         "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/b.otf\"/></enc:CipherData>"
         "</enc:EncryptedData>"
         "<enc:EncryptedData><enc:EncryptionMethod "
         "Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
         "<enc:CipherData><enc:CipherReference URI=\"OEBPS/secret.xhtml\"/></enc:CipherData>"
         "</enc:EncryptedData>"
         "<enc:EncryptedData><enc:CipherData><enc:CipherReference URI=\"OEBPS/page.xhtml\"/>"
         "</enc:CipherData></enc:EncryptedData>"
         "<enc:EncryptedData><enc:EncryptionMethod "
         "Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
         "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/missing.otf\"/></enc:CipherData>"
         "</enc:EncryptedData></encryption>";
}

class EpubFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string uid = std::string("urn:uuid:") + kUuid;
    a_ = font_bytes(5000, 1);
    small_ = font_bytes(1000, 2);
    b_ = font_bytes(5000, 3);
    const auto epub = zt::make_epub({
        {"META-INF/container.xml", kContainer},
        {"META-INF/encryption.xml", encryption()},
        {"OEBPS/content.opf", package()},
        {"OEBPS/page.xhtml", "<html/>"},
        {"OEBPS/fonts/a font.otf", as_string(obfuscate(a_, idpf_key(uid), 1040))},
        {"OEBPS/fonts/small.otf", as_string(obfuscate(small_, idpf_key(uid), 1040))},
        {"OEBPS/fonts/b.otf", as_string(obfuscate(b_, adobe_key(), 1024))},
    });
    path_ = dir_.write("book.epub", epub.bytes);
    auto opened = ar::open_archive(path_, ar::kDefaultArchiveLimits, true);
    // A fatal failure here also keeps the test body from running, so the tests can use archive_
    // without checking it.
    ASSERT_TRUE(opened) << opened.error().display();
    archive_ = std::move(*opened);
  }

  // The name must exist in the archive, since the lookup result is dereferenced directly.
  const ar::ArchiveEntry& entry(std::string_view name) {
    return *ar::find_entry_by_name(archive_, name);
  }

  // Runs one request against the fixture's archive; a null fonts pointer asks for the entry
  // without a font table. All calls share one staging path and one final path, so a caller must
  // read the result before it calls again.
  Result<MaterializedResource> materialize(std::uint64_t index, const ObfuscatedFontMap* fonts,
                                           const std::atomic<bool>* flag = nullptr) {
    PublicationResourceRequest request;
    request.staging_path = dir_.path() / "staging.bin";
    request.final_path = dir_.path() / "final.bin";
    // Clears what an earlier call left, so a file found at the final path afterwards was put there
    // by this request.
    std::filesystem::remove(request.final_path);
    request.target = ArchiveEntryTarget{index};
    request.publication.archive = &archive_;
    request.publication.fonts = fonts;
    request.request_flag = flag;
    return materialize_publication_resource(request);
  }

  zt::TempDir dir_;
  std::filesystem::path path_;
  ar::ArchiveIndex archive_;
  zt::Bytes a_, small_, b_;
};

TEST_F(EpubFontTest, ObfuscatedFontsMaterialiseRestored) {
  auto map = read_epub_encryption(archive_);
  ASSERT_TRUE(map) << map.error().message;
  ASSERT_EQ(map->size(), 3u);
  const ObfuscatedFont& a = map->at(entry("OEBPS/fonts/a font.otf").index);
  EXPECT_EQ(a.obfuscated_length, 1040u);
  EXPECT_EQ(a.key.size(), 20u);
  // The id joins the transform revision, the scheme and a hash of the key, so a different key or a
  // new revision gives a different id.
  EXPECT_EQ(a.transform_id, "epub-obfuscation-v1-idpf-" + sha256_hex(a.key));
  const ObfuscatedFont& b = map->at(entry("OEBPS/fonts/b.otf").index);
  EXPECT_EQ(b.obfuscated_length, 1024u);  // the later record for the same font wins
  EXPECT_EQ(b.key, adobe_key());
  EXPECT_TRUE(b.transform_id.starts_with("epub-obfuscation-v1-adobe-"));

  const std::pair<std::string, zt::Bytes*> fonts[] = {{"OEBPS/fonts/a font.otf", &a_},
                                                      {"OEBPS/fonts/small.otf", &small_},
                                                      {"OEBPS/fonts/b.otf", &b_}};
  for (const auto& [name, original] : fonts) {
    auto done = materialize(entry(name).index, &*map);
    ASSERT_TRUE(done) << name << " " << done.error().code;
    EXPECT_EQ(done->size, original->size());
    EXPECT_EQ(zt::read_file(done->final_path), *original) << name;
  }
  // An entry that the font map does not hold must come out unchanged even when a map is supplied.
  auto plain = materialize(entry("OEBPS/page.xhtml").index, &*map);
  ASSERT_TRUE(plain);
  EXPECT_EQ(as_string(zt::read_file(plain->final_path)), "<html/>");
}

TEST_F(EpubFontTest, MaterialisationFailuresKeepTheFinalPathEmpty) {
  // The flag is already set before the request starts, so no timing is involved.
  std::atomic<bool> cancelled{true};
  auto c = materialize(entry("OEBPS/page.xhtml").index, nullptr, &cancelled);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), formats::archive::resource_failure("cancelled", "materialize"));
  auto unknown = materialize(9999, nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), formats::archive::resource_failure("unknown_resource", "materialize"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "final.bin"));

  // A request with no archive set and a target of another kind must report an unknown resource,
  // not fail in some other way.
  PublicationResourceRequest no_session;
  no_session.staging_path = dir_.path() / "s2";
  no_session.final_path = dir_.path() / "f2";
  no_session.target = MobiTextRange{0, 1};
  auto none = materialize_publication_resource(no_session);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), formats::archive::resource_failure("unknown_resource", "materialize"));

  // Overwrites the book after its index was read, which must be reported as a changed source
  // instead of yielding bytes from the wrong file. It comes last because the archive can't be used
  // afterwards.
  zt::write_file(path_, zt::to_bytes("replaced"));
  auto changed = materialize(entry("OEBPS/page.xhtml").index, nullptr);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), formats::archive::resource_failure("source_changed", "source"));
}

TEST(EpubReferences, ResolveAgainstTheArchive) {
  zt::TempDir dir;
  const auto epub =
      zt::make_epub({{"OEBPS/a b.otf", "x"}, {"OEBPS/c%2Fd.otf", "y"}, {"f.otf", "z"}});
  auto archive = ar::open_archive(dir.write("r.epub", epub.bytes), ar::kDefaultArchiveLimits, true);
  ASSERT_TRUE(archive);
  // Null means that nothing may be found. Dot segments and doubled slashes are folded away, but
  // "%2F" stays escaped, so it matches an entry spelled that way and doesn't act as a separator.
  // "../f.otf" climbs above the root and is refused although f.otf exists. Cut-off or non-hex
  // escapes, a lone FF byte, which is not UTF-8, and references with no path also find nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"/OEBPS/a%20b.otf?q#frag", "OEBPS/a b.otf"},
      {"OEBPS/x/../a%20b.otf", "OEBPS/a b.otf"},
      {"OEBPS/./a b.otf", "OEBPS/a b.otf"},
      {"OEBPS/c%2Fd.otf", "OEBPS/c%2Fd.otf"},
      {"OEBPS//c%2fd.otf#x", "OEBPS/c%2fd.otf"},
      {"../f.otf", nullptr},
      {"OEBPS/a%2", nullptr},
      {"OEBPS/a%zz.otf", nullptr},
      {"%FF.otf", nullptr},
      {"/", nullptr},
      {"#only", nullptr},
  };
  for (const auto& [reference, expected] : cases) {
    const ar::ArchiveEntry* e = resolve_archive_reference(*archive, reference);
    if (expected == nullptr) {
      EXPECT_EQ(e, nullptr) << reference;
    } else {
      ASSERT_NE(e, nullptr) << reference;
      // Names are looked up case-folded when the exact one is absent.
      EXPECT_EQ(e->name,
                std::string_view(expected) == "OEBPS/c%2fd.otf" ? "OEBPS/c%2Fd.otf" : expected)
          << reference;
    }
  }
}

TEST(EpubDescriptors, IdentifiersAndKeys) {
  // No identifier has the id "none", so the first one in the document stands in for it.
  auto ids = read_package_identifiers(
      "<package unique-identifier=\"none\"><dc:identifier>urn:isbn:1</dc:identifier>"
      "<identifier id=\"u\">urn:uuid:0123ABCD-4567-89EF-0123-456789ABCDEF</identifier></package>");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->unique_identifier, "urn:isbn:1");
  FontKeyCache cache;
  EXPECT_EQ(derive_font_key(kAdobeFontAlgorithm, *ids, cache), zt::Bytes(16, 0));
  auto empty = read_package_identifiers("<package/>");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->unique_identifier, "");
  // A fresh cache, so this key can't be one left by the call above.
  FontKeyCache other;
  EXPECT_EQ(derive_font_key(kIdpfFontAlgorithm, *empty, other), idpf_key(""));

  // The mixed-case declaration sits inside an XML comment and is still refused, so the check works
  // on the raw text and not on parsed markup.
  const std::pair<const char*, const char*> failures[] = {
      {"<container><!-- <!DocType x> --><rootfile full-path=\"a\"/></container>",
       "external declarations are not supported"},
      {"<container><rootfile media-type=\"text/html\" full-path=\"a\"/></container>",
       "META-INF/container.xml: container does not define a package document"},
      {"<container><rootfile full-path=\"\"/>",
       "META-INF/container.xml: container does not define a package document"},
  };
  for (const auto& [text, message] : failures) {
    auto r = read_container_rootfile(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, "invalid_archive");
    EXPECT_EQ(r.error().phase, "descriptor");
    EXPECT_EQ(r.error().message, message);
  }
}

TEST(EpubEncryption, MapsAreEmptyOrFailAsDeclared) {
  zt::TempDir dir;
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> code;  // none: an empty map
    // Compared only when not empty; the case with mismatched tags fixes just the code and phase.
    std::string message;
  };
  const std::string cipher_only =
      "<encryption><EncryptedData><EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/"
      "xmlenc#aes128-cbc\"/><CipherData><CipherReference URI=\"a\"/></CipherData>"
      "</EncryptedData></encryption>";
  const std::string idpf =
      "<encryption><EncryptedData><EncryptionMethod Algorithm=\"http://www.idpf.org/2008/"
      "embedding\"/><CipherData><CipherReference URI=\"f.otf\"/></CipherData>"
      "</EncryptedData></encryption>";
  // The container is read only once a font record calls for it: the first two cases hold one that
  // would be refused, yet give an empty map. An absent container also gives an empty map, but one
  // that names a missing package is an error. The last file is 9 << 20 = 9437184 bytes, over the
  // limit of 8388608.
  const Case cases[] = {
      {{{"META-INF/container.xml", "<!DOCTYPE x>"}}, std::nullopt, ""},
      {{{"META-INF/encryption.xml", cipher_only}, {"META-INF/container.xml", "<!DOCTYPE x>"}},
       std::nullopt,
       ""},
      {{{"META-INF/encryption.xml", idpf}, {"f.otf", "x"}}, std::nullopt, ""},
      {{{"META-INF/encryption.xml", "<!DOCTYPE e><encryption/>"}},
       "invalid_archive",
       "external declarations are not supported"},
      {{{"META-INF/encryption.xml", "<encryption><a></b></encryption>"}}, "invalid_archive", ""},
      {{{"META-INF/encryption.xml", idpf},
        {"META-INF/container.xml", "<container><rootfile full-path=\"missing.opf\"/></container>"}},
       "invalid_archive",
       "missing.opf: package document is missing"},
      {{{"META-INF/encryption.xml", "<?xml version=\"1.0\" encoding=\"x-unknown\"?><encryption/>"}},
       "invalid_archive",
       "META-INF/encryption.xml: unsupported XML encoding: x-unknown"},
      {{{"META-INF/encryption.xml", std::string(9 << 20, ' ')}},
       "limit_exceeded",
       "EPUB descriptor is too large: META-INF/encryption.xml"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const auto epub = zt::make_epub(c.files);
    // The counter gives each case its own file, e0.epub onwards; the trace above has already taken
    // the number of the current case.
    auto archive = ar::open_archive(dir.write("e" + std::to_string(n++) + ".epub", epub.bytes),
                                    ar::kDefaultArchiveLimits, true);
    ASSERT_TRUE(archive);
    auto map = read_epub_encryption(*archive);
    if (!c.code) {
      ASSERT_TRUE(map) << map.error().message;
      EXPECT_TRUE(map->empty());
      continue;
    }
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().code, *c.code);
    EXPECT_EQ(map.error().phase, "descriptor");
    if (!c.message.empty()) {
      EXPECT_EQ(map.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace bq::publication
