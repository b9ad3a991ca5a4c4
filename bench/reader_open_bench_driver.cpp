// Measures the reader in the real program and the real web engine: the
// time from the open command (the main page asking the embedded reader to
// show a book) to the book's first painted page, and the time from a page
// turn to the new page painted (the time the surface tells for the frame
// that showed it), with the frame intervals meanwhile and the number of
// frames each turn took; a page is turned by a key sent to the reader page
// and by a real key pressed with the focus in the book. The
// books are opened in turn, so that every opening after the first round is
// warm (the reader page and its surface already loaded). Prints one JSON
// line starting "[bench] ".
//
// With --cross-at CFI the driver measures the page turns that cross from
// one layout chunk of a very large section into the next instead: it opens
// the (first) book, goes to the CFI (the first block of a chunk, whose
// first page it shows), and then turns back and forth N times, every turn
// crossing into the chunk before or after. With --opens-only it measures
// the openings alone and turns no pages. With --first-open-after MS the
// first book is opened that long after the main page is ready, as a reader
// clicks a book once the library is shown, instead of at once.
//
//   bq-reader-bench --data-dir D --cache-dir C --config-dir G
//                   --book LABEL=UUID [--book ...] [--rounds N] [--turns N]
//                   [--cross-at CFI] [--opens-only] [--first-open-after MS]
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/page_scenario.h"

