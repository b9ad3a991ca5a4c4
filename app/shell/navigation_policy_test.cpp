#include "app/shell/navigation_policy.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(NavigationPolicy, FramesGoOnlyToTheProgramsPagesAndDocumentsPagesMake) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"bq-app://localhost/reader.html?singleWindow=1", true},
      {"bq-surface://localhost/reader-surface.html#x", true},
      {"bq-surface://book-0123abcd/reader-surface.html", true},
      {"bq-book-surface://book-0123abcd/reader-surface.html", true},
      {"BQ-SURFACE://localhost/reader-surface.html", true},
      {"blob:bq-surface://book-0123abcd/5f0c-44", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      // The data directory's files, which the asset scheme serves in its scope.
      {"asset://localhost/home/u/.local/share/x/src/frame.html", true},
      // Every host, this machine's services included, and documents of
      // the page's own making that carry no origin of the program's.
      {"http://127.0.0.1:40123/0123456789abcdef0123456789abcdef/x", false},
      {"http://localhost:631/", false},
      {"https://example.org/", false},
      {"ws://127.0.0.1:9/", false},
      {"data:text/html,<script>fetch('http://127.0.0.1:9')</script>", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"bq-app-x://localhost/", false},
      {"bq-ap:p://localhost/", false},
      {"bq-surface", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_navigate_to(c.uri), c.allowed) << c.uri;
}

}  // namespace
}  // namespace bq::app::shell
