/*
 * Feeds hand-built multistatus documents to the parser, and hrefs and path text to the coding
 * functions, without a server. Small builders wrap a href and raw property markup into a whole
 * document, and each parsed entry is flattened into one line, so a case is a body plus the lines
 * it must give. Most behaviour sits in tables whose loops name the failing case. Refusals are
 * compared with their exact message, which makes the wording part of what is checked. The limits
 * test alone is sequential: it changes one PropfindLimits object between steps, so the order of
 * its steps matters.
 */
#include "core/sync/providers/webdav/multistatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::sync::providers::webdav {
namespace {

// A compact form of an entry for comparing tables:
// path|etag or -|size|time or -|c for a collection.
std::string summary(const WebDavPropfindEntry& e) {
  // Checked here so that every summarised entry proves the two copies of its path agree. It has to
  // be an EXPECT: the ASSERT macros return without a value, which a function returning a string
  // cannot do.
  EXPECT_EQ(e.path, e.metadata.path);
  // An absent ETag or time prints as "-", so a time of 0 stays distinct from no time:
  // "Brindlequay/a|-|0|0" has the epoch as its time, "Brindlequay/b|-|0|-" has none. Size has no
  // such mark, and an unreadable length looks the same as a length of 0.
  return e.path + "|" + e.metadata.etag.value_or("-") + "|" +
         std::to_string(e.metadata.size_bytes) + "|" +
         (e.metadata.updated_at ? std::to_string(*e.metadata.updated_at) : "-") +
         (e.is_collection ? "|c" : "");
}

// Both arguments go in unescaped. Cases rely on that to place entity references inside the href
// and whole elements inside the prop, so a literal "&" or "<" must be written as a reference by
// the caller.
std::string response(std::string_view href, std::string_view props) {
  return "<D:response><D:href>" + std::string(href) + "</D:href><D:propstat><D:prop>" +
         std::string(props) + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>" +
         "</D:response>";
}

// Declares the D prefix that response() uses and closes the root element. A case that needs markup
// after the end tag, or a root left open, appends to the result or writes its document by hand.
std::string multistatus(std::string_view responses) {
  return R"(<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">)" +
         std::string(responses) + "</D:multistatus>";
}

struct DocumentCase {
  const char* name;
  std::string body;
  // The expected summary() lines in document order; an empty list means the parse succeeds but
  // keeps nothing.
  std::vector<std::string> entries;
};