namespace {

constexpr const char* kScenario = R"js(
  const state = (window.__bqE2E = { step: 'start', done: false, ok: false, error: null, logs: [], result: null });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const books = __BOOKS__;
  const rounds = __ROUNDS__;
  const turns = __TURNS__;
  const crossAt = __CROSS_AT__;
  const opensOnly = __OPENS_ONLY__;
  const firstOpenAfter = __FIRST_OPEN_AFTER__;
  // Times of a mark in the reader, on the clock both pages share.
  const marks = async (name) =>
    (await probe(`performance.getEntriesByName(${JSON.stringify(name)}).map((e) => performance.timeOrigin + e.startTime)`)) || [];
  const now = () => performance.timeOrigin + performance.now();
  const waitMark = async (name, count, what) => {
    for (const end = Date.now() + 30000; ; await sleep(5)) {
      const list = await marks(name);
      if (list.length > count) return list[count];
      if (Date.now() > end) {
        const status = await probe(`(document.querySelector('.reader-status') || {}).textContent || 'no status'`);
        throw new Error('timed out waiting for ' + what + ' (reader: ' + status + ')');
      }
    }
  };
  const stats = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const round = (v) => Math.round(v * 10) / 10;
    return { n: sorted.length, min: round(sorted[0]), p50: round(at(0.5)), p95: round(at(0.95)), max: round(sorted[sorted.length - 1]) };
  };
  const bq = window.__BQ__;
  const open = async (uuid) => {
    const count = (await marks('reader:first-page')).length;
    const start = now();
    localStorage.setItem('brindle-quay.reader-open-request', JSON.stringify({ bookUuid: uuid, requestedAt: Date.now() }));
    // The library page may be making the reader meanwhile.
    if (!(await bq.invoke('embedded_reader_exists'))) await bq.invoke('create_embedded_reader', { allowJavaScript: false }).catch(async (error) => {
      if (!(await bq.invoke('embedded_reader_exists'))) throw error;
    });
    await bq.invoke('present_embedded_reader', { reader: true });
    return (await waitMark('reader:first-page', count, 'the first page of ' + uuid)) - start;
  };
  // Real input in the reader's web view: a click in its middle, a key (a
  // GDK key name).
  const input = async (what) => {
    const seq = (state.inputSeq = (state.inputSeq || 0) + 1);
    state.readerInput = { seq, ...what };
    for (const end = Date.now() + 10000; state.readerInputDone !== seq; await sleep(5)) {
      if (Date.now() > end) throw new Error('the driver did not send ' + JSON.stringify(what));
    }
    state.readerInput = null;
    if (!state.readerInputOk) throw new Error('the driver could not send ' + JSON.stringify(what));
  };
  // The keys the reader page sees itself.
  const readerKeys = () => probe(`window.__bqReaderKeys`);
  const pressKey = (key) => probe(`(document.dispatchEvent(new KeyboardEvent('keydown', { key: ${JSON.stringify(key)}, bubbles: true })), 1)`);
  // Turns crossing between two chunks, back and forth, each timed from the
  // key to the painted page, with the frames begun meanwhile.
  const crossChunks = async () => {
    const [label, uuid] = books[0];
    state.step = `open ${label}`;
    await open(uuid);
    await sleep(500);
    state.step = `go to ${crossAt}`;
    await probe(`(document.querySelector('iframe').contentWindow.postMessage({ type: 'go-to', target: ${JSON.stringify(crossAt)} }, '*'), 1)`);
    await sleep(3000);
    await probe(`(window.__bqFrames = [], (function frame(t) { if (window.__bqFrames) { window.__bqFrames.push(performance.timeOrigin + t); requestAnimationFrame(frame); } })(performance.now()), 1)`);
    const spans = { back: [], forward: [] };
    for (let i = 0; i < turns; i++) {
      const way = i % 2 ? 'forward' : 'back';
      state.step = `cross ${way} ${i + 1}`;
      const count = (await marks('reader:turned')).length;
      await pressKey(way === 'back' ? 'ArrowLeft' : 'ArrowRight');
      const at = await waitMark('reader:turned', count, `a page turn (${way}) of ${label}`);
      const asked = (await marks('reader:turn')).pop();
      spans[way].push([asked, at]);
      state.logs.push(`cross ${way} ${i + 1}: ${Math.round(at - asked)} ms`);
      await sleep(600);
    }
    const frames = await probe(`(() => { const f = window.__bqFrames; window.__bqFrames = null; return f; })()`);
    const result = { cross_ms: {}, cross_frames: {} };
    for (const way of ['back', 'forward']) {
      result.cross_ms[way] = stats(spans[way].map(([from, to]) => to - from));
      result.cross_frames[way] = stats(spans[way].map(([from, to]) => frames.filter((t) => t > from && t < to).length));
    }
    return result;
  };
  // The two ways a key turns the page: sent to the reader page, which asks
  // the surface to turn it ("turn"), and pressed for real with the focus in
  // the book, after a click on its page, where the surface turns it itself
  // and the reader page sees no key ("turn_in_book").
  // The first page turn of an opening: the time to the new page painted
  // and the frames begun meanwhile.
  const firstTurn = async (label) => {
    await probe(`(window.__bqFrames = [], (function frame(t) { if (window.__bqFrames) { window.__bqFrames.push(performance.timeOrigin + t); requestAnimationFrame(frame); } })(performance.now()), 1)`);
    const count = (await marks('reader:turned')).length;
    await pressKey('ArrowRight');
    const at = await waitMark('reader:turned', count, `the first page turn of ${label}`);
    const asked = (await marks('reader:turn')).pop();
    const frames = await probe(`(() => { const f = window.__bqFrames; window.__bqFrames = null; return f; })()`);
    return [at - asked, frames.filter((t) => t > asked && t < at).length];
  };
  const ways = [
    ['turn', null, () => pressKey('ArrowRight')],
    ['turn_in_book', () => input({ click: true }), () => input({ key: 'Right' })],
  ];
  (async () => {
    try {
      state.step = 'ready';
      for (const end = Date.now() + 20000; document.documentElement.dataset.mainShellReady !== 'true'; await sleep(50)) {
        if (Date.now() > end) throw new Error('the main page never became ready');
      }
      await sleep(firstOpenAfter);
      if (crossAt !== null) {
        state.result = await crossChunks();
        await bq.invoke('present_embedded_reader', { reader: false });
        state.ok = true;
        state.done = true;
        return;
      }
      const result = {
        open_ms: {}, first_open_ms: {}, first_turn_cold_ms: {}, first_turn_cold_frames: {}, first_turn_ms: {}, first_turn_frames: {},
        turn_ms: {}, turn_frames: {}, turn_in_book_ms: {}, turn_in_book_frames: {}, turn_frame_interval_ms: {},
      };
      const times = {};
      const firstTurns = {};
      for (let r = 0; r < rounds; r++) {
        for (const [label, uuid] of books) {
          state.step = `open ${label} (round ${r + 1})`;
          const ms = await open(uuid);
          if (r === 0) result.first_open_ms[label] = Math.round(ms);
          else (times[label] = times[label] || []).push(ms);
          state.logs.push(`open ${label} round ${r + 1}: ${Math.round(ms)} ms`);
          if (!opensOnly) {
            // The first turn, a second after the first page has been
            // painted, and back again so that the next opening is at the
            // same place.
            state.step = `first turn ${label} (round ${r + 1})`;
            await sleep(1000);
            const [turnMs, frames] = await firstTurn(label);
            if (r === 0) {
              result.first_turn_cold_ms[label] = Math.round(turnMs);
              result.first_turn_cold_frames[label] = frames;
            } else (firstTurns[label] = firstTurns[label] || []).push([turnMs, frames]);
            state.logs.push(`first turn ${label} round ${r + 1}: ${Math.round(turnMs)} ms, ${frames} frames`);
            await sleep(400);
            const count = (await marks('reader:turned')).length;
            await pressKey('ArrowLeft');
            await waitMark('reader:turned', count, `the turn back of ${label}`);
          }
          await sleep(400);
        }
      }
      for (const [label] of books) if (times[label]) result.open_ms[label] = stats(times[label]);
      for (const [label] of books) {
        if (!firstTurns[label]) continue;
        result.first_turn_ms[label] = stats(firstTurns[label].map(([ms]) => ms));
        result.first_turn_frames[label] = stats(firstTurns[label].map(([, frames]) => frames));
      }
      for (const [label, uuid] of opensOnly ? [] : books) {
        state.step = `turn ${label}`;
        await open(uuid);
        await sleep(500);
        await probe(`(window.__bqFrames = [], (function frame(t) { if (window.__bqFrames) { window.__bqFrames.push(performance.timeOrigin + t); requestAnimationFrame(frame); } })(performance.now()), 1)`);
        const turned = {};
        for (const [way, focus, press] of ways) {
          if (focus) {
            await focus();
            await probe(`(window.__bqReaderKeys = 0, addEventListener('keydown', () => window.__bqReaderKeys++, true), 1)`);
          }
          const latencies = [];
          const spans = [];
          for (let i = 0; i < turns; i++) {
            const count = (await marks('reader:turned')).length;
            await press();
            const at = await waitMark('reader:turned', count, `a page turn (${way}) of ${label}`);
            const asked = (await marks('reader:turn')).pop();
            latencies.push(at - asked);
            spans.push([asked, at]);
            state.logs.push(`${way} ${label} ${i + 1}: ${Math.round(at - asked)} ms`);
            await sleep(120);
          }
          if (focus && (await readerKeys()) !== 0) throw new Error('the keys pressed in the book reached the reader page');
          turned[way] = { latencies, spans };
        }
        const frames = await probe(`(() => { const f = window.__bqFrames; window.__bqFrames = null; return f; })()`);
        const intervals = frames.slice(1).map((t, i) => t - frames[i]);
        result.turn_frame_interval_ms[label] = stats(intervals);
        for (const [way] of ways) {
          const { latencies, spans } = turned[way];
          result[`${way}_ms`][label] = stats(latencies);
          // The frames begun from a page turn to the one that painted the new
          // page: 1 when the page was painted in the first frame after the turn.
          result[`${way}_frames`][label] = stats(spans.map(([from, to]) => frames.filter((t) => t > from && t < to).length));
        }
      }
      await bq.invoke('present_embedded_reader', { reader: false });
      state.result = result;
      state.ok = true;
    } catch (error) {
      state.error = String(error && error.message || error);
    }
    state.done = true;
  })();
)js";

}  // namespace

