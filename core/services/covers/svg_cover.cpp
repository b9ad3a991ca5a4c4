/*
 * Recognises SVG covers from their first bytes and turns them into pixels or into a JPEG or PNG
 * file. Drawing happens in a separate program: its limits go in as arguments, the picture as its
 * input, and a short header with raw RGBA pixels comes back. The reply is checked against the
 * requested box before its pixels are copied, and then its edges are cleaned up. That clean-up
 * decides the stored format too, since a single pixel left translucent makes the file a PNG.
 */
#include "core/services/covers/svg_cover.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/utils/helper_process.h"

namespace bq::covers {

namespace fs = std::filesystem;

namespace {

// How much of the helper's error output is asked for; it becomes the failure message when the
// helper exits with an error.
constexpr std::size_t kStderrKept = 4096;
// How far into the file the first element may start.
constexpr std::size_t kSniffWindow = 4096;

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
    ++at;
  }
  return at;
}

// The whole text must be one decimal number that fits 32 bits: "900" passes, while "", "-5", "900
// " and "4294967296" fail.
bool parse_dimension(std::string_view text, std::uint32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A picture scaled to whole pixels is centred in them: its outermost rows
// or columns are partly covered, though the picture is opaque. When every
// pixel inside them is opaque, those at least half covered (which carry the
// picture's colour, alpha being straight) are made opaque too.
void settle_edges(CoverImage& image) {
  const uint32_t w = image.width, h = image.height;
  // Such a small picture has no inner pixels, so the check below would pass without having looked
  // at anything.
  if (w < 3 || h < 3) return;
  for (uint32_t y = 1; y + 1 < h; ++y) {
    for (uint32_t x = 1; x + 1 < w; ++x) {
      // One translucent pixel inside means the transparency belongs to the picture, and its edges
      // are left as drawn.
      if (image.pixel(x, y)[3] != 255) return;
    }
  }
  const auto settle = [&](uint32_t x, uint32_t y) {
    uint8_t* p = image.pixel(x, y);
    // For example, 170.7 columns centred in 171 leave each side column about 83% covered, an alpha
    // near 212, which becomes 255. Below 128 the pixel keeps its alpha.
    if (p[3] >= 128) p[3] = 255;
  };
  for (uint32_t x = 0; x < w; ++x) {
    settle(x, 0);
    settle(x, h - 1);
  }
  // The corners were settled with the rows above, so the columns start at 1 and stop one short.
  for (uint32_t y = 1; y + 1 < h; ++y) {
    settle(0, y);
    settle(w - 1, y);
  }
}

// The helper's reply: its header, then exactly the pixels it names.
Result<CoverImage> parse_reply(const std::string& out, const SvgRasterLimits& limits) {
  const std::size_t line = out.find('\n');
  // A real header is short, such as "BQSVG1 900 1350", so a first newline beyond 64 bytes means
  // the output is something else.
  if (line == std::string::npos || line > 64) return fail("SVG: the helper sent no picture");
  std::string_view header(out.data(), line);
  constexpr std::string_view kMagic = "BQSVG1 ";
  if (!header.starts_with(kMagic)) return fail("SVG: the helper sent no picture");
  header.remove_prefix(kMagic.size());
  const std::size_t space = header.find(' ');
  std::uint32_t width = 0, height = 0;
  // The sizes are bounded by the box before they are multiplied, and zero is refused, so an
  // accepted picture has at least one pixel.
  if (space == std::string_view::npos || !parse_dimension(header.substr(0, space), width) ||
      !parse_dimension(header.substr(space + 1), height) || width == 0 || height == 0 ||
      width > limits.box_width || height > limits.box_height) {
    return fail("SVG: the helper sent a picture of an unexpected size");
  }
  // Widening first keeps the product out of 32-bit arithmetic. 900 by 1350 needs 4,860,000 bytes,
  // and one byte more or less is refused.
  const std::size_t size = std::size_t(width) * height * 4;
  if (out.size() - line - 1 != size) return fail("SVG: the helper sent a truncated picture");
  CoverImage image;
  image.width = width;
  image.height = height;
  image.format = ImageFormat::kPng;
  image.has_alpha = true;
  image.rgba.assign(out.begin() + static_cast<std::ptrdiff_t>(line + 1), out.end());
  // Runs last, as it needs the size and the pixels in place.
  settle_edges(image);
  return image;
}

}  // namespace

// Steps over one leading construct at a time until an element starts, then compares that element's
// name. Only the first 4096 bytes are looked at, so a long comment ahead of the element can make
// the answer false.
bool looks_like_svg(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                              std::min(bytes.size(), kSniffWindow));
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    at = skip_space(text, at);
    if (at >= text.size() || text[at] != '<') return false;
    const std::string_view rest = text.substr(at);
    std::string_view close;
    // The order of these tests matters: "<!--" also starts with "<!", and treated as such a
    // comment like "<!-- a > b -->" would end at its first ">".
    if (rest.starts_with("<?")) {
      close = "?>";
    } else if (rest.starts_with("<!--")) {
      close = "-->";
    } else if (rest.starts_with("<!")) {
      close = ">";
    } else {
      break;
    }
    const std::size_t end = rest.find(close);
    // A construct not closed within the window gives no answer about what follows, even if "<svg"
    // appears inside it.
    if (end == std::string_view::npos) return false;
    at += end + close.size();
  }
  // The first element's name, without a namespace prefix.
  std::size_t end = at + 1;
  while (end < text.size() && text[end] != ' ' && text[end] != '>' && text[end] != '/' &&
         text[end] != '\t' && text[end] != '\r' && text[end] != '\n') {
    ++end;
  }
  // A name that runs to the end of the window may be cut short, so it is not compared.
  if (end >= text.size()) return false;
  std::string_view name = text.substr(at + 1, end - at - 1);
  // "svg:svg" becomes "svg"; the prefix is dropped without being checked against a namespace.
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  return name == "svg";
}