TEST(ParsePropfindMultistatus, ReadsTheResourcesUnderTheSyncRoot) {
  const std::string coll = "<D:resourcetype><D:collection/></D:resourcetype>";
  // Some expectations rest on arithmetic. 08:12:31 GMT on 15 Nov 1994 is 784887151 seconds after
  // the epoch, and 01:00:00 +0100 on 1 Jan 1970 is exactly 0. The length 9223372036854775808 is
  // one above the largest signed 64-bit value and falls back to 0, while -9223372036854775808 is
  // the smallest and is kept. In "/Brindlequay/v3/%2E%2E/Brindlequay" the first root segment is
  // followed by an encoded "..", but the last stands alone and normalises, which gives
  // "Brindlequay".
  const std::vector<DocumentCase> cases = {
      {"depth one listing with the server's base collection above the root",
       multistatus(response("/dav/", coll) +
                   response("/dav/Brindlequay/v3/heads/", coll + "<D:getetag>\"d1\"</D:getetag>") +
                   response("/dav/Brindlequay/v3/heads/w1.json",
                            "<D:getetag>\"abc\"</D:getetag>"
                            "<D:getcontentlength>120</D:getcontentlength>"
                            "<D:getlastmodified>Tue, 15 Nov 1994 08:12:31 GMT</D:getlastmodified>"
                            "<D:resourcetype/>")),
       {"Brindlequay/v3/heads|\"d1\"|0|-|c", "Brindlequay/v3/heads/w1.json|\"abc\"|120|784887151"}},
      {"no namespace prefix, mixed case names, other namespace prefix",
       R"(<multistatus xmlns="DAV:"><Response><HREF>/Brindlequay/a</HREF><x:GetETag xmlns:x="DAV:">e</x:GetETag><a:b:collection/></Response></multistatus>)",
       {"Brindlequay/a|e|0|-|c"}},
      {"absolute href with query and fragment gives the bare path",
       multistatus(response("https://dav.example:8443/r/Brindlequay/x.json?a=1#frag", "")),
       {"Brindlequay/x.json|-|0|-"}},
      {"relative href without a leading slash",
       multistatus(response("Brindlequay/tmp/t1", "")),
       {"Brindlequay/tmp/t1|-|0|-"}},
      {"percent-coded and non-ASCII names",
       multistatus(response("/Brindlequay/books/a%20b%C3%A9%2Fc", "") +
                   response("/Brindlequay/books/caf\xC3\xA9", "")),
       {"Brindlequay/books/a b\xC3\xA9/c|-|0|-", "Brindlequay/books/caf\xC3\xA9|-|0|-"}},
      {"the last root segment that normalises wins",
       multistatus(response("/Brindlequay/old/Brindlequay/v3/x", "") +
                   response("/Brindlequay/v3/%2E%2E/Brindlequay", "")),
       {"Brindlequay/v3/x|-|0|-", "Brindlequay|-|0|-"}},
      {"entries outside the root, with a root folder in another case, or no href are dropped",
       multistatus(response("/dav/other/x", "") + response("/dav/brindlequay/x", "") +
                   "<D:response><D:propstat><D:prop><D:getetag>e</D:getetag></D:prop>"
                   "</D:propstat></D:response>" +
                   response("/Brindlequay/kept", "")),
       {"Brindlequay/kept|-|0|-"}},
      {"content lengths: blanks trimmed, inner blank, letters, overflow, negative, plus",
       multistatus(response("/Brindlequay/a", "<D:getcontentlength> 7 </D:getcontentlength>") +
                   response("/Brindlequay/b", "<D:getcontentlength>1 2</D:getcontentlength>") +
                   response("/Brindlequay/c", "<D:getcontentlength>12ab</D:getcontentlength>") +
                   response("/Brindlequay/d",
                            "<D:getcontentlength>9223372036854775808</D:getcontentlength>") +
                   response("/Brindlequay/e", "<D:getcontentlength>-42</D:getcontentlength>") +
                   response("/Brindlequay/f",
                            "<D:getcontentlength>-9223372036854775808</D:getcontentlength>") +
                   response("/Brindlequay/g", "<D:getcontentlength>+5</D:getcontentlength>")),
       {"Brindlequay/a|-|7|-", "Brindlequay/b|-|0|-", "Brindlequay/c|-|0|-", "Brindlequay/d|-|0|-",
        "Brindlequay/e|-|-42|-", "Brindlequay/f|-|-9223372036854775808|-", "Brindlequay/g|-|5|-"}},
      {"etags: blank gives none, quotes, weak prefix and inner blanks kept",
       multistatus(response("/Brindlequay/a", "<D:getetag>   </D:getetag>") +
                   response("/Brindlequay/b", "<D:getetag> W/\"a b\" </D:getetag>") +
                   response("/Brindlequay/c", "<D:getetag>&quot;q&quot;</D:getetag>")),
       {"Brindlequay/a|-|0|-", "Brindlequay/b|W/\"a b\"|0|-", "Brindlequay/c|\"q\"|0|-"}},
      {"dates: numeric offset, unreadable text",
       multistatus(
           response("/Brindlequay/a",
                    "<D:getlastmodified>Thu, 01 Jan 1970 01:00:00 +0100</D:getlastmodified>") +
           response("/Brindlequay/b",
                    "<D:getlastmodified>2024-01-01T00:00:00Z</D:getlastmodified>")),
       {"Brindlequay/a|-|0|0", "Brindlequay/b|-|0|-"}},
      {"a collection inside a propstat that reports 404 still counts",
       multistatus("<D:response><D:href>/Brindlequay/c/</D:href><D:propstat><D:prop>"
                   "<D:resourcetype><D:collection></D:collection></D:resourcetype></D:prop>"
                   "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"),
       {"Brindlequay/c|-|0|-|c"}},
      {"references inside href: hexadecimal and decimal code points",
       multistatus(response("/Brindlequay/&#x41;&#65;&#x6a;&amp;&lt;", "")),
       {"Brindlequay/AAj&<|-|0|-"}},
      {"text after a child element closed inside href is not collected; CDATA is not text",
       multistatus("<D:response><D:href>/Brindlequay/a<i>x</i>b<![CDATA[c]]></D:href>"
                   "</D:response>"),
       {"Brindlequay/a|-|0|-"}},
      {"text after an empty child element still belongs to href",
       multistatus("<D:response><D:href>/Brindlequay/a<br/>b</D:href></D:response>"),
       {"Brindlequay/ab|-|0|-"}},
      {"a response reopened before it closed starts afresh; one left open is not added",
       multistatus("<D:response><D:href>/Brindlequay/lost</D:href>" +
                   response("/Brindlequay/second", "") + "</D:response>") +
           "<D:response><D:href>/Brindlequay/open</D:href>",
       {"Brindlequay/second|-|0|-"}},
      {"an entity outside any response is ignored; comments, doctype and PIs skipped",
       "<!DOCTYPE x><?pi data?><D:multistatus xmlns:D=\"DAV:\">&nbsp;<!-- c -->" +
           response("/Brindlequay/a", "") + "</D:multistatus>",
       {"Brindlequay/a|-|0|-"}},
      {"an empty multistatus", multistatus(""), {}},
  };
  for (const DocumentCase& c : cases) {
    auto parsed = parse_propfind_multistatus(c.body);
    // A failed parse ends the test here, because the loop below dereferences the result.
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().display();
    std::vector<std::string> got;
    for (const WebDavPropfindEntry& e : *parsed) got.push_back(summary(e));
    // Comparing whole lists catches a dropped, an extra and a reordered entry alike.
    EXPECT_EQ(got, c.entries) << c.name;
  }
}

