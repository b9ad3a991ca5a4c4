/*
 * Tests for the rules a theme package manifest must meet, from its UUID and path texts up to the
 * whole JSON document. The validation tests share one pattern: a table row edits a fresh copy of a
 * manifest that passes, and the single message returned by the validator is compared with the
 * row's text. A row therefore breaks one rule, unless it is there to show which of several faults
 * is reported first. The remaining tests take the JSON reader and writer through a round trip,
 * feed the reader documents it must refuse, and map an id to the path of its installed file.
 */
#include "core/services/theme_packages/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/services/theme_packages/package_path.h"
#include "core/services/theme_packages/uuid_text.h"

namespace bq::theme_packages {
namespace {

using nlohmann::json;

// Already canonical: lower-case hex with hyphens in groups of 8, 4, 4, 4 and 12. Other spellings
// of the same value appear in the tables and JSON literals below, so a change here has to be
// repeated there.
constexpr const char* kId = "0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80";
// Has the shape validation accepts, 64 lower-case hex digits. No asset bytes are hashed in these
// tests, so it need not be the digest of anything.
const std::string kDigest(64, 'a');

// Sets only what validation insists on and leaves the rest at its defaults. It has to pass as it
// stands, which the "valid" row pins; otherwise the other rows would report this manifest's fault
// instead of their own.
ReaderThemePackageManifest valid_manifest() {
  ReaderThemePackageManifest m;
  m.id = kId;
  m.name = "Paper";
  m.styles.common = "styles/theme.css";
  return m;
}

// Folds both outcomes into one string, so a table can hold "ok" beside the error messages. The
// error is read only when the status is a failure.
std::string failure_of(const ReaderThemePackageManifest& m) {
  auto status = validate_theme_package_manifest(m);
  return status ? std::string("ok") : status.error().display();
}

// Repeats a whole byte sequence. The fill constructor of std::string repeats a single char, which
// cannot build a name out of multi-byte characters.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Parsing is lenient and the canonical check is strict, so a text can pass the first and fail the
// second. Code that needs one spelling per id must ask for the canonical form and not be content
// with a successful parse.
TEST(ThemePackageUuidText, ParsesTheUsualFormsButOnlyTheLowerHyphenatedOneIsCanonical) {
  struct Case {
    std::string text;
    bool parses;
    bool canonical;
  };
  // The refused rows each miss by little: one digit too few (35 characters), a hyphen moved by one
  // place so that the length is still 36 but the groups are 8-5-3-4-12, and a last digit outside
  // hex. A check of the length alone would let the second and third through.
  const Case cases[] = {
      {kId, true, true},
      {"0F8E3A52-6C1D-4B7E-9A25-3D4C5B6A7F80", true, false},
      {"{0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80}", true, false},
      {"urn:uuid:0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80", true, false},
      {"0f8e3a526c1d4b7e9a253d4c5b6a7f80", true, false},
      {"0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f8", false, false},
      {"0f8e3a52-6c1d4-b7e-9a25-3d4c5b6a7f80", false, false},
      {"0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f8g", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    auto uuid = parse_uuid_text(c.text);
    EXPECT_EQ(uuid.has_value(), c.parses) << c.text;
    EXPECT_EQ(is_canonical_uuid_text(c.text), c.canonical) << c.text;
    if (uuid) {
      // Every accepted spelling stands for the same value, so printing it back must give the one
      // canonical text whatever case, braces or prefix it came with.
      EXPECT_EQ(canonical_uuid_text(*uuid), kId) << c.text;
    }
  }
}

TEST(ThemePackagePath, RefusesUnsafePaths) {
  // The bytes \xc2\x85 are U+0085, a control character that takes two bytes in UTF-8, so looking
  // for single bytes below 0x20 would miss it. A doubled or trailing slash leaves an empty
  // segment. A segment that starts with a dot is refused in any position, which covers ".", ".."
  // and hidden names alike.
  const std::string unsafe[] = {"",
                                "/assets/a.png",
                                "assets\\a.png",
                                "assets/a\".png",
                                "c:/a.png",
                                "assets/a?.png",
                                "assets/a#.png",
                                "assets/a%20.png",
                                "assets/\x01.png",
                                "assets/\xc2\x85.png",
                                "assets/\x7f.png",
                                "assets//a.png",
                                "assets/",
                                "assets/./a.png",
                                "assets/../a.png",
                                "assets/.hidden.png",
                                ".assets/a.png"};
  for (const std::string& path : unsafe) {
    auto status = check_theme_package_path(path);
    // ASSERT rather than EXPECT, because the next line reads the error, which exists only on
    // failure.
    ASSERT_FALSE(status) << path;
    EXPECT_EQ(status.error().display(), "unsafe theme package path") << path;
  }
  // Near misses that must stay allowed: a space, a non-ASCII character, and two dots inside a
  // segment rather than at its start. The last one also shows that this check asks for neither an
  // assets folder nor a file extension; those rules belong to manifest validation.
  for (const char* path : {"assets/a.png", "styles/theme.css", "assets/bg/paper texture.png",
                           "assets/\xe7\xb4\x99.png", "a..b/c"}) {
    EXPECT_TRUE(check_theme_package_path(path)) << path;
  }
}

// The order of the checks is part of what is tested, since the validator returns one message and
// stops. Moving a check changes which message a manifest with several faults gets.
TEST(ThemePackageManifest, ValidationFailsWithTheFirstBrokenRule) {
  using Edit = std::function<void(ReaderThemePackageManifest&)>;
  struct Case {
    const char* what;
    Edit edit;
    std::string expected;
  };
  const std::string three_byte = "\xe7\xb4\x99";  // one character, three bytes
  // Lengths count characters, not bytes: 128 three-byte characters take 384 bytes and pass, while
  // 129 fail. The blank name ends in U+3000, the ideographic space, so the blank test has to know
  // more than ASCII white space. An empty author is fine, whereas an empty name is not.
  const Case cases[] = {
      {"valid", [](auto&) {}, "ok"},
      {"version 2 beats later faults",
       [](auto& m) {
         // Three faults at once. Only the version is reported, which pins that it is checked
         // before the id and the name.
         m.format_version = 2;
         m.id = "x";
         m.name = "";
       },
       "unsupported theme package version"},
      {"no uuid", [](auto& m) { m.id = "not-a-uuid"; }, "theme package id must be a UUID"},
      {"upper case", [](auto& m) { m.id = "0F8E3A52-6C1D-4B7E-9A25-3D4C5B6A7F80"; },
       "theme package id must be a canonical UUID"},
      {"braces", [](auto& m) { m.id = "{0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80}"; },
       "theme package id must be a canonical UUID"},
      {"no hyphens", [](auto& m) { m.id = "0f8e3a526c1d4b7e9a253d4c5b6a7f80"; },
       "theme package id must be a canonical UUID"},
      {"name of 128 three-byte characters", [&](auto& m) { m.name = repeat(three_byte, 128); },
       "ok"},
      {"name of 129 characters", [&](auto& m) { m.name = repeat(three_byte, 129); },
       "invalid theme package name"},
      {"blank name", [](auto& m) { m.name = " \t\xe3\x80\x80"; }, "invalid theme package name"},
      {"description of 1024", [](auto& m) { m.description = std::string(1024, 'd'); }, "ok"},
      {"description of 1025", [](auto& m) { m.description = std::string(1025, 'd'); },
       "theme package metadata is too long"},
      {"empty author", [](auto& m) { m.author = ""; }, "ok"},
      {"author of 129", [](auto& m) { m.author = std::string(129, 'a'); },
       "theme package metadata is too long"},
      {"empty common", [](auto& m) { m.styles.common = ""; },
       "theme package needs a common stylesheet"},
      {"light empty, dark null",
       [](auto& m) {
         // The common stylesheet may lie at the package root, without a folder. An empty light
         // entry passes here, unlike an empty common one.
         m.styles.common = "style.css";
         m.styles.light = "";
       },
       "ok"},
      {"upper-case extension", [](auto& m) { m.styles.common = "styles/main.CSS"; },
       "invalid or duplicate theme stylesheet"},
      {"light equals common", [](auto& m) { m.styles.light = "styles/theme.css"; },
       "invalid or duplicate theme stylesheet"},
      {"unsafe dark", [](auto& m) { m.styles.dark = "../dark.css"; }, "unsafe theme package path"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so an edit cannot leak into the next one.
    ReaderThemePackageManifest m = valid_manifest();
    c.edit(m);
    EXPECT_EQ(failure_of(m), c.expected) << c.what;
  }
}

// Covers the lists in the manifest, where an entry can be wrong by itself or only in relation to
// others: a path already taken, a family already named, or a font that no resource declares.
TEST(ThemePackageManifest, ResourcesAndFontAliasesAreChecked) {
  using Edit = std::function<void(ReaderThemePackageManifest&)>;
  struct Case {
    const char* what;
    Edit edit;
    std::string expected;
  };
  // The digest defaults to a well-formed one, so a row mentions it only when the digest is its
  // subject.
  const auto resource = [](std::string path, std::string type, std::string sha = kDigest) {
    return ReaderThemePackageResource{std::move(path), std::move(type), std::move(sha)};
  };
  // Takes the general source type, so a built-in, user or package source converts at the call.
  const auto alias = [](std::string family, ReaderThemePackageFontSource source) {
    return ReaderThemePackageFontAlias{std::move(family), std::move(source)};
  };
  // The first row shows that the general path rule runs before the rule about the assets folder:
  // "assets/" has the right prefix but an empty last segment, and it gets the path message.
  // "images/a.png" is a well-formed path and fails only for its folder. Media types are compared
  // exactly, so "image/PNG" is refused.
  const Case cases[] = {
      {"assets folder alone", [&](auto& m) { m.resources = {resource("assets/", "image/png")}; },
       "unsafe theme package path"},
      {"outside assets", [&](auto& m) { m.resources = {resource("images/a.png", "image/png")}; },
       "invalid or duplicate theme asset path"},
      {"resource is the dark stylesheet",
       [&](auto& m) {
         // One archive member cannot be both a stylesheet and a resource. The path lies under
         // assets and the media type is an accepted one, so the clash is the only fault.
         m.styles.dark = "assets/x.css";
         m.resources = {resource("assets/x.css", "image/png")};
       },
       "invalid or duplicate theme asset path"},
      {"repeated resource",
       [&](auto& m) {
         m.resources = {resource("assets/a.png", "image/png"),
                        resource("assets/a.png", "image/png")};
       },
       "invalid or duplicate theme asset path"},
      {"upper-case digest",
       [&](auto& m) {
         // The length is right and only the case is wrong: a manifest must spell its digests in
         // lower case.
         m.resources = {resource("assets/a.png", "image/png", std::string(64, 'A'))};
       },
       "invalid theme asset SHA-256"},
      {"short digest",
       [&](auto& m) {
         m.resources = {resource("assets/a.png", "image/png", std::string(63, 'a'))};
       },
       "invalid theme asset SHA-256"},
      {"svg", [&](auto& m) { m.resources = {resource("assets/a.svg", "image/svg+xml")}; },
       "unsupported theme asset type"},
      {"media type case", [&](auto& m) { m.resources = {resource("assets/a.png", "image/PNG")}; },
       "unsupported theme asset type"},
      {"families differing in case",
       [&](auto& m) {
         // Family names are compared without regard to case. The sources differ, which shows that
         // the name alone decides.
         m.font_aliases = {alias("Body", BuiltinFontSource{"builtin:modern"}),
                           alias("body", BuiltinFontSource{"builtin:classic"})};
       },
       "invalid or duplicate theme font family"},
      {"leading space keeps families apart",
       [&](auto& m) {
         // Names are compared untrimmed, so the leading space makes these two different families.
         // A name of nothing but spaces is still refused, as the next row shows.
         m.font_aliases = {alias(" Serif", BuiltinFontSource{"builtin:modern"}),
                           alias("Serif", BuiltinFontSource{"builtin:classic"})};
       },
       "ok"},
      {"blank family",
       [&](auto& m) { m.font_aliases = {alias("  ", BuiltinFontSource{"builtin:modern"})}; },
       "invalid or duplicate theme font family"},
      {"family of 129",
       [&](auto& m) {
         m.font_aliases = {alias(std::string(129, 'f'), BuiltinFontSource{"builtin:modern"})};
       },
       "invalid or duplicate theme font family"},
      {"user font not canonical",
       [&](auto& m) {
         // A UUID that parses but is not canonical. User font ids follow the same strict spelling
         // as the package id.
         m.font_aliases = {alias("Body", UserFontSource{"0F8E3A52-6C1D-4B7E-9A25-3D4C5B6A7F80"})};
       },
       "invalid user font id"},
      {"unknown built-in",
       [&](auto& m) { m.font_aliases = {alias("Body", BuiltinFontSource{"builtin:comic"})}; },
       "invalid built-in font id"},
      {"package font without resources",
       [&](auto& m) { m.font_aliases = {alias("Body", PackageFontSource{"assets/f.woff2"})}; },
       "undeclared package font"},
      {"package font naming an image",
       [&](auto& m) {
         // The path is declared, so what fails is its media type: a package font has to name a
         // resource declared as a font.
         m.resources = {resource("assets/f.png", "image/png")};
         m.font_aliases = {alias("Body", PackageFontSource{"assets/f.png"})};
       },
       "undeclared package font"},
      {"declared package font",
       [&](auto& m) {
         // The accepted counterpart of the two rows above, with a user font beside it to show that
         // the kinds of source can be mixed.
         m.resources = {resource("assets/f.woff2", "font/woff2")};
         m.font_aliases = {alias("Body", PackageFontSource{"assets/f.woff2"}),
                           alias("Text", UserFontSource{kId})};
       },
       "ok"},
  };
  for (const Case& c : cases) {
    ReaderThemePackageManifest m = valid_manifest();
    c.edit(m);
    EXPECT_EQ(failure_of(m), c.expected) << c.what;
  }
}

TEST(ThemePackageManifest, PolicyAndPresentationAreChecked) {
  using Edit = std::function<void(ReaderThemePackageManifest&)>;
  struct Case {
    const char* what;
    Edit edit;
    std::string expected;
  };
  // Names "assets/bg.png", so a row that uses it passes or fails by how its resources declare that
  // path. The edits capture it by reference, which works because it is declared before the table
  // and lives as long.
  const json image_background = {{"kind", "image"},        {"resource", "assets/bg.png"},
                                 {"displayMode", "cover"}, {"position", "center"},
                                 {"opacity", 1},           {"overlayOpacity", 0.5}};
  const Case cases[] = {
      {"font scale", [](auto& m) { m.policy.font_scale = "Fixed"; }, "invalid font scale policy"},
      {"publication fonts", [](auto& m) { m.policy.publication_fonts = "keep"; },
       "invalid publication font policy"},
      {"owned and overridden",
       [](auto& m) {
         // An entry belongs either to the stylesheet or to an override, never to both.
         // "typography.font" can be owned on its own, as the last row shows, so here the override
         // causes the failure. The message ends with the entry concerned.
         m.policy.owns = {"typography.font"};
         m.presentation.overrides["typography.font"] = {{"kind", "builtin"},
                                                        {"id", "builtin:modern"}};
       },
       "invalid, duplicate, or conflicting CSS ownership: typography.font"},
      {"not ownable", [](auto& m) { m.policy.owns = {"typography.column_gap"}; },
       "invalid, duplicate, or conflicting CSS ownership: typography.column_gap"},
      {"owned twice",
       [](auto& m) {
         // Can be owned once, as the last row shows; the repetition is the fault.
         m.policy.owns = {"typography.justify", "typography.justify"};
       },
       "invalid, duplicate, or conflicting CSS ownership: typography.justify"},
      {"unknown visual entry", [](auto& m) { m.presentation.overrides["typography.margin"] = 50; },
       "unknown theme package visual entry: typography.margin"},
      {"override error passes through",
       [](auto& m) { m.presentation.overrides["typography.line_spacing"] = 201; },
       "invalid v1 presentation range: typography.line_spacing"},
      {"background declared only as a font",
       [&](auto& m) {
         // The path matches the background, and only the declared type is wrong. The resource
         // itself gets through although a .png name carries a font type, so the extension is not
         // held against the media type.
         m.resources = {{"assets/bg.png", "font/woff2", kDigest}};
         m.presentation.overrides["appearances.light.background"] = image_background;
       },
       "theme background requires a declared image resource"},
      {"background without resources",
       [&](auto& m) { m.presentation.overrides["appearances.dark.background"] = image_background; },
       "theme background requires a declared image resource"},
      {"declared background",
       [&](auto& m) {
         // The same background as in the two rows before, now with an image resource behind it.
         // The owned entries differ from the overridden ones, so there is no ownership conflict.
         m.resources = {{"assets/bg.png", "image/png", kDigest}};
         m.presentation.overrides["appearances.light.background"] = image_background;
         m.presentation.overrides["typography.line_spacing"] = 150;
         m.policy.owns = {"typography.font", "typography.justify"};
       },
       "ok"},
  };
  for (const Case& c : cases) {
    ReaderThemePackageManifest m = valid_manifest();
    c.edit(m);
    EXPECT_EQ(failure_of(m), c.expected) << c.what;
  }
}

TEST(ThemePackageManifest, LaterOverridesAreCheckedAgainstTheEarlierOnes) {
  // A custom light colour followed by a dark colour: each override lands on
  // the theme that already carries the earlier ones.
  ReaderThemePackageManifest m = valid_manifest();
  const json color = {{"colorTemperature", "warm"},
                      {"color", "#F0E0D0"},
                      {"colorMode", "global"},
                      {"grayscale", 0},
                      {"eyeComfort", 0},
                      {"hue", 30},
                      {"tint", 0.5}};
  m.presentation.overrides["appearances.light.color"] = color;
  m.presentation.overrides["appearances.dark.color"] = color;
  m.presentation.overrides["appearances.dark.content_brightness"] = 0.8;
  EXPECT_EQ(failure_of(m), "ok");
  // Added to the manifest that has just passed, so the new value is the only possible cause: 0.2
  // lies below the lower bound of 0.3, where 0.8 was accepted.
  m.presentation.overrides["appearances.light.content_brightness"] = 0.2;
  EXPECT_EQ(failure_of(m), "content brightness must be between 0.3 and 1");
}

TEST(ThemePackageManifest, ReadsWithDefaultsAndWritesEveryDeclaredMember) {
  // Members are deliberately out of the writer's order, the author is null, and the light
  // stylesheet and the policy are left out. The raw string is split in two so that the digest can
  // be spliced in.
  const std::string text = R"({
    "name": "Paper", "id": "0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80", "formatVersion": 1,
    "author": null,
    "styles": {"common": "styles/theme.css", "dark": "styles/dark.css"},
    "fontAliases": [{"source": {"path": "assets/f.woff2", "kind": "package"}, "family": "Body"}],
    "resources": [{"path": "assets/f.woff2", "mediaType": "font/woff2", "sha256": ")" +
                           kDigest + R"("}],
    "presentation": {"overrides": {"typography.line_spacing": 150, "appearances.dark.content_brightness": 0.9}}
  })";
  auto manifest = read_theme_package_manifest(text);
  ASSERT_TRUE(manifest) << manifest.error().display();
  // A null member and a missing one both read as absent.
  EXPECT_FALSE(manifest->author);
  EXPECT_FALSE(manifest->styles.light);
  // The text has no policy at all, so these values are the defaults the reader supplies.
  EXPECT_EQ(manifest->policy.owns.size(), 0u);
  EXPECT_EQ(manifest->policy.font_scale, "relative");
  EXPECT_EQ(manifest->policy.publication_fonts, "preserveEmbedded");
  EXPECT_TRUE(validate_theme_package_manifest(*manifest));

  const std::string written = write_theme_package_manifest(*manifest);
  // The writer uses a fixed member order and two-space indentation whatever the input looked like.
  // The absent author is dropped, yet the absent light stylesheet is written as null, and the
  // defaulted policy is spelled out. The overrides come out sorted by key, the reverse of their
  // order in the input.
  const std::string expected = R"({
  "formatVersion": 1,
  "id": "0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80",
  "name": "Paper",
  "styles": {
    "common": "styles/theme.css",
    "light": null,
    "dark": "styles/dark.css"
  },
  "resources": [
    {
      "path": "assets/f.woff2",
      "mediaType": "font/woff2",
      "sha256": ")" + kDigest + R"("
    }
  ],
  "fontAliases": [
    {
      "family": "Body",
      "source": {
        "kind": "package",
        "path": "assets/f.woff2"
      }
    }
  ],
  "policy": {
    "owns": [],
    "fontScale": "relative",
    "publicationFonts": "preserveEmbedded"
  },
  "presentation": {
    "overrides": {
      "appearances.dark.content_brightness": 0.9,
      "typography.line_spacing": 150
    }
  }
}
)";
  // Compared byte for byte, the final newline included.
  EXPECT_EQ(written, expected);
  auto again = read_theme_package_manifest(written);
  ASSERT_TRUE(again);
  // Nothing is lost on the way: the written null for the light stylesheet reads back as the same
  // absent value that the missing member gave.
  EXPECT_EQ(*again, *manifest);
}

