#!/usr/bin/env bash
# Measures scrolling through a large library in the real program: fills a
# fresh data directory with N books (default 10,000), opens the library grid
# under a display (Xvfb when there is none) and scrolls it from top to bottom
# at a steady speed. Prints the frame intervals (p50/p95/p99), the share of
# frames over 16.7 ms and 33 ms, the frames that waited for a page, and the
# number of page requests. Run by hand; not part of ctest.
#
#   bench/library_scroll_bench.sh BUILD_DIR/app/bq-frontend-e2e [BOOKS] [PX_PER_SECOND] [SORT]
#
# SORT is a sort field of the library view: recentRead (the default view),
# addedTime, title, author, size or manual.
set -euo pipefail
driver=${1:?usage: $0 path/to/bq-frontend-e2e [books] [px-per-second] [sort]}
books=${2:-10000}
speed=${3:-6000}
sort=${4:-recentRead}

source "$(dirname "${BASH_SOURCE[0]}")/web_view_bench_env.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
log="$dir/log"
status=0
"$driver" --scroll-bench "$books" --scroll-speed "$speed" --scroll-sort "$sort" --data-dir "$dir/app" \
  --cache-dir "$dir/cache" --config-dir "$dir/config" --shots "${BQ_BENCH_SHOTS:-$dir/shots}" \
  >"$log" 2>&1 || status=$?
line=$(grep -E '^\[bench\] \{' "$log" | tail -1 || true)
if [[ -z "$line" ]]; then
  cat "$log" >&2
  exit 1
fi
json=${line#\[bench\] }
if command -v python3 >/dev/null; then
  python3 - "$json" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
print(f"books {r['books']} sorted by {r['sort']}, scrolled {r['scrolled_px']} px at {r['speed_px_per_s']} px/s in {r['seconds']} s"
      f" ({'reached the end' if r['reached_end'] else 'did NOT reach the end'})")
print(f"standing still: p50 {r['idle_p50_ms']} ms per frame, {r['idle_over_16_7'] * 100:.1f}% over 16.7 ms;"
      f" the page's clock steps by {r['timer_step_ms']} ms")
by_ms = lambda h: ", ".join(f"{k} ms: {v}" for k, v in sorted(h.items(), key=lambda kv: int(kv[0])))
print(f"intervals standing still by whole ms: {by_ms(r['idle_by_ms'])}")
print(f"intervals scrolling by whole ms: {by_ms(r['by_ms'])}")
print(f"frames {r['frames']}: p50 {r['p50_ms']} ms, p95 {r['p95_ms']} ms, p99 {r['p99_ms']} ms, max {r['max_ms']} ms")
print(f"over 16.7 ms: {r['over_16_7'] * 100:.1f}%, over 25 ms (a missed frame): {r['over_25'] * 100:.1f}%,"
      f" over 33 ms: {r['over_33'] * 100:.1f}%"
      f" ({r['slow_frames_with_page']} of those in a frame where a page arrived)")
print(f"over 16.7 ms plus the clock's step ({16.7 + r['timer_step_ms']:.1f} ms): {r['over_16_7_and_step'] * 100:.1f}%,"
      f" mean interval {r['seconds'] * 1000 / max(1, r['frames']):.2f} ms;"
      f" main thread per frame (frame start to the next task), mean {r['frame_update_mean_ms']} ms")
w = r.get('window_frames')
if w and w.get('frames'):
    print(f"window frame clock (µs): {w['frames']} frames, p50 {w['p50_ms']} ms, p95 {w['p95_ms']} ms,"
          f" p99 {w['p99_ms']} ms, max {w['max_ms']} ms, mean {w['mean_ms']} ms;"
          f" over 16.7 ms: {w['over_16_7'] * 100:.1f}%, over 18 ms: {w['over_18'] * 100:.1f}%,"
          f" over 25 ms: {w['over_25'] * 100:.1f}%")
    p = w['paints']
    print(f"window paints (µs): p50 {p['p50_ms']} ms, p95 {p['p95_ms']} ms, p99 {p['p99_ms']} ms;"
          f" over 16.7 ms: {p['over_16_7'] * 100:.1f}%, over 18 ms: {p['over_18'] * 100:.1f}%,"
          f" over 25 ms: {p['over_25'] * 100:.1f}%")
    print(f"CPU per frame: web process {w['web_cpu_ms_per_frame']} ms, program {w['ui_cpu_ms_per_frame']} ms;"
          f" the program's main loop: longest wait {w['main_loop_max_gap_ms']} ms,"
          f" {w['main_loop_stalls_over_50_ms']} waits over 50 ms")
print(f"frames waiting for a page: {r['stalled_frames']}, page requests: {r['page_requests']}"
      f" (round trip p50 {r['page_p50_ms']} ms, max {r['page_max_ms']} ms),"
      f" cards in the DOM at the end: {r['rendered_cards']}")
counts = lambda h: ", ".join(f"{k} {v}" for k, v in sorted(h.items(), key=lambda kv: -kv[1])) or "none"
print(f"events while scrolling: {counts(r.get('events', {}))}")
PY
else
  echo "$json"
fi
exit "$status"
