// The theme AI tools on a draft with 1 MiB of CSS: each call, including the
// whole-package validation of theme.finish, is one blocking step of the
// agent between two model calls.
#include <benchmark/benchmark.h>

#include <ctime>

#include "core/services/theme_packages/draft_editor.h"
#include "core/services/theme_packages/theme_ai_tools.h"
#include "testing/theme_packages/package_test_support.h"

namespace {

namespace tp = bq::theme_packages;
namespace zt = bq::formats::archive::testing;
using nlohmann::json;

// Whole rules are added while at least one more is sure to fit. A rule is 42 bytes plus the digits
// of its number, so under 64 for any size used here, and the result ends just short of `bytes`
// without a rule cut in half.
std::string css_of(size_t bytes) {
  std::string css;
  for (size_t i = 0; css.size() + 64 < bytes; ++i) {
    css += "p.c" + std::to_string(i) + " { color: #2a251f; line-height: 1.6; }\n";
  }
  return css;
}

// Members are initialised in the order they are declared, so `dir` must stay above `app`, whose
// path comes from it, and both are ready before the constructor's body opens the draft there.
struct Fixture {
  Fixture() {
    draft = *tp::open_theme_package_draft(app, std::nullopt, std::time(nullptr));
    draft.common_css = css_of(1'048'576);
    draft.light_css = "body { background-color: #f5f0e6; }";
    draft.manifest.styles.light = "styles/light.css";
    for (int i = 0; i < 200; ++i) {
      catalogue.push_back({"font-" + std::to_string(i), "Face " + std::to_string(i), {}});
    }
  }
  zt::TempDir dir;
  std::filesystem::path app = dir.path() / "app";
  tp::ReaderThemePackageDraft draft;
  std::map<std::string, std::string> added;
  std::vector<tp::ThemeAiFontOption> catalogue;
};

// The fixture and the context are made once, outside the timed loop. All iterations of a run
// therefore work on the same draft and not on a fresh one.
void run_tool(benchmark::State& state, const char* name, const json& arguments) {
  Fixture f;
  tp::ThemeToolContext context{f.draft, f.added, f.catalogue, f.app};
  for (auto _ : state) {
    auto result = tp::run_theme_tool(name, arguments, 1, context);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_ThemeRead(benchmark::State& state) { run_tool(state, "theme.read", json::object()); }
void BM_ThemeFonts(benchmark::State& state) {
  run_tool(state, "theme.fonts", {{"query", "face 1"}, {"offset", 0}});
}
void BM_ThemeUpdate(benchmark::State& state) {
  // The new stylesheet is built with the arguments, before the loop starts, so making it is not
  // timed.
  run_tool(state, "theme.update",
           {{"edits", json::array({{{"field", "lightCss"}, {"value", css_of(131'000)}}})}});
}
void BM_ThemeFinish(benchmark::State& state) {
  run_tool(state, "theme.finish", {{"summary", "Warm sepia"}});
}

BENCHMARK(BM_ThemeRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThemeFonts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThemeUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThemeFinish)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
