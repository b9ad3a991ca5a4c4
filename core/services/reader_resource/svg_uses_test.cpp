/*
 * Builds small documents in memory, passes them to without_runaway_uses and checks either that
 * nothing comes back or that a blanked text of the same length does. The helpers give three
 * shapes: fan_out multiplies copies tenfold per level, symbol_used repeats one flat symbol, and
 * page wraps a picture in XHTML with text on both sides. The first two tests use the default
 * bound, while the later ones pass small bounds so that the exact counts can be worked out by
 * hand.
 */
#include "core/services/reader_resource/svg_uses.h"

#include <gtest/gtest.h>

#include <string>

namespace bq::reader_resource {
namespace {

// Nine levels, each drawing the one below ten times: a billion rectangles.
std::string fan_out(std::string_view use = "use", std::string_view href = "href",
                    std::string_view extra = "") {
  // A copy of "l0" holds two elements, and each level above holds eleven of its own plus ten
  // copies of the one below: 2, 31, 321, 3221, 32221. The uses inside levels one to four add up to
  // 35750, so the second use inside "l5" brings the total to 100192 and passes the default bound
  // there.
  std::string defs = "<g id=\"l0\"><rect width=\"1\" height=\"1\"/></g>";
  for (int level = 1; level <= 9; ++level) {
    defs += "<g id=\"l" + std::to_string(level) + "\">";
    for (int i = 0; i < 10; ++i)
      defs += "<" + std::string(use) + " " + std::string(href) + "=\"#l" +
              std::to_string(level - 1) + "\" x=\"" + std::to_string(i) + "\"" +
              std::string(extra) + "/>";
    defs += "</g>";
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\"><defs>" + defs + "</defs><" +
         std::string(use) + " " + std::string(href) + "=\"#l9\"/></svg>";
}

std::string page(std::string_view body) {
  return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Before the "
         "picture.</p>" +
         std::string(body) + "<p>After the picture.</p></body></html>";
}

// A symbol of three elements drawn `times` times.
std::string symbol_used(int times) {
  std::string text = "<svg><defs><g id=\"s\"><rect/><circle/></g></defs>";
  for (int i = 0; i < times; ++i) text += "<use href=\"#s\"/>";
  return text + "</svg>";
}

TEST(SvgUses, DocumentsWithinTheBoundAreServedAsTheyAre) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Fifty links cost little: a copy of "c0" holds 2 elements, of "c1" 4, of "c49" 100, which makes
  // 2550 in all, and the nesting stays well under the depth limit of 200.
  std::string chain = "<svg><g id=\"c0\"><rect/></g>";
  for (int i = 1; i <= 50; ++i)
    chain += "<g id=\"c" + std::to_string(i) + "\"><use href=\"#c" + std::to_string(i - 1) + "\"/></g>";
  chain += "</svg>";
  const Case cases[] = {
      {"no picture", page("<p>Text</p>")},
      {"a symbol used a thousand times", page(symbol_used(1000))},
      {"a use of itself", page("<svg><g id=\"a\"><use href=\"#a\"/><use href=\"#a\"/></g></svg>")},
      {"two that use each other", page("<svg><g id=\"a\"><use href=\"#b\"/></g><g id=\"b\">"
                                       "<use href=\"#a\"/><use href=\"#a\"/></g></svg>")},
      {"a use of nothing", page("<svg><use href=\"#missing\"/><use href=\"other.svg#l9\"/></svg>")},
      {"copies fifty deep", page(chain)},
      {"the fan-out only in a comment, a section and a script",
       page("<!--" + fan_out() + "--><![CDATA[" + fan_out() + "]]><script>var s='" + fan_out() +
            "';</script>")},
      {"an HTML element named use", "<html><body>"
                                        "<use id=\"x\"></use><use href=\"#x\">x</use></body></html>"},
  };
  // These cases reach the empty result by different ways. Some have no use tag, some have uses
  // that are never recorded (outside SVG, or with a reference that does not begin with "#"), and
  // the others are counted and stay within the bound. In the loop of "a" on itself, each use
  // counts the three elements of "a" once, six in all.
  for (const Case& c : cases) EXPECT_EQ(without_runaway_uses(c.text), std::nullopt) << c.name;
}

TEST(SvgUses, CopiesPastTheBoundAreLeftOutAndTheRestKept) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string html_page = "<!DOCTYPE html><html><body><p>Before the picture.<br>" + fan_out() +
                          "<p>After the picture.<img src=x></body></html>";
  // Only the depth limit can refuse this chain, since all its copies hold 90300 elements, below
  // the default bound. The uses come shallowest first, so each finds the count of the one before
  // it already stored, and the stored depth passes 200 without deep recursion.
  std::string deep = "<svg><g id=\"c0\"><rect/></g>";
  for (int i = 1; i <= 300; ++i)
    deep += "<g id=\"c" + std::to_string(i) + "\"><use href=\"#c" + std::to_string(i - 1) + "\"/></g>";
  deep += "</svg><p>After the picture.</p>";
  // The same chain named from its far end first.
  std::string reversed = "<svg><use href=\"#c300\"/>";
  // Here the first use starts at the far end with nothing counted yet, so the recursion level
  // passes 200 instead of a stored depth.
  for (int i = 300; i >= 1; --i)
    reversed += "<g id=\"c" + std::to_string(i) + "\"><use href=\"#c" + std::to_string(i - 1) + "\"/></g>";
  reversed += "<g id=\"c0\"><rect/></g></svg><p>After the picture.</p>";
  const Case cases[] = {
      {"the fan-out in a page", page(fan_out())},
      {"the fan-out as an SVG file", fan_out() + "<p>After the picture.</p>"},
      {"prefixed names and xlink", page(fan_out("svg:use", "xlink:href"))},
      {"a '>' and a '/' in a value", page(fan_out("use", "href", " title=\"a > b /> c\""))},
      {"an HTML page with void elements", html_page},
      {"copies three hundred deep", deep},
      {"copies three hundred deep, the deepest first", reversed},
  };
  for (const Case& c : cases) {
    const auto bounded = without_runaway_uses(c.text);
    // ASSERT_TRUE leaves the test on failure, so an empty result is never dereferenced by the
    // checks below.
    ASSERT_TRUE(bounded) << c.name;
    EXPECT_EQ(bounded->size(), c.text.size()) << c.name;
    EXPECT_EQ(bounded->find("use "), std::string::npos) << c.name;
    EXPECT_EQ(bounded->find("use>"), std::string::npos) << c.name;
    EXPECT_NE(bounded->find("<rect"), std::string::npos) << c.name;
    EXPECT_NE(bounded->find("After the picture."), std::string::npos) << c.name;
    EXPECT_NE(bounded->find("</svg>"), std::string::npos) << c.name;
  }
}

TEST(SvgUses, CountsEveryElementOfEachCopy) {
  // Ten copies of a group of three elements hold thirty.
  EXPECT_EQ(without_runaway_uses(symbol_used(10), 30), std::nullopt);
  // The bound itself is allowed: thirty elements pass at 30 and are refused at 29.
  EXPECT_TRUE(without_runaway_uses(symbol_used(10), 29));
  // A copy's own copies count too: each of the four copies of "b" holds
  // "b" itself and a copy of the three of "s".
  const std::string nested =
      "<svg><g id=\"s\"><rect/><circle/></g><g id=\"b\"><use href=\"#s\"/></g>"
      "<use href=\"#b\"/><use href=\"#b\"/><use href=\"#b\"/><use href=\"#b\"/></svg>";
  // 3 (the use inside "b") + 4 × (2 + 3)
  EXPECT_EQ(without_runaway_uses(nested, 23), std::nullopt);
  EXPECT_TRUE(without_runaway_uses(nested, 22));
}

TEST(SvgUses, AUseWithContentIsBlankedWholeAndOneLeftOpenEndsWhereItsParentDoes) {
  std::string text = "<svg><g id=\"s\"><rect/></g>";
  // A copy of "s" holds two elements, so the sixth use brings the total to 12 and passes the bound
  // of 10 used below.
  for (int i = 0; i < 20; ++i) text += "<use href=\"#s\"><title>copy</title></use>";
  // The last use has no end tag, so it ends where "</g>" begins and its "<rect/>" is blanked with
  // it, while "<circle/>" stays.
  text += "<g><use href=\"#s\"><rect/></g><circle/></svg>";
  const auto bounded = without_runaway_uses(text, 10);
  ASSERT_TRUE(bounded);
  ASSERT_EQ(bounded->size(), text.size());
  // what the blanks leave, once the runs of them are taken out
  std::string left;
  // A space with another space beside it belongs to a blanked run and is dropped. The single
  // spaces between a tag's name and its attributes are kept.
  for (std::size_t i = 0; i < bounded->size(); ++i) {
    const bool run = (*bounded)[i] == ' ' && ((i > 0 && (*bounded)[i - 1] == ' ') ||
                                             (i + 1 < bounded->size() && (*bounded)[i + 1] == ' '));
    if (!run) left += (*bounded)[i];
  }
  EXPECT_EQ(left, "<svg><g id=\"s\"><rect/></g><g></g><circle/></svg>");
}

}  // namespace
}  // namespace bq::reader_resource