// With a base URL an entry must pass two tests: the host, if the href names one, and the path in
// front of the root folder. Each row varies one of them.
TEST(ParsePropfindMultistatus, DropsHrefsThatDoNotLeadThroughTheConnectionsBase) {
  struct Case {
    const char* base;
    const char* href;
    // The entry's path, or empty when the response is dropped.
    const char* path;
  };
  // The path in front of the root folder must equal the base path, not merely begin with it:
  // "/dav/other-user/Brindlequay/..." starts with "/dav/" yet is dropped, since "other-user"
  // stands in between. "da%76" decodes to "dav", so that base matches "/dav//Brindlequay". Hosts
  // are compared whole as well: "h.evil.example" begins with "h" and is still another host, while
  // "[0:0::1]" and "[::1]" spell the same address.
  const Case cases[] = {
      {"https://h/dav/", "/dav/Brindlequay/v3/heads/w.json", "Brindlequay/v3/heads/w.json"},
      {"https://h/dav/", "https://h/dav/Brindlequay/v3", "Brindlequay/v3"},
      // Compared decoded and without regard to doubled slashes.
      {"https://h/da%76/", "/dav//Brindlequay/v3", "Brindlequay/v3"},
      {"https://h/dav/", "/other-user/Brindlequay/v3/heads/w.json", ""},
      {"https://h/dav/", "/dav/other-user/Brindlequay/v3/heads/w.json", ""},
      {"https://h/dav/", "/Brindlequay/v3", ""},
      {"https://h/", "/other-user/Brindlequay/v3", ""},
      {"https://h/", "/Brindlequay/v3", "Brindlequay/v3"},
      {"https://h/dav/me/", "/dav/me/Brindlequay", "Brindlequay"},
      {"https://h/dav/me/", "/dav/you/Brindlequay", ""},
      // A relative href lies under the request, which lies under the base.
      {"https://h/dav/", "Brindlequay/tmp/t1", "Brindlequay/tmp/t1"},
      // A URL on another host is not ours, whatever its path.
      {"https://h/dav/", "https://evil.example/dav/Brindlequay/v3", ""},
      {"https://h:8443/dav/", "https://h.evil.example:8443/dav/Brindlequay/v3", ""},
      {"https://[::1]:8443/dav/", "https://[::2]:8443/dav/Brindlequay/v3", ""},
      {"https://h/dav/", "https://h%zz/dav/Brindlequay/v3", ""},
      // The same host, in another case, with user information or another
      // port (a proxy in front of the server) or scheme, is ours.
      {"https://H.example/dav/", "http://me@h.EXAMPLE:8080/dav/Brindlequay/v3", "Brindlequay/v3"},
      {"https://[::1]:8443/dav/", "https://[0:0::1]/dav/Brindlequay/v3", "Brindlequay/v3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.href);
    auto parsed = parse_propfind_multistatus(multistatus(response(c.href, "")), {}, c.base);
    // Dropping a response is not an error, so the parse must succeed for the rows that expect
    // nothing too, even where the host is unreadable as in "h%zz".
    ASSERT_TRUE(parsed) << parsed.error().chain();
    if (*c.path == '\0') {
      EXPECT_TRUE(parsed->empty());
    } else {
      // Must stop the test on a mismatch, since front() on an empty vector is undefined.
      ASSERT_EQ(parsed->size(), 1u);
      EXPECT_EQ(parsed->front().path, c.path);
    }
  }
}

// One bad spot fails the whole parse, even when the response around it is otherwise complete; no
// partial list comes back.
TEST(ParsePropfindMultistatus, RefusesBadDocumentsWithTheirReason) {
  struct ErrorCase {
    const char* name;
    std::string body;
    std::string error;
  };
  // The numeric rows sit just past a boundary or break the digit syntax. 0x110000 is one above the
  // last code point, 99999999999 exceeds the 32-bit maximum of 4294967295, and "X41" is taken as
  // decimal digits, where "X" is not one. The nbsp row puts the entity in a property the reader
  // does not use, to show that ignored text inside a response is still checked, unlike text
  // outside one.
  const std::vector<ErrorCase> cases = {
      {"plus sign after #x", multistatus(response("/Brindlequay/&#x+41;", "")),
       "invalid digit found in string"},
      {"upper-case X is read as a decimal reference",
       multistatus(response("/Brindlequay/&#X41;", "")), "invalid digit found in string"},
      {"hexadecimal reference without digits", multistatus(response("/Brindlequay/&#x;", "")),
       "cannot parse integer from empty string"},
      {"reference beyond 32 bits", multistatus(response("/Brindlequay/&#99999999999;", "")),
       "number too large to fit in target type"},
      {"surrogate", multistatus(response("/Brindlequay/&#xD800;", "")),
       "invalid XML character reference"},
      {"beyond U+10FFFF", multistatus(response("/Brindlequay/&#x110000;", "")),
       "invalid XML character reference"},
      {"named entity in an ignored property of a response",
       multistatus(response("/Brindlequay/a", "<D:displayname>a&nbsp;b</D:displayname>")),
       "unsupported XML entity reference: nbsp"},
      {"mismatched end tag",
       multistatus("<D:response><D:href>/Brindlequay/a</D:hrefx></D:response>"),
       "end tag </D:hrefx> does not match <D:href>"},
      {"malformed markup", multistatus("<D:response><D:href>/Brindlequay/a</D:href></>"),
       "malformed end tag"},
  };
  for (const ErrorCase& c : cases) {
    auto parsed = parse_propfind_multistatus(c.body);
    // Stops before error() is asked of a result that holds a value.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().display(), c.error) << c.name;
  }
}

// Each step moves the limits so that only the one under test can be exceeded; a step inserted
// between the others inherits the values set before it.
TEST(ParsePropfindMultistatus, RefusesDocumentsBeyondItsLimits) {
  PropfindLimits limits;
  limits.max_document_bytes = 400;
  limits.max_entries = 2;
  limits.max_depth = 8;

  const std::string two =
      multistatus(response("/Brindlequay/a", "") + response("/Brindlequay/b", ""));
  // Guards the fixture: the two responses and their wrapper come to 352 bytes, and if longer
  // builders pushed that past 400, the next check would meet the byte limit instead of the entry
  // limit.
  ASSERT_LE(two.size(), 400u);
  // Two entries with max_entries at 2 are accepted, so the limit is inclusive.
  EXPECT_EQ(parse_propfind_multistatus(two, limits)->size(), 2u);

  // Responses outside the root do not count towards the entries.
  const std::string outside = multistatus(response("/x", "") + response("/Brindlequay/a", "") +
                                          response("/y", "") + response("/Brindlequay/b", ""));
  // The four-response document is 596 bytes and would be refused for its size at 400, before its
  // entries could be counted.
  limits.max_document_bytes = 4000;
  EXPECT_EQ(parse_propfind_multistatus(outside, limits)->size(), 2u);

  // The same shape with a third resource under the root, one more than max_entries allows.
  const std::string three =
      multistatus(response("/Brindlequay/a", "") + response("/Brindlequay/b", "") +
                  response("/Brindlequay/c", ""));
  auto too_many = parse_propfind_multistatus(three, limits);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().display(), "WebDAV PROPFIND response lists more than 2 resources");

  // Reuses the document accepted above, so the byte limit is the only thing that can refuse it
  // now. The message must give the real size as well as the limit.
  limits.max_document_bytes = 100;
  auto too_big = parse_propfind_multistatus(two, limits);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().display(), "WebDAV PROPFIND response of " + std::to_string(two.size()) +
                                           " bytes exceeds the limit of 100 bytes");

  limits.max_document_bytes = 4000;
  std::string deep = "<D:multistatus xmlns:D=\"DAV:\">";
  // Nine elements inside the multistatus element make ten open at once, past the limit of 8. None
  // is closed, so the refusal has to come while elements are still opening.
  for (int i = 0; i < 9; ++i) deep += "<a>";
  auto too_deep = parse_propfind_multistatus(deep, limits);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().display(), "elements nest deeper than 8");
}

