// The SVG helper process: draws the SVG picture on its standard input with
// gdk-pixbuf's SVG loader, scaled to fit a box, under limits on its memory
// and processor time, and writes the pixels to its standard output, so that
// a hostile picture costs this process and never the program's.
//
//   bq-svg-helper BOX_WIDTH BOX_HEIGHT MEMORY_BYTES CPU_SECONDS < SVG
//
// The reply: "BQSVG1 WIDTH HEIGHT\n", then WIDTH * HEIGHT pixels of 8-bit
// RGBA with straight alpha, rows from the top. A failure exits with status 2
// and says why on standard error.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What the program gives the helper at most; it checks the same bound.
constexpr std::size_t kMaxInput = 64u << 20;

bool parse_u64(std::string_view text, unsigned long long& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

int failed(std::string_view why) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(why.size()), why.data());
  return 2;
}

bool write_all(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Box {
  int width;
  int height;
};

// Scales the picture's own size (up or down) to fit the box; a picture that
// names no size of its own fills the box.
void fit_box(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  const Box* box = static_cast<const Box*>(data);
  if (width <= 0 || height <= 0) {
    gdk_pixbuf_loader_set_size(loader, box->width, box->height);
    return;
  }
  const double scale = std::min(double(box->width) / width, double(box->height) / height);
  const auto side = [scale](int v, int most) {
    return std::clamp(static_cast<int>(std::lround(v * scale)), 1, most);
  };
  gdk_pixbuf_loader_set_size(loader, side(width, box->width), side(height, box->height));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return failed("usage: bq-svg-helper BOX_WIDTH BOX_HEIGHT MEMORY_BYTES CPU_SECONDS");
  unsigned long long box_width = 0, box_height = 0, memory = 0, cpu = 0;
  if (!parse_u64(argv[1], box_width) || !parse_u64(argv[2], box_height) ||
      !parse_u64(argv[3], memory) || !parse_u64(argv[4], cpu) || box_width == 0 ||
      box_height == 0 || box_width > 16384 || box_height > 16384) {
    return failed("invalid arguments");
  }
  // The address space bounds what the loader may allocate, the processor
  // limit its time (SIGXCPU at the soft limit, SIGKILL a second later), and
  // no core file is left of a helper that dies.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (memory > 0) {
    const rlimit as{memory, memory};
    if (::setrlimit(RLIMIT_AS, &as) != 0) return failed("cannot limit the memory");
  }
  if (cpu > 0) {
    const rlimit seconds{cpu, cpu + 1};
    if (::setrlimit(RLIMIT_CPU, &seconds) != 0) return failed("cannot limit the processor time");
  }

  std::vector<char> input;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::strerror(errno));
    if (n == 0) break;
    if (input.size() + static_cast<std::size_t>(n) > kMaxInput) return failed("picture too large");
    input.insert(input.end(), buffer, buffer + n);
  }

  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
  if (!loader) {
    const std::string why = error ? error->message : "no SVG loader";
    if (error) g_error_free(error);
    return failed(why);
  }
  Box box{static_cast<int>(box_width), static_cast<int>(box_height)};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(fit_box), &box);
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(input.data()), input.size(),
                              &error) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  if (!written || !closed) {
    const std::string why = error ? error->message : "the picture cannot be drawn";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return failed(why);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(loader);
    return failed("the picture cannot be drawn");
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (width <= 0 || height <= 0 || width > box.width || height > box.height ||
      (channels != 3 && channels != 4)) {
    g_object_unref(loader);
    return failed("the picture has an unexpected size");
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const std::string header = "BQSVG1 " + std::to_string(width) + " " + std::to_string(height) + "\n";
  bool ok = write_all(header.data(), header.size());
  std::vector<guchar> row(static_cast<std::size_t>(width) * 4);
  for (int y = 0; ok && y < height; ++y) {
    const guchar* source = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = source + static_cast<std::size_t>(x) * channels;
      guchar* q = row.data() + static_cast<std::size_t>(x) * 4;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      q[3] = channels == 4 ? p[3] : 255;
    }
    ok = write_all(row.data(), row.size());
  }
  g_object_unref(loader);
  return ok ? 0 : failed("cannot write the reply");
}