std::optional<fs::path> svg_helper_program() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    // For a program at /opt/app/bin/x these are /opt/app/bin and /opt/app/lib/brindlequay. The
    // first usable candidate wins, so a helper beside the program hides the others.
    candidates.push_back(exe.parent_path() / kSvgHelperProgramName);
    candidates.push_back(exe.parent_path().parent_path() / "lib" / "brindlequay" /
                         kSvgHelperProgramName);
  }
#ifdef BQ_SVG_HELPER_BUILD_PROGRAM
  candidates.emplace_back(BQ_SVG_HELPER_BUILD_PROGRAM);
#endif
  for (const auto& candidate : candidates) {
    // Both tests are needed, because folders usually pass the execute check as well.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<CoverImage> rasterise_svg_cover(std::span<const std::uint8_t> bytes,
                                       const SvgRasterLimits& limits) {
  // Checked before the helper is looked for, so an oversized picture costs no process.
  if (bytes.size() > limits.max_input_bytes) {
    return fail(fmt::format("SVG: the picture is larger than the {} bytes allowed",
                            limits.max_input_bytes));
  }
  const auto program = svg_helper_program();
  if (!program) return fail(fmt::format("SVG: the program {} is missing", kSvgHelperProgramName));
  HelperProcessRequest request;
  request.program = *program;
  // Zero seconds is raised to one. The failure message uses this same text, so it names the limit
  // really passed on.
  const std::string cpu = std::to_string(std::max<std::uint64_t>(1, limits.cpu_seconds));
  request.args = {std::to_string(limits.box_width), std::to_string(limits.box_height),
                  std::to_string(limits.memory_bytes), cpu};
  // One drawing thread: the processor limit is then the time it takes, the
  // helper takes one core from the cover work's, not all of them, and with
  // few malloc arenas the address space limit bounds what it allocates
  // rather than what each thread's arena reserves.
  request.environment = {"RAYON_NUM_THREADS=1", "MALLOC_ARENA_MAX=2"};
  // The reply is the header and the pixels of a picture within the box.
  request.reply_limit = std::size_t(limits.box_width) * limits.box_height * 4 + 64;
  request.stderr_kept = kStderrKept;
  request.wall = limits.wall;
  // This is a view, not a copy: the caller's bytes must stay alive until the run ends.
  request.input = bytes;
  auto run = run_helper_process(request);
  if (!run) {
    return fail(run.error().context(
        fmt::format("SVG: cannot start the program {}", program->string())));
  }
  const int status = run->status;
  const std::string& err = run->err;
  // These endings are reported before the exit status is examined, so the message names the limit
  // that was hit rather than the signal or exit code that followed.
  const bool timed_out = run->ended == HelperEnded::kTimedOut ||
                         run->ended == HelperEnded::kCancelled;
  const bool too_large = run->ended == HelperEnded::kTooLarge;
  if (timed_out) {
    return fail(fmt::format("SVG: drawing the picture took longer than the {:g} s it may take",
                            std::chrono::duration<double>(limits.wall).count()));
  }
  if (too_large) return fail("SVG: the helper sent a reply larger than allowed");
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU || signal == SIGKILL) {
      return fail(fmt::format(
          "SVG: drawing the picture took more than the {} s of processor time it may use", cpu));
    }
    return fail(fmt::format("SVG: the helper ended by signal {}", signal));
  }
  // The helper's own words become the error, with trailing line ends removed; a silent failure
  // gets a general message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string_view why = err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.remove_suffix(1);
    return fail(fmt::format("SVG: {}", why.empty() ? "the picture cannot be drawn" : why));
  }
  // Reached only after a clean exit, so pixels from a helper that failed are never used.
  return parse_reply(run->out, limits);
}

Result<RasterisedCover> svg_cover_as_file(std::span<const std::uint8_t> bytes,
                                          const SvgRasterLimits& limits) {
  CoverImage image = BQ_TRY(rasterise_svg_cover(bytes, limits));
  if (is_opaque(image)) {
    // Cleared before encoding, because JPEG has no alpha channel and the image arrives marked as
    // having one.
    image.has_alpha = false;
    return RasterisedCover{BQ_TRY(encode_cover_jpeg(image, kStoredCoverJpegQuality,
                                                    ChromaSampling::kFull)),
                           "image/jpeg"};
  }
  return RasterisedCover{BQ_TRY(encode_cover_png(image)), "image/png"};
}

}  // namespace bq::covers
