/*
 * Runs the rewriting over a table of inputs with their exact outputs, covering replaced, kept and
 * escaped references, protected sections and the length limit.
 */
#include "formats/xml/xhtml_entities.h"

#include <gtest/gtest.h>

namespace bq::formats::xml {
namespace {

TEST(XhtmlEntityToNumericTest, Rewrites) {
  struct Case {
    std::string in;
    std::string out;
  };
  // &NBSP; stays because the lookup is case-sensitive and the name is well formed; "&#x;" is
  // escaped because no digit follows the x. The runs of 39 and 38 letters stand on either side of
  // the length limit.
  const Case cases[] = {
      {"a &nbsp; b", "a &#160; b"},
      {"Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&NBSP;", "&NBSP;"},
      {"&#X41;", "&amp;#X41;"},
      {"&#x;&#;", "&amp;#x;&amp;#;"},
      {"&#65;&#x41;&foo.bar-1;", "&#65;&#x41;&foo.bar-1;"},
      {"&;", "&amp;;"},
      {"&hellip;&trade;&middot;", "&#8230;&#8482;&#183;"},
      {"&" + std::string(39, 'a') + ";", "&amp;" + std::string(39, 'a') + ";"},
      {"&" + std::string(38, 'a') + ";", "&" + std::string(38, 'a') + ";"},
      {"<!-- &mdash; --><![CDATA[&mdash;]]><?pi &mdash;?>&mdash;",
       "<!-- &mdash; --><![CDATA[&mdash;]]><?pi &mdash;?>&#8212;"},
      {"&mdash;<!-- unclosed &mdash;", "&#8212;<!-- unclosed &mdash;"},
      {"<!ENTITY x 'y'> &nbsp;", "<!ENTITY x 'y'> &nbsp;"},
      {"<a title='&copy; & co'>", "<a title='&#169; &amp; co'>"},
  };
  for (const Case& c : cases) EXPECT_EQ(xhtml_entity_to_numeric(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace bq::formats::xml
