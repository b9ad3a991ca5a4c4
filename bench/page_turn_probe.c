// Times page turns in a program's window from outside, on an X display: it
// waits for the region to show something that stays still (the book's first
// page), then presses a key through XTest and polls the region until it
// changes, and again for each turn after that once the region has stood
// still. Prints one line per turn: "turn N MS AT", the milliseconds from the
// key press to the first poll that saw the new page (polls are a few
// milliseconds apart), and the wall-clock time of the key press in ms since
// the epoch (to set beside a program's log). Built and run by bench/reader_open_bench.sh.
//
//   page_turn_probe X Y WIDTH HEIGHT TURNS [KEY] [STILL_MS] [TIMEOUT_MS]
//
// KEY is an X key name (Right by default); the region must stand still for
// STILL_MS (300) before the first and between turns; every wait ends after
// TIMEOUT_MS (30000) with exit status 1.
//
// With --windows, the region is cut to the box around the windows shown on
// the display (its top-level windows that are mapped and larger than a
// few pixels), taken once the first page stands still: the rest of the
// screen cannot change and would only make each read longer.
//
// The region is read through the shared-memory extension (XShmGetImage into
// one segment made once), a tenth of a millisecond a read over a window's
// area, where XGetImage copies the pixels through the display's socket and
// takes milliseconds, which would blur the times it measures; a display
// without the extension is read with XGetImage.
//
// With --last QUIET_MS, each turn is timed to its last change instead: after
// the first change the region is polled until it has not changed for
// QUIET_MS, and the line gives the milliseconds from the key press to the
// first poll that saw the picture that then stayed (a page drawn in steps,
// or a counter updated after it, counts once it is all there). The quiet
// time is the stillness the next turn waits for.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static double wall_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
  struct timespec t = {(time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6)};
  nanosleep(&t, NULL);
}

// A digest of the region's pixels (FNV-1a over the rows, eight bytes at a
// time, without the fourth byte of each pixel, which the display keeps and
// does not show), and whether the region holds more than one colour.
// The box around the windows shown, within the region x, y, w, h: the
// region itself when no window is in it.
static void windows_box(Display* d, Window root, int* x, int* y, int* w, int* h) {
  Window parent, back, *children = NULL;
  unsigned count = 0;
  if (!XQueryTree(d, root, &back, &parent, &children, &count)) return;
  int left = *x + *w, top = *y + *h, right = *x, bottom = *y;
  for (unsigned i = 0; i < count; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.class != InputOutput) continue;
    if (a.width < 32 || a.height < 32) continue;
    const int l = a.x > *x ? a.x : *x, t = a.y > *y ? a.y : *y;
    const int r = a.x + a.width + 2 * a.border_width, b = a.y + a.height + 2 * a.border_width;
    const int rr = r < *x + *w ? r : *x + *w, bb = b < *y + *h ? b : *y + *h;
    if (rr <= l || bb <= t) continue;
    if (l < left) left = l;
    if (t < top) top = t;
    if (rr > right) right = rr;
    if (bb > bottom) bottom = bb;
  }
  if (children) XFree(children);
  if (right > left && bottom > top) *x = left, *y = top, *w = right - left, *h = bottom - top;
}

// The image the region is read into through shared memory, made at the
// first read; NULL where the display cannot share memory with us.
static XImage* shared_image = NULL;
static XShmSegmentInfo shared_segment;
static int shared_tried = 0;

static XImage* make_shared_image(Display* d, int w, int h) {
  if (!XShmQueryExtension(d)) return NULL;
  const int screen = DefaultScreen(d);
  XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), (unsigned)DefaultDepth(d, screen), ZPixmap,
                                NULL, &shared_segment, (unsigned)w, (unsigned)h);
  if (!img) return NULL;
  shared_segment.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * img->height, IPC_CREAT | 0600);
  if (shared_segment.shmid < 0) {
    XDestroyImage(img);
    return NULL;
  }
  shared_segment.shmaddr = img->data = shmat(shared_segment.shmid, NULL, 0);
  shared_segment.readOnly = False;
  const int attached = shared_segment.shmaddr != (char*)-1 && XShmAttach(d, &shared_segment);
  XSync(d, False);
  // Marked for removal now: it goes when both sides have let it go, however
  // the probe ends.
  shmctl(shared_segment.shmid, IPC_RMID, NULL);
  if (!attached) {
    if (shared_segment.shmaddr != (char*)-1) shmdt(shared_segment.shmaddr);
    img->data = NULL;
    XDestroyImage(img);
    return NULL;
  }
  return img;
}

static void release_shared_image(Display* d) {
  if (!shared_image) return;
  XShmDetach(d, &shared_segment);
  XSync(d, False);
  shmdt(shared_segment.shmaddr);
  shared_image->data = NULL;
  XDestroyImage(shared_image);
  shared_image = NULL;
}