TEST(ThemePackageManifest, ReaderRefusesMalformedDocuments) {
  // Ends in a comma, so each row only appends the rest of the object.
  const std::string base_start =
      R"({"formatVersion":1,"id":"0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80","name":"P",)";
  struct Case {
    const char* what;
    std::string text;
    std::string words;  // part of the reader's message
  };
  // Unknown members are refused at every level, and the expected word is the name of the offending
  // one. An empty word matches any message, so the last three rows pin only that reading fails.
  // The row without styles cuts off the trailing comma first; otherwise the text would fail as bad
  // JSON and not for the missing member.
  const Case cases[] = {
      {"unknown top-level member", base_start + R"("styles":{"common":"a.css"},"version":1})",
       "version"},
      {"unknown member in styles", base_start + R"("styles":{"common":"a.css","print":"p.css"}})",
       "print"},
      {"unknown member in a resource",
       base_start + R"("styles":{"common":"a.css"},"resources":[{"path":"assets/a.png",)" +
           R"("mediaType":"image/png","sha256":"x","size":1}]})",
       "size"},
      {"unknown member in a font source",
       base_start + R"("styles":{"common":"a.css"},"fontAliases":[{"family":"B",)" +
           R"("source":{"kind":"builtin","id":"builtin:modern","path":"x"}}]})",
       "path"},
      {"unknown font source kind",
       base_start + R"("styles":{"common":"a.css"},"fontAliases":[{"family":"B",)" +
           R"("source":{"kind":"system","id":"x"}}]})",
       "system"},
      {"unknown member in policy",
       base_start + R"("styles":{"common":"a.css"},"policy":{"strict":true}})", "strict"},
      {"unknown member in presentation",
       base_start + R"("styles":{"common":"a.css"},"presentation":{"values":{}}})", "values"},
      {"duplicate member", base_start + R"("styles":{"common":"a.css"},"name":"Q"})", "name"},
      {"missing styles", base_start.substr(0, base_start.size() - 1) + "}", "styles"},
      {"trailing value", base_start + R"("styles":{"common":"a.css"}} {})", ""},
      {"array form", R"([1,"0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80","P",null,null,["a.css"]])", ""},
      {"styles in array form", base_start + R"("styles":["a.css"]})", ""},
  };
  for (const Case& c : cases) {
    auto manifest = read_theme_package_manifest(c.text);
    ASSERT_FALSE(manifest) << c.what;
    EXPECT_THAT(manifest.error().display(), testing::HasSubstr(c.words)) << c.what;
  }
  // White space after the document is fine, in contrast to the second value in the "trailing
  // value" row.
  EXPECT_TRUE(read_theme_package_manifest(base_start + R"("styles":{"common":"a.css"}}  )"
                                                       "\n"));
}

TEST(ThemePackageId, MapsCanonicalIdsToTheInstalledFile) {
  // Only the path is compared; the test puts no file there.
  auto path = parse_theme_package_id("/data", kId);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path,
            std::filesystem::path("/data/ReaderThemePackages") / (std::string(kId) + ".bqtheme"));

  // Text that climbs out of the folder is no UUID, so it is refused and never becomes part of a
  // path.
  auto not_uuid = parse_theme_package_id("/data", "../../etc/passwd");
  ASSERT_FALSE(not_uuid);
  EXPECT_EQ(not_uuid.error().display(), "invalid theme package id");
  // The displayed message is the general one, and the reason behind it stays attached as the
  // cause.
  ASSERT_TRUE(not_uuid.error().cause);

  // Both parse as UUIDs and still fail, with a message of their own. Accepting them would give one
  // package several file names.
  for (const char* id :
       {"0F8E3A52-6C1D-4B7E-9A25-3D4C5B6A7F80", "0f8e3a526c1d4b7e9a253d4c5b6a7f80"}) {
    auto result = parse_theme_package_id("/data", id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error().display(), "theme package id must be canonical") << id;
  }
}

}  // namespace
}  // namespace bq::theme_packages