int main(int argc, char** argv) {
  bq::app::shell::RunOptions options;
  bq::app::shell::PageScenario scenario;
  nlohmann::json books = nlohmann::json::array();
  int rounds = 4;
  int turns = 10;
  nlohmann::json cross_at = nullptr;
  bool opens_only = false;
  int first_open_after_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (bq::app::shell::take_common_option(argc, argv, i, options, scenario)) continue;
    bool malformed = false;
    if (bq::app::shell::take_book_option(argc, argv, i, books, malformed)) {
      if (malformed) return 2;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--turns" && i + 1 < argc) {
      turns = std::atoi(argv[++i]);
    } else if (arg == "--cross-at" && i + 1 < argc) {
      cross_at = argv[++i];
    } else if (arg == "--first-open-after" && i + 1 < argc) {
      first_open_after_ms = std::atoi(argv[++i]);
    } else if (arg == "--opens-only") {
      opens_only = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (books.empty() || rounds < 2 || turns < 1) {
    std::fprintf(stderr,
                 "usage: bq-reader-bench --data-dir D --cache-dir C --config-dir G "
                 "--book LABEL=UUID... [--rounds N>=2] [--turns N] [--cross-at CFI] [--opens-only] "
                 "[--first-open-after MS]\n");
    return 2;
  }
  using bq::app::shell::replace_all;
  std::string script = replace_all(kScenario, "__BOOKS__", books.dump());
  script = replace_all(script, "__ROUNDS__", std::to_string(rounds));
  script = replace_all(script, "__TURNS__", std::to_string(turns));
  script = replace_all(script, "__CROSS_AT__", cross_at.dump());
  script = replace_all(script, "__OPENS_ONLY__", opens_only ? "true" : "false");
  script = replace_all(script, "__FIRST_OPEN_AFTER__", std::to_string(first_open_after_ms));
  scenario.script = bq::app::shell::kReaderProbeScript + script;
  scenario.limit_seconds = 900;
  scenario.poll_ms = 20;
  return bq::app::shell::run_page_scenario(std::move(options), std::move(scenario));
}
