// Drawing one generated default cover (900 by 1350) with the program's own
// font, as an import does for a book without a cover: the whole render to
// Base64 text of its JPEG file, and its two halves (the picture, the
// encoding), the encoding as PNG at two speeds and as JPEG at the
// thumbnails' quality and at the stored covers' (with and without
// subsampled colour); and the library tile's thumbnail of a drawn cover
// from a PNG and from a JPEG file.
//
//   bq_cover_render_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "app/covers/embedded_cover_fonts.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/cover_renderer.h"
#include "core/services/covers/default_cover.h"
#include "core/services/covers/thumbnail_cache.h"
#include "core/services/covers/thumbnail_generation.h"

namespace bq::covers {
namespace {

const FontCoverRenderer& renderer() {
  static const auto shared = app::covers::embedded_cover_renderer();
  const auto* font_renderer = dynamic_cast<const FontCoverRenderer*>(shared.get());
  if (!font_renderer) {
    fmt::print(stderr, "cover_render_bench: the program was built without its cover font\n");
    std::exit(1);
  }
  return *font_renderer;
}

struct Subject {
  const char* name;
  const char* title;
  const char* author;
};

constexpr Subject kSubjects[] = {
    {"latin", "Scale Book 123", "Author 42"},
    {"chinese", "红楼梦：第一回 甄士隐梦幻识通灵", "曹雪芹"},
    {"long_title",
     "The Remarkably Long and Winding Title of a Book That Goes On Well Past the Five Lines a "
     "Cover Has Room For, So That It Ends in an Ellipsis",
     ""},
};

GeneratedCoverLayout layout_of(int64_t index) {
  const Subject& s = kSubjects[index];
  DefaultCoverSubject subject;
  subject.key = fmt::format("bench-book-{}", s.name);
  subject.title = s.title;
  if (*s.author) subject.author = s.author;
  subject.format = "epub";
  return default_cover_layout(subject);
}

template <class T>
T must(Result<T> r) {
  if (!r) {
    fmt::print(stderr, "cover_render_bench: {}\n", r.error().display());
    std::exit(1);
  }
  return std::move(*r);
}

void BM_GeneratedCover(benchmark::State& state) {
  const GeneratedCoverLayout layout = layout_of(state.range(0));
  state.SetLabel(kSubjects[state.range(0)].name);
  for (auto _ : state) benchmark::DoNotOptimize(must(renderer().render_generated_cover(layout)));
}
BENCHMARK(BM_GeneratedCover)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_GeneratedCoverPicture(benchmark::State& state) {
  const GeneratedCoverLayout layout = layout_of(state.range(0));
  state.SetLabel(kSubjects[state.range(0)].name);
  for (auto _ : state) benchmark::DoNotOptimize(must(renderer().render_image(layout)));
}
BENCHMARK(BM_GeneratedCoverPicture)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_GeneratedCoverPng(benchmark::State& state) {
  const CoverImage picture = must(renderer().render_image(layout_of(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string png = must(encode_cover_png(picture, PngSpeed(state.range(0))));
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GeneratedCoverPng)
    ->Arg(int(PngSpeed::kDefault))
    ->Arg(int(PngSpeed::kSmooth))
    ->Unit(benchmark::kMillisecond);

void BM_GeneratedCoverJpeg(benchmark::State& state) {
  CoverImage picture = must(renderer().render_image(layout_of(0)));
  picture.has_alpha = false;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string jpeg = must(encode_cover_jpeg(
        picture, int(state.range(0)),
        state.range(1) ? ChromaSampling::kFull : ChromaSampling::kLibraryDefault));
    bytes = jpeg.size();
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GeneratedCoverJpeg)
    ->Args({kThumbnailJpegQuality, 0})
    ->Args({kStoredCoverJpegQuality, 0})
    ->Args({kStoredCoverJpegQuality, 1})
    ->Unit(benchmark::kMillisecond);

// The library's tile of a drawn cover: its thumbnail in the smallest bucket,
// made from the stored file as a PNG (covers drawn before) and as a JPEG,
// which decodes at a reduced scale.
void BM_DrawnCoverTile(benchmark::State& state) {
  CoverImage picture = must(renderer().render_image(layout_of(0)));
  picture.has_alpha = false;
  const std::string file = state.range(0)
                               ? must(encode_cover_jpeg(picture, kStoredCoverJpegQuality))
                               : must(encode_cover_png(picture, PngSpeed::kSmooth));
  state.SetLabel(state.range(0) ? "jpeg" : "png");
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        must(encode_cover_thumbnail(bytes, kThumbnailBuckets[0], kThumbnailJpegQuality)));
  }
}
BENCHMARK(BM_DrawnCoverTile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bq::covers

BENCHMARK_MAIN();
