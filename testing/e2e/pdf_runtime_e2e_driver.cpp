// Checks the PDF adapter in the real web engine: starts the program's spine
// (set-up, shell, main window, embedded assets) on the given data directory,
// then, inside the main page, imports the adapter module, prepares the PDF
// runtime, loads the layer styles, opens the given PDF file through the
// asset protocol twice, reads the text of page 1 and renders it to a canvas.
// A screenshot is taken of the rendered page, and of the page when a step
// fails.
//
//   bq-pdf-runtime-e2e --data-dir D --cache-dir C --config-dir G --shots S --pdf FILE
//
// FILE must lie where the asset protocol serves it ($APPDATA/src/). It is
// expected to hold two pages; page 1 shows the line "Harbour tide tables"
// at (72, 720) and a blue bar over (72, 600)-(312, 660) in PDF units.
//
// Exits 0 when every step passed; prints the failing step and its error
// otherwise.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/shell/asset_protocol.h"
#include "testing/e2e/page_scenario.h"

namespace {

namespace fs = std::filesystem;

// The page's side of the check. BQ_PDF_URL is replaced by the file's asset
// address. Console lines are recorded from the start, so the adapter's own
// log lines can be counted.
constexpr const char* kScenario = R"js(
(async () => {
  const state = (window.__bqE2E = { step: 'start', done: false, ok: false, error: null, wantShot: null, shotDone: null, logs: [] });
  for (const level of ['info', 'log', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      state.logs.push(level + ': ' + args.map((a) => (a instanceof Error ? a.message : String(a))).join(' '));
      original(...args);
    };
  }
  window.addEventListener('unhandledrejection', (e) => state.logs.push('unhandled rejection: ' + String(e.reason && e.reason.message || e.reason)));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const within = (what, promise, ms = 10000) => Promise.race([
    promise,
    sleep(ms).then(() => { throw new Error('timed out waiting for ' + what); }),
  ]);
  const expect = (cond, message) => { if (!cond) throw new Error(message); };
  const same = (actual, wanted, what) => expect(JSON.stringify(actual) === JSON.stringify(wanted), what + ': ' + JSON.stringify(actual) + ', expected ' + JSON.stringify(wanted));
  const shot = async (name) => {
    state.wantShot = name;
    const end = Date.now() + 10000;
    while (state.shotDone !== name) {
      if (Date.now() > end) throw new Error('timed out waiting for screenshot ' + name);
      await sleep(50);
    }
  };
  const logged = (prefix) => state.logs.filter((l) => l.startsWith('info: ' + prefix));
  const url = BQ_PDF_URL;
  const opened = [];
  try {
    state.step = 'import';
    const adapter = await within('the adapter module', import('/assets/v1.9.3/Pq3dfA7x.js'));
    for (const name of ['ensurePDFRuntimeCapabilities', 'loadPDFLayerStyles', 'openPDFDocument'])
      expect(typeof adapter[name] === 'function', 'the module does not export ' + name);

    state.step = 'prepare-runtime';
    const record = await within('the runtime preparation', adapter.ensurePDFRuntimeCapabilities());
    expect(window.__brindlequayPDFRuntime === record, 'the runtime record is not published');
    expect(Object.isFrozen(record) && Object.isFrozen(record.decoders) && record.decoders.every(Object.isFrozen), 'the runtime record is not frozen');
    same(record.version, '6.5.438', 'runtime version');
    same(record.decoders.map((d) => d.name + '=' + d.path), ['jbig2-ccitt=wasm', 'openjpeg=wasm', 'qcms=wasm'], 'decoder paths');
    same(record.preferWasm, true, 'WebAssembly preference');
    expect(await adapter.ensurePDFRuntimeCapabilities() === record, 'a second preparation gave a new record');

    // The adapter tells a stylesheet from the main page (which answers a
    // wrong key) by the Content-Type header, and WebAssembly compiles while
    // it downloads only with the "application/wasm" header: both need the
    // program's origin to send its content types as headers.
    state.step = 'asset-types';
    const runtimeDir = '/assets/v1.9.3/vendor/pdfjs/';
    const types = [];
    for (const path of ['text_layer_builder.css', 'wasm/qcms_bg.wasm', 'no-such-layer.css']) {
      const response = await within(path, fetch(runtimeDir + path));
      await response.arrayBuffer();
      types.push(response.headers.get('content-type'));
    }
    same(types, ['text/css', 'application/wasm', 'text/html'], 'Content-Type headers of the runtime folder (a stylesheet, a decoder, an absent key)');

    state.step = 'layer-styles';
    const styles = await within('the layer styles', adapter.loadPDFLayerStyles());
    expect(/^\s*\.textLayer\s*\{/.test(styles.textLayer), 'the text layer style is not CSS: ' + styles.textLayer.slice(0, 80));
    expect(/^\s*\.annotationLayer\s*\{/.test(styles.annotationLayer), 'the annotation layer style is not CSS: ' + styles.annotationLayer.slice(0, 80));

    // The asset protocol answers a range of the book file with that range.
    state.step = 'asset-range';
    const part = await within('a range of the book file', fetch(url, { headers: { Range: 'bytes=0-4' } }));
    const partText = await part.text();
    same([part.status, partText], [206, '%PDF-'], 'ranged read of the book file');
    expect(/^bytes 0-4\/\d+$/.test(part.headers.get('content-range') || ''), 'Content-Range: ' + part.headers.get('content-range'));

    // The adapter reads a book file in ranges: a file that counts its slices
    // shows that PDF.js asked for parts through the range transport.
    const loadFile = async () => {
      const response = await within('the book file', fetch(url));
      expect(response.ok, 'the book file: HTTP ' + response.status);
      const bytes = await response.blob();
      let slices = 0;
      const file = new File([bytes], 'book.pdf', { type: 'application/pdf' });
      const slice = file.slice.bind(file);
      file.slice = (...args) => { slices++; return slice(...args); };
      return { file, slices: () => slices };
    };
    const textOf = async (doc, n) => (await (await doc.getPage(n)).getTextContent()).items.map((i) => i.str).join(' ').replace(/\s+/g, ' ').trim();

    state.step = 'open';
    const first = await loadFile();
    const one = await within('the document to open', adapter.openPDFDocument(first.file));
    opened.push(one);
    same(one.document.numPages, 2, 'page count');
    expect(first.slices() > 0, 'the document was not read through ranges');
    expect(one.runtime === record && one.layerStyles === styles, 'the document did not reuse the prepared runtime and styles');

    state.step = 'text';
    same(await within('the text of page 1', textOf(one.document, 1)), 'Harbour tide tables', 'text of page 1');

    state.step = 'render';
    const page = await one.document.getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    canvas.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;background:#fff;width:' + canvas.width + 'px;height:' + canvas.height + 'px';
    document.body.appendChild(canvas);
    const task = page.render({ canvas, viewport });
    await within('page 1 to render', task.promise);
    // Either way is sound (a renderer worker where the web view offers
    // offscreen canvases, else the page's thread); logged for the record.
    state.logs.push('note: page 1 rendered ' + (task.isWorkerRendering ? 'by the renderer worker' : 'on the main thread'));
    const bitmap = await within('a bitmap of the canvas', createImageBitmap(canvas));
    const probe = document.createElement('canvas');
    probe.width = canvas.width;
    probe.height = canvas.height;
    const ctx = probe.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const pixel = (pdfX, pdfY) => {
      const [x, y] = viewport.convertToViewportPoint(pdfX, pdfY).map(Math.round);
      return Array.from(ctx.getImageData(x, y, 1, 1).data);
    };
    const [r, g, b, a] = pixel(190, 630);
    expect(b > 200 && r < 60 && g < 60 && a > 200, 'the blue bar is missing: rgba=' + [r, g, b, a]);
    // The line of text: some dark pixels in its box.
    const [tx, ty] = viewport.convertToViewportPoint(72, 742).map(Math.round);
    const textBox = (context) => context.getImageData(tx, ty, 200, 26).data;
    const box = textBox(ctx);
    let dark = 0;
    for (let i = 0; i < box.length; i += 4) if (box[i] < 100 && box[i + 1] < 100 && box[i + 2] < 100 && box[i + 3] > 200) dark++;
    expect(dark > 100, 'the line of text is not drawn: ' + dark + ' dark pixels');
    await shot('page-1');
    canvas.remove();

    // After the document let go of what it read, its fonts included, the
    // page drawn again (with a 2D context, as the reader draws) shows the
    // same line of text in the same font, not in a fallback one.
    state.step = 'render-after-cleanup';
    await within('the clean-up', one.document.cleanup(false));
    const again = document.createElement('canvas');
    again.width = canvas.width;
    again.height = canvas.height;
    const againCtx = again.getContext('2d');
    againCtx.fillStyle = '#fff';
    againCtx.fillRect(0, 0, again.width, again.height);
    await within('page 1 to render again', (await one.document.getPage(1)).render({ canvasContext: againCtx, viewport }).promise);
    const boxAgain = textBox(againCtx);
    let differing = 0;
    for (let i = 0; i < box.length; i += 4) if (Math.abs(box[i] - boxAgain[i]) > 48) differing++;
    expect(differing < 20, 'the line of text drawn after the clean-up differs in ' + differing + ' pixels');

    state.step = 'open-again';
    const second = await loadFile();
    const two = await within('the document to open again', adapter.openPDFDocument(second.file));
    opened.push(two);
    same(two.document.numPages, 2, 'page count when opened again');
    same(await within('the text of page 2', textOf(two.document, 2)), 'Evening boats', 'text of page 2');
    expect(two.runtime === record, 'the runtime was prepared again');

    state.step = 'log-lines';
    same(logged('[Brindlequay][PDFRuntime] version=6.5.438 jbig2-ccitt=').map((l) => l.slice(6)),
      ['[Brindlequay][PDFRuntime] version=6.5.438 jbig2-ccitt=wasm openjpeg=wasm qcms=wasm'], 'runtime log lines');
    same(logged('[Brindlequay][PDFRuntime] version=6.5.438 worker=').map((l) => l.slice(6)),
      ['[Brindlequay][PDFRuntime] version=6.5.438 worker=dedicated', '[Brindlequay][PDFRuntime] version=6.5.438 worker=dedicated'], 'document log lines');

    state.step = 'close';
    await within('the documents to close', Promise.all(opened.splice(0).map((d) => d.close())));
    state.ok = true;
  } catch (err) {
    state.error = String(err && err.message || err);
    await Promise.all(opened.map((d) => d.close().catch(() => {})));
  }
  state.done = true;
})();
)js";

}  // namespace

// Control passes through three stages: the command line is read, the file's address is written
// into the page script, and the finished scenario is handed to the shared driver, which starts the
// program and polls the page. The stage that failed shows in the exit status: 2 comes from the
// checks here, before any window of the program is started, while 0 and 1 come from
// run_page_scenario once a run was tried.
int main(int argc, char** argv) {
  // GTK takes its own options, such as --display, out of argv and lowers argc to match. This has
  // to come before the loop below, which would otherwise refuse them as unknown. Without a display
  // gtk_init ends the process itself, so none of the exit statuses below apply then.
  gtk_init(&argc, &argv);
  // Filled only by take_common_option. Directories left out on the command line are not reported
  // here; the options then keep whatever defaults RunOptions gives them.
  bq::app::shell::RunOptions options;
  bq::app::shell::PageScenario scenario;
  // Replaces the default of 55 seconds. The clock starts before the program does, so set-up and
  // page loading count towards it as well as the script's steps. On expiry the driver asks for a
  // failure screenshot and, if that has not ended the run, quits 5 seconds later, so a stuck run
  // is told to stop after about 45 seconds. The page's own waits default to 10 seconds each, so a
  // single hanging step can usually report what it waited for before this limit is reached.
  scenario.limit_seconds = 40;
  // Stays empty when --pdf is not given, which the check after the loop relies on. If the option
  // is repeated, the last one wins.
  fs::path pdf;
  // Options come in pairs, and whoever accepts one moves `i` onto its value; the loop's own
  // increment then steps to the next option. With the arguments --data-dir D --pdf F, `i` starts
  // at 1, is moved to 2 by the first pair, goes on to 3, is moved to 4 by the second, and the loop
  // ends at 5, which equals argc.
  for (int i = 1; i < argc; ++i) {
    // Copied before the call below, which may advance `i`; the name is still needed for the --pdf
    // comparison and the error message.
    const std::string arg = argv[i];
    // A false return leaves `i` where it was, so the same argument can be tried against --pdf
    // next. It is also false when a known option stands last with no value after it: a trailing
    // --shots therefore ends up in the error branch.
    if (bq::app::shell::take_common_option(argc, argv, i, options, scenario)) {
      continue;
    } else if (arg == "--pdf" && i + 1 < argc) {
      // The value is taken as it stands, even if it looks like an option. In "--pdf --shots S" the
      // file becomes "--shots", and S is then refused as unknown.
      pdf = argv[++i];
    } else {
      // Reached for stray words, misspelt options and options that lack their value, --pdf
      // included. Stopping here keeps a mistyped directory option from quietly running the
      // scenario on another directory.
      std::fprintf(stderr, "[e2e] unknown argument %s\n", arg.c_str());
      // Distinct from the 1 of a failed scenario, so a calling script can tell a wrong command
      // line from a PDF step that did not pass.
      return 2;
    }
  }
  // Passing an error code selects the overload that does not throw. The code itself is not read: a
  // path that cannot be examined gives false and is reported like a missing file.
  std::error_code ec;
  // Symbolic links are followed, so a link to a regular file is accepted and a directory is not.
  // Whether the asset protocol serves the place is not tested here; a file outside it gets past
  // this line and shows up in the page at the step 'asset-range', the first one that fetches the
  // address.
  if (pdf.empty() || !fs::is_regular_file(pdf, ec)) {
    std::fprintf(stderr, "[e2e] --pdf needs an existing file\n");
    return 2;
  }
  // The path may be given relative to the working directory, so it is made absolute first, and
  // then "." and ".." are folded as text without looking at the disk. From /work/run,
  // ../data/src/a.pdf becomes /work/run/../data/src/a.pdf and then /work/data/src/a.pdf.
  const std::string url = bq::app::shell::asset_url(fs::absolute(pdf).lexically_normal());
  // The placeholder stands bare in the script, as `const url = BQ_PDF_URL;`, so the replacement
  // has to bring its own quotes. Dumping the address as JSON adds them and escapes quotes and
  // backslashes, giving a valid JavaScript string literal. Inserting the plain address would make
  // the whole script a syntax error: it would never set window.__bqE2E, and the run would end only
  // by the time limit.
  scenario.script =
      bq::app::shell::replace_all(kScenario, "BQ_PDF_URL", nlohmann::json(url).dump());
  // Returns only after the run has ended. The driver keeps its state in one global object whose
  // started and finished flags are never reset, so a process can run one scenario; a second check
  // needs its own process or has to be added to the script. Both arguments are moved from and must
  // not be used after this call.
  return bq::app::shell::run_page_scenario(std::move(options), std::move(scenario));
}
