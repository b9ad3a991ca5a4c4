#include "app/shell/bridge_script.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(BridgeScript, JsonLiteralCannotBreakOutOfItsScript) {
  const nlohmann::json message = {{"text", "a\"b'c\\d</script><!--\n\u2028\u2029\u00e9"}};
  const std::string literal = json_string_literal(message);
  for (char c : literal) {
    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_NE(c, '<');
    EXPECT_NE(c, '\n');
  }
  EXPECT_EQ(literal.front(), '"');
  EXPECT_EQ(literal.back(), '"');
  // The literal is a JSON string whose contents are the message's JSON text.
  const auto inner = nlohmann::json::parse(literal).get<std::string>();
  EXPECT_EQ(nlohmann::json::parse(inner), message);
}

TEST(BridgeScript, OrderedPayloadsKeepTheirKeyOrder) {
  nlohmann::ordered_json message = {{"zeta", 1}, {"alpha", 2}};
  const auto inner = nlohmann::json::parse(json_string_literal(message)).get<std::string>();
  EXPECT_EQ(inner, R"({"zeta":1,"alpha":2})");
}

}  // namespace
}  // namespace bq::app::shell
