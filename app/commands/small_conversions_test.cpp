/*
 * Runs two string conversions over tables of inputs, one turning a name into an LLM protocol and
 * the other cutting a loopback redirect down to its origin. In both tables std::nullopt marks an
 * input that must be refused. Each row streams its input into the failure message, so a failing
 * row names itself.
 */
#include "app/commands/small_conversions.h"

#include <gtest/gtest.h>

namespace bq::app::commands {
namespace {

// Letter case and surrounding whitespace are ignored, so "  AnThRoPiC \n" gives kAnthropic, but a
// space inside the name is not forgiven.
TEST(SmallConversions, LlmProtocolNames) {
  const struct {
    const char* text;
    std::optional<LlmProtocol> protocol;
  } cases[] = {
      {"openai", LlmProtocol::kOpenai},
      {"  AnThRoPiC \n", LlmProtocol::kAnthropic},
      {"GOOGLE", LlmProtocol::kGoogle},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"open ai", std::nullopt},
      {"azure", std::nullopt},
      {"openai-compatible", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_llm_protocol(c.text), c.protocol) << c.text;
}

// The origin is the caller's own text, not one rebuilt from the parsed port: ":+443" keeps its
// plus sign. The port is required and runs from 1 to 65535, while scheme and host must match in
// exact lower case.
TEST(SmallConversions, LoopbackRedirectOrigin) {
  const struct {
    const char* redirect;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://localhost:8080/callback?code=1", "http://localhost:8080"},
      {"http://localhost:65535", "http://localhost:65535"},
      {"http://localhost:1/", "http://localhost:1"},
      {"http://localhost:+443/x", "http://localhost:+443"},
      {"https://localhost:8080/callback", std::nullopt},
      {"HTTP://localhost:8080/", std::nullopt},
      {"http://127.0.0.1:8080/callback", std::nullopt},
      {"http://LocalHost:8080/", std::nullopt},
      {"http://localhost/callback", std::nullopt},
      {"http://localhost:/callback", std::nullopt},
      {"http://localhost:0/", std::nullopt},
      {"http://localhost:00/", std::nullopt},
      {"http://localhost:65536/", std::nullopt},
      {"http://localhost:99999999999999999999/", std::nullopt},
      {"http://localhost:+/", std::nullopt},
      {"http://localhost:-1/", std::nullopt},
      {"http://localhost:++1/", std::nullopt},
      {"http://localhost:80a/", std::nullopt},
      {"http://user@localhost:80/", std::nullopt},
      {"http://localhost:80:90/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_redirect_origin(c.redirect), c.origin) << c.redirect;
  }
}

}  // namespace
}  // namespace bq::app::commands