// Decoding is lenient and copies what is not a full escape, while encoding escapes everything
// outside the unreserved set.
TEST(PercentCoding, DecodesAndEncodesPathBytes) {
  const std::vector<std::pair<std::string, std::string>> decode = {
      {"%41%4", "A%4"},         // a complete escape, then one cut off at the end
      {"a%zz%4G", "a%zz%4G"},   // non-hexadecimal escapes are copied
      {"%c3%A9", "\xC3\xA9"},   // the two bytes of é, either case
      {"%FF", "\xEF\xBF\xBD"},  // a lone byte that is no UTF-8 becomes U+FFFD
      {"a+b%", "a+b%"},         // "+" stays, a trailing "%" stays
      {"%2F%25", "/%"},
  };
  for (const auto& [in, out] : decode) EXPECT_EQ(percent_decode_path(in), out) << in;

  // The space, the slash and both bytes of the é are each escaped on their own, so one character
  // can become several escapes.
  EXPECT_EQ(percent_encode_path_segment(" /\xC3\xA9"), "%20%2F%C3%A9");
  EXPECT_EQ(percent_encode_path_segment("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_path_segment("%+?#"), "%25%2B%3F%23");
  // Decoding reverses encoding for any text.
  const std::string sample = "a b/c%d\xC3\xA9\xE4\xB8\xAD?#&=+";
  // Holds because the sample is well-formed UTF-8; a stray byte such as 0xFF would be encoded as
  // "%FF" but come back as U+FFFD.
  EXPECT_EQ(percent_decode_path(percent_encode_path_segment(sample)), sample);
}

TEST(HrefToRemotePath, MapsOnlyHrefsUnderTheRoot) {
  // The result starts at the root folder, whatever precedes it, and loses the trailing slash,
  // query and fragment. In the last row both root segments are tried in vain, since the decoded
  // ".." follows each of them.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/dav/Brindlequay/v3/heads/", "Brindlequay/v3/heads"},
      {"http://h/dav/Brindlequay/a%20b?x#y", "Brindlequay/a b"},
      {"http://h", std::nullopt},
      {"/dav/", std::nullopt},
      {"/Brindlequay/a/../b", std::nullopt},
      {"/Brindlequay/x/Brindlequay/%2E%2E", std::nullopt},
  };
  for (const auto& [href, path] : cases) EXPECT_EQ(href_to_remote_path(href), path) << href;
}

}  // namespace
}  // namespace bq::sync::providers::webdav