static uint64_t region_digest(Display* d, Window root, int x, int y, int w, int h, int* varied) {
  if (!shared_tried) {
    shared_tried = 1;
    shared_image = make_shared_image(d, w, h);
  }
  XImage* img = NULL;
  if (shared_image && XShmGetImage(d, root, shared_image, x, y, AllPlanes)) img = shared_image;
  else img = XGetImage(d, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!img) {
    fprintf(stderr, "cannot read the screen\n");
    exit(1);
  }
  uint64_t hash = 1469598103934665603ULL;
  unsigned long first = XGetPixel(img, 0, 0);
  *varied = 0;
  for (int row = 0; row < h; row++) {
    const unsigned char* p = (const unsigned char*)img->data + (size_t)row * img->bytes_per_line;
    const int words = img->bytes_per_line / 8;
    for (int i = 0; i < words; i++) {
      uint64_t word;
      memcpy(&word, p + 8 * i, 8);
      hash = (hash ^ (word & 0x00ffffff00ffffffULL)) * 1099511628211ULL;
    }
    for (int i = words * 8; i < img->bytes_per_line; i++) hash = (hash ^ p[i]) * 1099511628211ULL;
  }
  for (int row = 0; row < h && !*varied; row += 4)
    for (int col = 0; col < w; col += 4)
      if (XGetPixel(img, col, row) != first) {
        *varied = 1;
        break;
      }
  if (img != shared_image) XDestroyImage(img);
  return hash;
}

int main(int argc, char** argv) {
  // Options first: --digest prints the digest of the region once it stands
  // still and exits; --after DIGEST waits for the region to show exactly
  // that (the first page as a calibration run saw it) and turns DELAY ms
  // after it appears, instead of after the region has stood still.
  int print_digest = 0;
  uint64_t after = 0;
  double delay = 0;
  double last_quiet = 0;
  int windows = 0;
  while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
    if (strcmp(argv[1], "--digest") == 0) {
      print_digest = 1;
      argv++, argc--;
    } else if (strcmp(argv[1], "--after") == 0 && argc > 3) {
      after = strtoull(argv[2], NULL, 16);
      delay = atof(argv[3]);
      argv += 3, argc -= 3;
    } else if (strcmp(argv[1], "--windows") == 0) {
      windows = 1;
      argv++, argc--;
    } else if (strcmp(argv[1], "--last") == 0 && argc > 2) {
      last_quiet = atof(argv[2]);
      argv += 2, argc -= 2;
    } else {
      fprintf(stderr, "unknown option %s\n", argv[1]);
      return 2;
    }
  }
  if (argc < 6) {
    fprintf(stderr,
            "usage: %s [--digest | --after DIGEST DELAY_MS] [--last QUIET_MS] [--windows] X Y WIDTH HEIGHT TURNS [KEY] "
            "[STILL_MS] [TIMEOUT_MS]\n",
            argv[0]);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  const int turns = atoi(argv[5]);
  const char* key = argc > 6 ? argv[6] : "Right";
  const double still = argc > 7 ? atof(argv[7]) : 300;
  const double timeout = argc > 8 ? atof(argv[8]) : 30000;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
  if (!code) {
    fprintf(stderr, "unknown key %s\n", key);
    return 2;
  }
  int varied = 0;
  uint64_t shown = region_digest(d, root, x, y, w, h, &varied);
  for (int turn = 0; turn <= turns; turn++) {
    double since = now_ms();
    const double end = since + timeout;
    if (turn == 0 && after) {
      // The first page as the calibration run saw it, then DELAY ms.
      while ((shown = region_digest(d, root, x, y, w, h, &varied)) != after) {
        sleep_ms(1);
        if (now_ms() > end) {
          fprintf(stderr, "the first page never showed\n");
          return 1;
        }
      }
      sleep_ms(delay);
      shown = region_digest(d, root, x, y, w, h, &varied);
    } else if (turn == 0 || !last_quiet) {
      // The region stands still, showing something, for `still` ms.
      for (;;) {
        sleep_ms(2);
        uint64_t next = region_digest(d, root, x, y, w, h, &varied);
        if (next != shown || !varied) {
          shown = next;
          since = now_ms();
        } else if (now_ms() - since >= still)
          break;
        if (now_ms() > end) {
          fprintf(stderr, "the window never stood still before turn %d\n", turn + 1);
          return 1;
        }
      }
    }
    if (print_digest) {
      printf("%llx\n", (unsigned long long)shown);
      return 0;
    }
    if (turn == 0 && windows) {
      windows_box(d, root, &x, &y, &w, &h);
      release_shared_image(d);
      shared_tried = 0;
      shown = region_digest(d, root, x, y, w, h, &varied);
      fprintf(stderr, "reading %dx%d at %d,%d\n", w, h, x, y);
    }
    if (turn == turns) break;
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XFlush(d);
    const double pressed = now_ms();
    const double pressed_wall = wall_ms();
    for (;;) {
      // A blank region (a section's frame not drawn yet) is no new page.
      uint64_t next = region_digest(d, root, x, y, w, h, &varied);
      if (next != shown && varied) {
        double changed = now_ms();
        shown = next;
        // The last change: the picture that stood still for `last_quiet`.
        while (last_quiet) {
          sleep_ms(1);
          next = region_digest(d, root, x, y, w, h, &varied);
          const double at = now_ms();
          if (next != shown) {
            shown = next;
            changed = at;
          } else if (at - changed >= last_quiet) {
            break;
          }
          if (at - pressed > timeout) {
            fprintf(stderr, "turn %d never stood still\n", turn + 1);
            return 1;
          }
        }
        printf("turn %d %.1f %.1f\n", turn + 1, changed - pressed, pressed_wall);
        fflush(stdout);
        break;
      }
      if (now_ms() - pressed > timeout) {
        fprintf(stderr, "turn %d showed nothing new\n", turn + 1);
        return 1;
      }
      sleep_ms(1);
    }
  }
  release_shared_image(d);
  XCloseDisplay(d);
  return 0;
}
