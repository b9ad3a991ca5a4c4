#include "app/shell/book_scheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bq::app::shell {
namespace {

// The policy's directives, each with its sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream in(policy);
  std::string part;
  while (std::getline(in, part, ';')) {
    std::stringstream words(part);
    std::string name, source;
    words >> name;
    while (words >> source) out[name].push_back(source);
  }
  return out;
}

// A book's pages load from no host, but their sound and video from the
// server's own origin and token; only a book host runs scripts.
TEST(BookScheme, PagePolicyReachesNoHostAndRunsScriptsOnlyOnABookHost) {
  const std::string media = "http://127.0.0.1:40123/0123456789abcdef0123456789abcdef/";
  struct Case {
    const char* host;
    bool scripts;
  };
  for (const Case c : {Case{"localhost", false}, Case{"book-0123abcd", true}, Case{"book-", false},
                       Case{"book-AB", false}, Case{"example.org", false}}) {
    const auto policy = directives(book_page_policy(c.host, media));
    ASSERT_TRUE(policy.contains("script-src")) << c.host;
    const auto& scripts = policy.at("script-src");
    EXPECT_EQ(scripts == std::vector<std::string>{"'none'"}, !c.scripts) << c.host;
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "'unsafe-inline'") == 1, c.scripts);
    for (const auto& [name, sources] : policy) {
      for (const auto& source : sources) {
        const bool host = source.find("://") != std::string::npos || source == "*" ||
                          source == "http:" || source == "https:";
        const bool allowed =
            source == "brindlequay-font://localhost" || (name == "media-src" && source == media);
        EXPECT_FALSE(host && !allowed) << c.host << " " << name << " " << source;
      }
    }
    EXPECT_EQ(policy.at("object-src"), std::vector<std::string>{"'none'"});
    EXPECT_EQ(policy.at("form-action"), std::vector<std::string>{"'none'"});
  }
}

// Documents are handed over by the surface page alone: a book whose scripts
// run has its page on an origin of its own, which its documents cannot
// reach, and its files' origin takes none; any other origin reads nothing.
TEST(BookScheme, DocumentsAreHandedOverByTheSurfacePageAlone) {
  struct Case {
    bool on_page;
    const char* host;
    const char* method;
    const char* origin;
    int refusal;
  };
  const Case cases[] = {
      {false, "localhost", "GET", nullptr, 0},
      {false, "localhost", "POST", "bq-surface://localhost", 0},
      {false, "localhost", "POST", "bq-surface://book-ab", 403},
      {false, "book-ab", "GET", nullptr, 0},
      {false, "book-ab", "GET", "bq-book-surface://book-ab", 0},
      {false, "book-ab", "GET", "bq-surface://book-cd", 403},
      {false, "book-ab", "GET", "bq-book-surface://book-cd", 403},
      // The book's own script hands over a document of its own making.
      {false, "book-ab", "POST", "bq-surface://book-ab", 403},
      {false, "book-ab", "POST", nullptr, 403},
      {true, "book-ab", "POST", nullptr, 0},
      {true, "book-ab", "POST", "bq-book-surface://book-ab", 0},
      {true, "book-ab", "POST", "bq-surface://book-ab", 403},
      {true, "book-ab", "POST", "bq-book-surface://book-cd", 403},
      // The page's origin serves nothing of the book.
      {true, "book-ab", "GET", nullptr, 404},
      {true, "localhost", "POST", nullptr, 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(book_request_refusal(c.on_page, c.host, c.method, c.origin), c.refusal)
        << (c.on_page ? "page " : "files ") << c.host << " " << c.method << " "
        << (c.origin ? c.origin : "-");
  }
}

// The books without scripts share a host, each under its session's folder;
// a book host holds its container at its root, so that an address climbing
// above a page or starting at "/" still names a file of the container, and
// nothing else: no other session's files, nothing outside the book.
TEST(BookScheme, AddressesNameAResourceOrAFileOfTheContainer) {
  using Kind = BookAddress::Kind;
  struct Case {
    const char* host;
    const char* path;
    Kind kind;
    const char* session;
    const char* name;
    bool malformed;
  };
  const Case cases[] = {
      {"localhost", "/__brindlequay_resource/v1/sessions/a1/resources/r2", Kind::kResource, "a1",
       "", false},
      {"localhost", "/book/a1/OEBPS/ch1.xhtml", Kind::kFile, "a1", "OEBPS/ch1.xhtml", false},
      {"localhost", "/book/a1/", Kind::kFile, "a1", "", false},
      {"localhost", "/book/a1/OEBPS/ch%201.xhtml", Kind::kFile, "a1", "OEBPS/ch 1.xhtml", false},
      {"localhost", "/book/a-1/x", Kind::kFile, "", "", true},
      {"localhost", "/book/a1", Kind::kFile, "", "", true},
      {"localhost", "/reader-surface.html", Kind::kNone, "", "", false},
      {"localhost", "/assets/v1/x.js", Kind::kNone, "", "", false},
      {"localhost", "/bookish.html", Kind::kNone, "", "", false},
      {"localhost", "/media/imgs/monastery.jpg", Kind::kNone, "", "", false},
      {"book-ab", "/__brindlequay_resource/v1/sessions/a1/resources/r2", Kind::kResource, "a1", "",
       false},
      {"book-ab", "/OEBPS/ch1.xhtml", Kind::kFile, "", "OEBPS/ch1.xhtml", false},
      {"book-ab", "/media/imgs/monastery.jpg", Kind::kFile, "", "media/imgs/monastery.jpg", false},
      {"book-ab", "/", Kind::kFile, "", "", false},
      // No other session's folder: a path of that shape is a file's name.
      {"book-ab", "/book/a1/OEBPS/ch1.xhtml", Kind::kFile, "", "book/a1/OEBPS/ch1.xhtml", false},
      {"book-ab", "/OEBPS/%00.png", Kind::kFile, "", "", true},
      {"book-AB", "/OEBPS/ch1.xhtml", Kind::kNone, "", "", false},
  };
  for (const Case& c : cases) {
    const BookAddress address = book_address(c.host, c.path);
    EXPECT_EQ(address.kind, c.kind) << c.host << c.path;
    EXPECT_EQ(address.malformed, c.malformed) << c.host << c.path;
    if (c.malformed) continue;
    EXPECT_EQ(address.session, c.session) << c.host << c.path;
    EXPECT_EQ(address.name, c.name) << c.host << c.path;
  }
}

}  // namespace
}  // namespace bq::app::shell
