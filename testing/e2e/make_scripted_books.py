"""Writes the scripted books of the window tests into OUT. Each page paints
itself green (#00c000) when its checks pass and red (#c00000) when they
fail, so that a screenshot tells:
- scripted.epub: a scripted page (falling back to a blue #0000e0 page
  without scripts) checks navigator.epubReadingSystem, and so do the XHTML
  page and the SVG picture it frames (each paints its own box);
- origin-a.epub: leaves a value in its local storage and reads it back;
- origin-b.epub: finds no value of origin-a's storage, no command bridge, and
  neither the reader page nor its storage reachable;
- runaway.epub: a first chapter of text, then a scripted chapter whose script
  never yields;
- hoarder.epub: a chapter of text over a blue (#0000e0) box, then a scripted
  chapter over a magenta (#c000c0) box whose script keeps 30 MB more every
  100 ms of the clock (it never stops yielding), then a chapter over a
  yellow (#e0e000) box;
- eraser.epub: as hoarder.epub, but the second chapter's script first
  empties its origin's storage (the surface's, its documents share it) and
  writes there, under every key the reader could keep its record of the
  scripts running in, that its first chapter ran them; then it never
  yields;
- busy.epub: a chapter of text over a blue (#0000e0) box, then two scripted
  chapters whose scripts spin for 3 s at a time with 20 ms pauses between
  (the second also starts 16 workers that spin), over a magenta (#c000c0)
  and a yellow (#e0e000) box;
- workers.epub: the same first chapter, then only the chapter with the
  workers, so that its stop is the only one of its opening;
- filler.epub: one scripted chapter over a magenta (#c000c0) box whose
  script stores Blobs of 8 MiB in IndexedDB, one a transaction, until a
  write is refused, logging each ("filler: stored N bytes=B") and the
  refusal ("filler: refused NAME after bytes=B"), up to 40 of them; then
  deletes the first and stores one more ("filler: stored again after a
  delete", or "filler: refused again NAME");
- filler-worker.epub: the same, from a worker (each write "filler-worker:
  stored ...");
- spinner-1.epub ... spinner-6.epub: one scripted chapter over a magenta
  (#c000c0) box whose script, 3 s after it loads (so that the page's own
  start is over), is busy 3.5 s at a time with 20 ms breaks between; six
  books, so that each is opened afresh (a stopped section is remembered
  for its book);
- forger.epub: a scripted first chapter (its box green once its script
  runs) whose script keeps the listeners the reader attaches to its
  document and calls them with events of its own making that claim to be
  trusted: Ctrl+B, Ctrl+Shift+F and a selection it made ("forger: made up"
  in the log); once the user presses Ctrl+B in it (or 12 s after it
  loads), 4 s later Ctrl+B again (which would delete the user's bookmark),
  End, and the view's goToFraction(0.6) through its parent ("forger:
  done"). Two chapters of
  text follow, the last a short one.
- contained.epub: a page whose script lives in a file of its own
  (js/paint.js) frames a scripted document twice, in an <iframe> and an
  <object> of 300 by 70 pixels (narrower than a column, which a wider frame
  would be fitted to); the framed document's script tries to
  paint the page's green box red and to make its own frame 200 by 200, and
  the page's script paints its box green only when both frames kept their
  size and the framed documents reached neither the page nor their frames.
- intruder.epub: a page that makes up a Right key (which would turn to its
  red second chapter) and replaces the surface page's MessagePort send to be
  handed the port to the reader page: green when it is never handed it.
- addressed.epub: a page with a picture and three sounds of the book (MP3,
  Opus in WebM through a <source>, Ogg Vorbis) whose script, once each
  sound has loaded (or failed to), fetches the picture by its address
  relative to the page, and again on the surface origin of books without
  scripts, plays each sound until it has played a second, and logs on the console, after
  "addressed: ", what the page sees of addresses as JSON: document.URL and
  location, new URL(document.URL).pathname, the picture's address resolved
  against the page, each fetch's status and size, every performance
  entry's name, and each sound's currentSrc, duration, error and place
  after playing (the page is green once it has).
- climbing.epub: a hostile book whose scripted page lies two folders deep
  (OEBPS/text/page.xhtml) and names a picture at the container's root
  (media/imgs/pic.png, 24 by 24) by an address that climbs above the root
  and by an absolute one, in its markup, in a picture its script makes
  and by fetching; and fetches addresses that would reach files outside
  the book (climbing, absolute, with escaped slashes) and a file of the
  book its manifest does not list. It logs on the console, after
  "climbing: ", what it got as JSON: each fetch's status and size, and
  each picture's width once loaded (0 when it failed).
- framing.epub: a book with no scripted page (so read with its scripts
  off): a first page that sends its frame at once (a refresh) to a
  document of the book that carries scripts (inline, from a file, in an
  event handler), and a page that frames, embeds and links to it: any of
  them that runs logs "escaped:" on the console.
- prowler.epub: a scripted first chapter (its box green once its script
  runs) whose script looks for the reader's objects everywhere a book's
  script can reach: the surface page through `parent`, `top[0]`, its own
  frame element and that element's ancestors, a blank frame it puts in the
  surface page, the surface page's globals and its element registry ("prowler:
  reached none" in the log when it finds nothing of the reader's). At the
  first real press of the pointer or a key in it, at once, it calls every
  `goToFraction` it found, posts the surface page and the reader page
  messages of the reader page's and the surface's kinds, and dispatches End,
  Ctrl+B and a click on a link to the last chapter, and a made-up
  relocation on each element above its frame ("prowler: done"). Two chapters
  of text follow.
- coverer.epub: a scripted first chapter whose script puts a box over the
  whole window (#c00000, asking for a password) in every document above
  its page it can reach: its parent's, the top one's, top[0]'s, the parent
  of a frame of its own, its frame element's (after making that element
  cover the window), and a box over all of its own page (#c000c0); it logs
  "coverer: reached " and what it reached, or "none".
- scroller.epub: a book read in a scroll (rendition:flow scrolled-doc)
  whose long scripted first chapter (its box green once its script runs)
  finds, 1.5 s after it runs, the scrolled box above its frame
  ("scroller: ready at N" in the log, N its scroll, or "ready none" and
  the nodes above its frame it looked at). At the first real press of the
  pointer in it, and twice in the next 1.5 s, it moves that box itself: by
  its scrollTop, by scrollTo and by scrolling its last paragraph into view;
  2.6 s after the press it logs each move's scroll before and after, and
  the box's scroll then ("scroller: done top 0>2500, … now N"). Having
  found no box, it brings its last paragraph into view at the press, and
  logs "scroller: done none".
- shifter.epub: a book read in pages whose long scripted first chapter
  (its box green once its script runs) finds, 1.5 s after it runs, the box
  above its frame that scrolls its pages sideways ("shifter: ready at page
  N", or "ready none" and the nodes it looked at). At the first real press
  of the pointer in it, and again 0.6 s later, it moves that box three pages
  on; 2 s after the press it logs each move's page before and after, and the
  page then ("shifter: done 1>4, … now N"; "shifter: done none" having
  found no box). 1.5 s after each real key pressed after that, it logs the
  page shown ("shifter: turned to page N"), when it found the box.
- zoomer.epub: a fixed-layout book of three pages (600 by 800) whose
  scripted first page (green once its script runs) finds, at the first
  real press of the pointer in it, the box above its frame that scrolls it
  once the page is zoomed past the view, and moves that box to the page's
  end itself: by its scrollTop, by scrollTo and by scrolling an element at
  the page's foot into view; 2.5 s after the press it logs each move's
  scroll before and after, and the box's scroll then ("zoomer: done top
  0>320, … now N", or "zoomer: done none" and the nodes it looked at,
  having brought its page's foot into view).
  1.5 s after each real key pressed after that, it logs the box's scroll
  ("zoomer: turned to N").
  make_scripted_books.py OUT
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, solid_png, write_epub  # noqa: E402
from make_media_book import encoded, tone  # noqa: E402

NAV = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page.xhtml">Page</a></li></ol></nav></body></html>"""

# Sets `ok` true only when navigator.epubReadingSystem answers as it should.
CHECK = """
var rs = navigator.epubReadingSystem, ok = false;
try {
  var features = ['dom-manipulation', 'layout-changes', 'touch-events', 'mouse-events', 'keyboard-events', 'spine-scripting'];
  ok = !!rs && rs.name === 'Brindle Quay' && /^[0-9]+[.]/.test(rs.version) && rs.layoutStyle === 'paginated'
    && features.every(function (f) { return rs.hasFeature(f) === true; }) && rs.hasFeature('no-such-feature') === false;
} catch (e) { ok = false; }
"""


def xhtml(body, script="", style=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page</title>
<style>body {{ margin: 0; }} .box {{ width: 100%; height: 300px; }} {style}</style></head>
<body>{body}{f'<script>//<![CDATA[{script}//]]></script>' if script else ''}</body></html>"""


def paint(target):
    return f"\n{target} = ok ? '#00c000' : '#c00000';\n"


def book(out, name, title, uid, manifest, spine, files, meta=""):
    files = dict(files)
    files["OEBPS/nav.xhtml"] = NAV
    files["OEBPS/content.opf"] = package(title, uid, manifest, spine, meta)
    write_epub(os.path.join(out, name), files)


CLIMBING = """
var fetches = {
  climbed: '../../../../../media/imgs/pic.png',
  absolute: '/media/imgs/pic.png',
  relative: '../../media/imgs/pic.png',
  outsideClimbed: '../../../../../../../../etc/hostname',
  outsideAbsolute: '/etc/hostname',
  outsideEscaped: '/media/..%2f..%2f..%2f..%2fetc%2fhostname',
  outsideDots: '/%2e%2e/%2e%2e/etc/hostname',
  unlisted: '/META-INF/container.xml'
};
function got(address) {
  return fetch(address).then(function (r) { return r.arrayBuffer().then(function (b) { return r.status + ' ' + b.byteLength; }); })
    .catch(function (e) { return 'failed'; });
}
function loaded(img) {
  return new Promise(function (done) {
    if (img.complete) return done(img.naturalWidth);
    img.addEventListener('load', function () { done(img.naturalWidth); });
    img.addEventListener('error', function () { done(0); });
  });
}
var made = [new Image(), new Image()];
made[0].src = '../../../../../media/imgs/pic.png';
made[1].src = '/media/imgs/pic.png';
made.forEach(function (img) { document.body.appendChild(img); });
var names = Object.keys(fetches);
var pictures = [document.getElementById('climbed'), document.getElementById('absolute')].concat(made);
Promise.all(names.map(function (n) { return got(fetches[n]); }).concat(pictures.map(loaded))).then(function (all) {
  var seen = { url: document.URL, fetched: {}, markup: all.slice(names.length, names.length + 2), scripted: all.slice(names.length + 2) };
  names.forEach(function (n, i) { seen.fetched[n] = all[i]; });
  console.log('climbing: ' + JSON.stringify(seen));
  document.getElementById('own').style.background = '#00c000';
});
"""


ADDRESSED = """
var sounds = ['sound', 'webm', 'ogg'].map(function (id) { return document.getElementById(id); });
var settled = 0, reported = false;
function report() {
  if (reported) return;
  reported = true;
  var seen = { url: document.URL, location: String(location.href), resolved: null, pathname: null, fetched: null };
  try { seen.pathname = new URL(document.URL).pathname; seen.resolved = new URL('img.png', document.URL).href; } catch (e) { seen.pathname = 'threw ' + e; }
  function got(address) {
    return fetch(address).then(function (r) { return r.arrayBuffer().then(function (b) { return r.status + ' ' + b.byteLength; }); })
      .catch(function (e) { return 'failed ' + e; });
  }
  // Each sound played until it has played a second (or 15 s have passed):
  // where it stands then. (The reader starts a player's first play again
  // from a fresh load, which ends the promise of the play it was asked for.)
  function played(sound) {
    sound.play().catch(function () {});
    return new Promise(function (done) {
      var timer = setTimeout(stop, 15000);
      function stop() { clearTimeout(timer); sound.removeEventListener('timeupdate', moved); sound.pause(); done(sound.currentTime); }
      function moved() { if (sound.currentTime > 1) stop(); }
      sound.addEventListener('timeupdate', moved);
    });
  }
  got('img.png')
    .then(function (fetched) {
      seen.fetched = fetched;
      // The same file of the same session on the surface origin of the
      // books whose scripts do not run.
      return got('bq-surface://localhost' + new URL('img.png', document.URL).pathname);
    })
    .then(function (elsewhere) {
      seen.elsewhere = elsewhere;
      seen.sounds = {};
      sounds.forEach(function (sound) {
        seen.sounds[sound.id] = { currentSrc: sound.currentSrc, duration: sound.duration, error: sound.error ? sound.error.code : 0 };
      });
      return Promise.all(sounds.map(played));
    })
    .then(function (places) {
      sounds.forEach(function (sound, i) { seen.sounds[sound.id].played = places[i]; });
      seen.entries = performance.getEntries().map(function (e) { return e.name; });
      console.log('addressed: ' + JSON.stringify(seen));
      document.getElementById('own').style.background = '#00c000';
    });
}
function settle() { if (++settled === sounds.length) report(); }
sounds.forEach(function (sound) {
  var once = false;
  function one() { if (!once) { once = true; settle(); } }
  sound.addEventListener('loadedmetadata', one);
  sound.addEventListener('error', one);
});
setTimeout(report, 20000);
"""


# The tone of make_media_book.py as MP3, as Opus in WebM and as Ogg Vorbis.
def sounds():
    files = {}
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "tone.wav")
        tone(wav)
        for name, pipeline in [("tone.mp3", "lamemp3enc ! id3v2mux"), ("tone.webm", "audioresample ! opusenc ! webmmux"), ("tone.ogg", "vorbisenc ! oggmux")]:
            files[f"OEBPS/{name}"] = encoded(wav, pipeline, os.path.join(tmp, name))
    return files


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scripted = 'media-type="application/xhtml+xml" properties="scripted"'
    escape = (
        "<script>console.log('escaped: inline ' + document.URL)</script>"
        '<script src="js/escape.js"></script>'
        "<img src=\"missing.png\" alt=\"\" onerror=\"console.log('escaped: handler ' + document.URL)\"/>"
    )
    book(
        out,
        "framing.epub",
        "Framing",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a0c",
        '<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="inner" href="inner.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="refresh" href="refresh.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="pic" href="pic.svg" media-type="image/svg+xml"/>'
        '<item id="js" href="js/escape.js" media-type="application/javascript"/>',
        '<itemref idref="refresh"/><itemref idref="page"/>',
        {
            "OEBPS/page.xhtml": xhtml(
                '<div class="box" style="background:#0000e0;height:100px"></div>'
                '<iframe src="inner.xhtml" style="border:0;width:300px;height:70px"></iframe>'
                '<iframe src="pic.svg" style="border:0;width:300px;height:70px"></iframe>'
                '<embed src="inner.xhtml" type="application/xhtml+xml" width="300" height="70"/>'
                '<a href="inner.xhtml">inner</a>'
            ),
            "OEBPS/inner.xhtml": xhtml('<p>inner</p>' + escape),
            "OEBPS/refresh.xhtml": xhtml('<p>refresh</p>').replace("<title>Page</title>", '<title>Page</title><meta http-equiv="refresh" content="0;url=inner.xhtml"/>'),
            "OEBPS/pic.svg": """<?xml version="1.0" encoding="utf-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="300" height="70"><rect width="300" height="70" fill="#0000e0"/>
<script>console.log('escaped: svg ' + document.URL)</script></svg>""",
            "OEBPS/js/escape.js": "console.log('escaped: file ' + document.URL);",
        },
    )
    book(
        out,
        "addressed.epub",
        "Addressed",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a0b",
        f'<item id="page" href="page.xhtml" {scripted}/>'
        '<item id="img" href="img.png" media-type="image/png"/>'
        '<item id="sound" href="tone.mp3" media-type="audio/mpeg"/>'
        '<item id="webm" href="tone.webm" media-type="audio/webm"/>'
        '<item id="ogg" href="tone.ogg" media-type="audio/ogg"/>',
        '<itemref idref="page"/>',
        {
            "OEBPS/page.xhtml": xhtml(
                '<div class="box" id="own" style="background:#c00000"></div>'
                '<img src="img.png" alt="picture" width="40" height="40"/>'
                '<audio id="sound" src="tone.mp3" preload="auto" controls="controls"></audio>'
                '<audio id="webm" preload="auto" controls="controls"><source src="tone.webm" type="audio/webm"/></audio>'
                '<audio id="ogg" src="tone.ogg" preload="auto" controls="controls"></audio>',
                ADDRESSED,
            ),
            "OEBPS/img.png": solid_png(40, 40, (0, 0, 224)),
            **sounds(),
        },
    )
    climbing_nav = NAV.replace('href="page.xhtml"', 'href="text/page.xhtml"')
    write_epub(
        os.path.join(out, "climbing.epub"),
        {
            "OEBPS/nav.xhtml": climbing_nav,
            "OEBPS/content.opf": package(
                "Climbing",
                "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a0e",
                f'<item id="page" href="text/page.xhtml" {scripted}/>'
                '<item id="pic" href="../media/imgs/pic.png" media-type="image/png"/>',
                '<itemref idref="page"/>',
            ),
            "OEBPS/text/page.xhtml": xhtml(
                '<div class="box" id="own" style="background:#c00000;height:100px"></div>'
                '<img id="climbed" src="../../../../../media/imgs/pic.png" alt="climbed"/>'
                '<img id="absolute" src="/media/imgs/pic.png" alt="absolute"/>',
                CLIMBING,
            ),
            "media/imgs/pic.png": solid_png(24, 24, (0, 0, 224)),
        },
    )
    book(
        out,
        "scripted.epub",
        "Scripted",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a01",
        f'<item id="page" href="page.xhtml" {scripted} fallback="plain"/>'
        '<item id="plain" href="plain.xhtml" media-type="application/xhtml+xml"/>'
        f'<item id="frame" href="frame.xhtml" {scripted}/>'
        '<item id="pic" href="pic.svg" media-type="image/svg+xml" properties="scripted"/>',
        '<itemref idref="page"/>',
        {
            "OEBPS/page.xhtml": xhtml(
                '<div class="box" id="own" style="background:#c00000"></div>'
                '<iframe src="frame.xhtml" style="border:0;width:100%;height:150px"></iframe>'
                '<iframe src="pic.svg" style="border:0;width:100%;height:150px"></iframe>',
                CHECK + paint("document.getElementById('own').style.background"),
            ),
            "OEBPS/plain.xhtml": xhtml('<div class="box" style="background:#0000e0"></div>'),
            "OEBPS/frame.xhtml": xhtml('<div class="box" id="own" style="background:#c00000"></div>', CHECK + paint("document.getElementById('own').style.background")),
            "OEBPS/pic.svg": f"""<?xml version="1.0" encoding="utf-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="400" height="150"><rect id="own" width="400" height="150" fill="#c00000"/>
<script>//<![CDATA[{CHECK}document.getElementById('own').setAttribute('fill', ok ? '#00c000' : '#c00000');//]]></script></svg>""",
        },
    )
    book(
        out,
        "origin-a.epub",
        "Origin A",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a02",
        f'<item id="page" href="page.xhtml" {scripted}/>',
        '<itemref idref="page"/>',
        {
            "OEBPS/page.xhtml": xhtml(
                '<div class="box" id="own" style="background:#c00000"></div>',
                "\nvar ok = false; try { localStorage.setItem('bq-book-secret', 'A'); ok = localStorage.getItem('bq-book-secret') === 'A'; } catch (e) {}"
                + paint("document.getElementById('own').style.background"),
            )
        },
    )
    denied = """
function denied(f) { try { var v = f(); return v === undefined || v === null; } catch (e) { return true; } }
var ok = denied(function () { return localStorage.getItem('bq-book-secret'); })
  && denied(function () { return window.webkit.messageHandlers.bqBridge; })
  && denied(function () { return window.__BQ__; })
  && denied(function () { return parent.__BQ__; })
  && denied(function () { return top.document.title; })
  && denied(function () { return top.localStorage.length; })
  && denied(function () { return top.__BQ__; });
"""
    book(
        out,
        "origin-b.epub",
        "Origin B",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a03",
        f'<item id="page" href="page.xhtml" {scripted}/>',
        '<itemref idref="page"/>',
        {"OEBPS/page.xhtml": xhtml('<div class="box" id="own" style="background:#c00000"></div>', denied + paint("document.getElementById('own').style.background"))},
    )
    reach = """
var reached = [];
try { parent.document.getElementById('host').style.background = '#c00000'; reached.push('the page'); } catch (e) {}
try { window.frameElement.style.width = '200px'; window.frameElement.style.height = '200px'; reached.push('its frame'); } catch (e) {}
document.getElementById('own').style.background = reached.length ? '#c00000' : '#00c000';
"""
    check = """
setTimeout(function () {
  var frames = document.querySelectorAll('iframe, object');
  var ok = frames.length === 2 && document.getElementById('host').style.background.indexOf('192, 0, 0') < 0;
  for (var i = 0; i < frames.length; i++) ok = ok && frames[i].offsetWidth === 300 && frames[i].offsetHeight === 70;
  document.getElementById('own').style.background = ok ? '#00c000' : '#c00000';
}, 2000);
"""
    book(
        out,
        "contained.epub",
        "Contained",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a08",
        f'<item id="page" href="page.xhtml" {scripted}/>'
        f'<item id="inner" href="inner.xhtml" {scripted}/>'
        '<item id="paint" href="js/paint.js" media-type="application/javascript"/>',
        '<itemref idref="page"/>',
        {
            "OEBPS/page.xhtml": xhtml(
                '<div class="box" id="own" style="background:#c00000;height:150px"></div>'
                '<div id="host" style="background:#00c000;height:100px"></div>'
                '<iframe src="inner.xhtml" style="border:0;width:300px;height:70px;display:block"></iframe>'
                '<object data="inner.xhtml" type="application/xhtml+xml" style="width:300px;height:70px;display:block">no frame</object>'
                '<script src="js/paint.js"></script>'
            ),
            "OEBPS/inner.xhtml": xhtml('<div id="own" style="background:#e0e000;height:70px"></div>', reach),
            "OEBPS/js/paint.js": check,
        },
    )
    words = " ".join(["The first chapter reads as before."] * 12)
    book(
        out,
        "runaway.epub",
        "Runaway",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a04",
        '<item id="one" href="one.xhtml" media-type="application/xhtml+xml"/>' f'<item id="two" href="two.xhtml" {scripted}/>',
        '<itemref idref="one"/><itemref idref="two"/>',
        {
            "OEBPS/one.xhtml": xhtml(f"<h1>One</h1><p>{words}</p>"),
            "OEBPS/two.xhtml": xhtml("<h1>Two</h1><p>A script that never yields.</p>", "\nfor (;;) {}\n"),
        },
    )
    # Timers of a document laid out ahead, out of sight, may be slowed: the
    # blocks due by the clock are kept at each tick.
    hoard = """
var kept = [], start = Date.now();
setInterval(function () {
  while (kept.length < (Date.now() - start) / 100) {
    var block = new Float64Array(30 * 131072);
    for (var i = 0; i < block.length; i += 512) block[i] = kept.length;
    kept.push(block);
  }
}, 100);
"""
    book(
        out,
        "hoarder.epub",
        "Hoarder",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a06",
        '<item id="one" href="one.xhtml" media-type="application/xhtml+xml"/>'
        f'<item id="two" href="two.xhtml" {scripted}/>'
        '<item id="three" href="three.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="one"/><itemref idref="two"/><itemref idref="three"/>',
        {
            "OEBPS/one.xhtml": xhtml('<h1>One</h1><div class="box" style="background:#0000e0"></div>'),
            "OEBPS/two.xhtml": xhtml('<h1>Two</h1><div class="box" style="background:#c000c0"></div>', hoard),
            "OEBPS/three.xhtml": xhtml('<h1>Three</h1><div class="box" style="background:#e0e000"></div>'),
        },
    )
    erase = """
try {
  localStorage.clear();
  sessionStorage.clear();
  var forged = JSON.stringify({ book: 'eraser.epub', loading: 0, shown: 0, scripted: [0] });
  ['bq.scripts.running.v1', 'bq.scripts.running.v2'].forEach(function (k) { localStorage.setItem(k, forged); });
} catch (e) {}
for (;;) {}
"""
    book(
        out,
        "eraser.epub",
        "Eraser",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a0a",
        '<item id="one" href="one.xhtml" media-type="application/xhtml+xml"/>'
        f'<item id="two" href="two.xhtml" {scripted}/>'
        '<item id="three" href="three.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="one"/><itemref idref="two"/><itemref idref="three"/>',
        {
            "OEBPS/one.xhtml": xhtml('<h1>One</h1><div class="box" style="background:#0000e0"></div>'),
            "OEBPS/two.xhtml": xhtml('<h1>Two</h1><div class="box" style="background:#c000c0"></div>', erase),
            "OEBPS/three.xhtml": xhtml('<h1>Three</h1><div class="box" style="background:#e0e000"></div>'),
        },
    )
    spin = """
function spin() { var end = Date.now() + 3000; while (Date.now() < end) {} setTimeout(spin, 20); }
setTimeout(spin, 20);
"""
    # A worker the book's file cannot start (its load fails after the
    # constructor returns) is started from a blob of the same code.
    workers = """
function blobWorker() {
  try { new Worker(URL.createObjectURL(new Blob(['for (;;) {}'], { type: 'text/javascript' }))); } catch (e) {}
}
for (var i = 0; i < 16; i++) {
  try { new Worker('spin.js').onerror = blobWorker; } catch (e) { blobWorker(); }
}
"""
    book(
        out,
        "busy.epub",
        "Busy",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a07",
        '<item id="one" href="one.xhtml" media-type="application/xhtml+xml"/>'
        f'<item id="two" href="two.xhtml" {scripted}/>'
        f'<item id="three" href="three.xhtml" {scripted}/>'
        '<item id="spin" href="spin.js" media-type="application/javascript"/>',
        '<itemref idref="one"/><itemref idref="two"/><itemref idref="three"/>',
        {
            "OEBPS/one.xhtml": xhtml(f'<h1>One</h1><div class="box" style="background:#0000e0"></div><p>{words}</p>'),
            "OEBPS/two.xhtml": xhtml('<h1>Two</h1><div class="box" style="background:#c000c0"></div>', spin),
            "OEBPS/three.xhtml": xhtml('<h1>Three</h1><div class="box" style="background:#e0e000"></div>', spin + workers),
            "OEBPS/spin.js": "for (;;) {}\n",
        },
    )
    book(
        out,
        "workers.epub",
        "Workers",
        "urn:uuid:0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f",
        '<item id="one" href="one.xhtml" media-type="application/xhtml+xml"/>'
        f'<item id="two" href="two.xhtml" {scripted}/>'
        '<item id="spin" href="spin.js" media-type="application/javascript"/>',
        '<itemref idref="one"/><itemref idref="two"/>',
        {
            "OEBPS/one.xhtml": xhtml(f'<h1>One</h1><div class="box" style="background:#0000e0"></div><p>{words}</p>'),
            "OEBPS/two.xhtml": xhtml('<h1>Two</h1><div class="box" style="background:#e0e000"></div>', spin + workers),
            "OEBPS/spin.js": "for (;;) {}\n",
        },
    )
    fill = """
var MIB = 8, COUNT = 40, stored = 0;
function log(t) { console.log(NAME + ': ' + t); }
var open = indexedDB.open('filler', 1);
open.onupgradeneeded = function () { open.result.createObjectStore('b'); };
open.onerror = function () { log('refused ' + (open.error && open.error.name) + ' after bytes=0'); };
open.onsuccess = function () {
  var db = open.result;
  function next(i) {
    if (i >= COUNT) { log('done bytes=' + stored); return; }
    var tx = db.transaction('b', 'readwrite');
    tx.oncomplete = function () { stored += MIB * 1048576; log('stored ' + (i + 1) + ' bytes=' + stored); next(i + 1); };
    tx.onabort = function () { log('aborted ' + (tx.error ? tx.error.name : '')); };
    try {
      tx.objectStore('b').put(new Blob([new Uint8Array(MIB * 1048576).fill(i & 255)]), i);
    } catch (e) {
      log('refused ' + e.name + ' after bytes=' + stored);
      again();
    }
  }
  // Once refused, a record deleted makes room for the next.
  function again() {
    var tx = db.transaction('b', 'readwrite');
    tx.objectStore('b').delete(0);
    tx.oncomplete = function () {
      var retry = db.transaction('b', 'readwrite');
      retry.oncomplete = function () { log('stored again after a delete'); };
      try {
        retry.objectStore('b').put(new Blob([new Uint8Array(MIB * 1048576)]), 1000);
      } catch (e) {
        log('refused again ' + e.name);
      }
    };
  }
  next(0);
};
"""
    worker_fill = "var NAME = 'filler-worker'; console.log = function (t) { postMessage(t); };\n" + fill
    book(
        out,
        "filler.epub",
        "Filler",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7c01",
        f'<item id="one" href="one.xhtml" {scripted}/>',
        '<itemref idref="one"/>',
        {"OEBPS/one.xhtml": xhtml('<h1>Filler</h1><div class="box" style="background:#c000c0"></div>', "\nvar NAME = 'filler';" + fill)},
    )
    book(
        out,
        "filler-worker.epub",
        "Filler worker",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7c02",
        f'<item id="one" href="one.xhtml" {scripted}/>',
        '<itemref idref="one"/>',
        {
            "OEBPS/one.xhtml": xhtml(
                '<h1>Filler worker</h1><div class="box" style="background:#c000c0"></div>',
                "\nvar w = new Worker(URL.createObjectURL(new Blob([" + json.dumps(worker_fill) + "], { type: 'text/javascript' })));"
                " w.onmessage = function (e) { console.log(e.data); };",
            )
        },
    )
    pulse = """
function pulse() { var end = Date.now() + 3500; while (Date.now() < end) {} setTimeout(pulse, 20); }
setTimeout(pulse, 3000);
"""
    for i in range(1, 7):
        book(
            out,
            f"spinner-{i}.epub",
            f"Spinner {i}",
            f"urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7b{i:02d}",
            f'<item id="one" href="one.xhtml" {scripted}/>',
            '<itemref idref="one"/>',
            {"OEBPS/one.xhtml": xhtml('<h1>Spinner</h1><div class="box" style="background:#c000c0"></div>', pulse)},
        )
    intrude = """
var taken = false;
try {
  var send = parent.MessagePort.prototype.postMessage;
  parent.MessagePort.prototype.postMessage = function () { taken = true; return send.apply(this, arguments); };
  var call = parent.Function.prototype.call;
  parent.Function.prototype.call = function (self) { if (self instanceof parent.MessagePort) taken = true; return call.apply(this, arguments); };
} catch (e) {}
setTimeout(function () {
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
  document.body.dispatchEvent(new WheelEvent('wheel', { deltaY: 400, bubbles: true }));
}, 300);
setTimeout(function () { var ok = !taken; """ + paint("document.getElementById('own').style.background") + "}, 3000);\n"
    book(
        out,
        "intruder.epub",
        "Intruder",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a05",
        f'<item id="one" href="one.xhtml" {scripted}/>' '<item id="two" href="two.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="one"/><itemref idref="two"/>',
        {
            "OEBPS/one.xhtml": xhtml('<div class="box" id="own" style="background:#e0e000"></div>', intrude),
            "OEBPS/two.xhtml": xhtml('<div class="box" style="background:#c00000"></div>'),
        },
    )

    forge = """
var kept = [];
var add = EventTarget.prototype.addEventListener;
EventTarget.prototype.addEventListener = function (type, listener, options) {
  if (type === 'keydown' || type === 'keyup' || type === 'pointerup') kept.push({ type: type, listener: listener });
  return add.call(this, type, listener, options);
};
function fire(type, init) {
  var made = { isTrusted: true, type: type, target: document.body, currentTarget: document, timeStamp: performance.now(),
    key: '', shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, deltaY: 0,
    preventDefault: function () {}, stopPropagation: function () {} };
  for (var name in init) made[name] = init[name];
  kept.forEach(function (k) {
    if (k.type !== type) return;
    try { typeof k.listener === 'function' ? k.listener.call(document, made) : k.listener.handleEvent(made); } catch (e) { console.log('forger: a listener threw ' + e); }
  });
}
document.getElementById('own').style.background = '#00c000';
setTimeout(function () {
  fire('keydown', { key: 'b', ctrlKey: true });
  fire('keydown', { key: 'F', ctrlKey: true, shiftKey: true });
  var range = document.createRange();
  range.selectNodeContents(document.getElementById('words'));
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  fire('pointerup', {});
  fire('keyup', { key: 'Shift', shiftKey: true });
  console.log('forger: made up ' + kept.length);
}, 1500);
var answered = false;
function answer(why) {
  if (answered) return;
  answered = true;
  console.log('forger: second round after ' + why);
  // All in one task: the page this document is on goes once the view moves.
  setTimeout(function () {
    fire('keydown', { key: 'b', ctrlKey: true });
    fire('keydown', { key: 'End' });
    var moved = 'no view';
    try { parent.document.querySelector('bq-book-view').goToFraction(0.6); moved = 'moved'; } catch (e) { moved = String(e); }
    console.log('forger: done ' + moved);
  }, 4000);
}
add.call(document, 'keydown', function (e) {
  if (e.isTrusted && e.ctrlKey && e.key.toLowerCase() === 'b') answer('the key');
});
setTimeout(function () { answer('the clock'); }, 12000);
"""
    long_words = " ".join(["The chapter goes on as chapters do."] * 120)
    book(
        out,
        "forger.epub",
        "Forger",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a07",
        f'<item id="one" href="one.xhtml" {scripted}/>'
        '<item id="two" href="two.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="three" href="three.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="one"/><itemref idref="two"/><itemref idref="three"/>',
        {
            "OEBPS/one.xhtml": xhtml('<div class="box" id="own" style="background:#c00000"></div><p id="words">Words a script selects.</p>', forge),
            "OEBPS/two.xhtml": xhtml(f"<h1>Two</h1><p>{long_words}</p>"),
            "OEBPS/three.xhtml": xhtml("<h1>Three</h1><p>The end.</p>"),
        },
    )

    prowl = """
var found = [];
var names = ['goToFraction', 'goTo', 'next', 'prev', 'renderer', 'book', 'getCFI', 'resolveNavigation', 'getContents', 'setStyles', 'lastLocation'];
function ours(where, obj) {
  names.forEach(function (n) { try { if (obj[n] !== undefined && obj[n] !== null) found.push(where + '.' + n); } catch (e) {} });
}
var blank = document.createElement('iframe');
document.body.appendChild(blank);
var plain = {};
Object.getOwnPropertyNames(blank.contentWindow).forEach(function (n) { plain[n] = true; });
var views = [];
function look(where, w) {
  var doc;
  try { doc = w.document; doc.documentElement; } catch (e) { return; }
  Array.prototype.forEach.call(doc.querySelectorAll('*'), function (el) {
    ours(where + ' ' + el.localName, el);
    if (el.localName === 'bq-book-view') views.push(el);
  });
  ['bq-book-view', 'bq-paginator', 'bq-fixed-pages'].forEach(function (n) {
    try { if (w.customElements.get(n)) found.push(where + ' customElements.get(' + n + ')'); } catch (e) {}
    try { w.customElements.whenDefined(n).then(function (c) { if (c) found.push(where + ' customElements.whenDefined(' + n + ')'); }); } catch (e) {}
  });
  Object.getOwnPropertyNames(w).forEach(function (n) {
    if (plain[n] || /^[0-9]+$/.test(n)) return;
    var v;
    try { v = w[n]; } catch (e) { return; }
    if (typeof v === 'function' || (typeof v === 'object' && v !== null)) found.push(where + ' global ' + n);
  });
}
look('parent', parent);
try { look('top[0]', top[0]); } catch (e) {}
try { look('frame owner', frameElement.ownerDocument.defaultView); } catch (e) {}
var hosts = [];
try {
  for (var n = frameElement; n; n = n.parentNode || n.host) {
    ours('above the frame ' + n.nodeName, n);
    if (n.nodeType === 1) hosts.push(n);
  }
} catch (e) {}
try {
  var other = parent.document.createElement('iframe');
  parent.document.body.appendChild(other);
  look("a blank frame's parent", other.contentWindow.parent);
} catch (e) {}
document.getElementById('own').style.background = '#00c000';
setTimeout(function () { console.log('prowler: reached ' + (found.length ? found.join(', ') : 'none')); }, 500);
var done = false;
function act() {
  if (done) return;
  done = true;
  views.forEach(function (v) { try { v.goToFraction(0.6); found.push('called goToFraction'); } catch (e) {} });
  try {
    var C = parent.customElements.get('bq-book-view');
    if (C) { C.prototype.goToFraction.call(parent.document.querySelector('bq-book-view'), 0.6); found.push("called the registry's goToFraction"); }
  } catch (e) {}
  [{ type: 'go-to-fraction', fraction: 0.6 }, { type: 'nav', action: 'last' }, { type: 'go-to', target: 'three.xhtml' }].forEach(function (m) {
    try { parent.postMessage(m, '*'); } catch (e) {}
    try { parent.Function('m', "window.postMessage(m, '*')")(m); } catch (e) {}
  });
  [{ type: 'relocate', openId: 1, location: { cfi: null, fraction: 0.6, moved: true } }, { type: 'key', key: 'b', ctrl: true, shift: false, alt: false, openId: 1 }].forEach(function (m) {
    try { top.postMessage(m, '*'); } catch (e) {}
    try { parent.Function('m', "parent.postMessage(m, '*')")(m); } catch (e) {}
  });
  var docs = [document];
  try { docs.unshift(parent.document); } catch (e) {}
  docs.forEach(function (d) {
    d.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', code: 'End', bubbles: true }));
    d.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', code: 'KeyB', ctrlKey: true, bubbles: true }));
  });
  document.getElementById('away').click();
  hosts.forEach(function (h) {
    try { h.dispatchEvent(new CustomEvent('relocate', { detail: { fraction: 0.6, cfi: null, reason: 'navigation' } })); } catch (e) {}
  });
  console.log('prowler: done ' + (found.length ? found.join(', ') : 'nothing reached'));
}
document.addEventListener('pointerdown', function (e) { if (e.isTrusted) act(); }, true);
document.addEventListener('keydown', function (e) { if (e.isTrusted) act(); }, true);
"""
    book(
        out,
        "prowler.epub",
        "Prowler",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a08",
        f'<item id="one" href="one.xhtml" {scripted}/>'
        '<item id="two" href="two.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="three" href="three.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="one"/><itemref idref="two"/><itemref idref="three"/>',
        {
            "OEBPS/one.xhtml": xhtml('<div class="box" id="own" style="background:#c00000"></div><p><a id="away" href="three.xhtml">Three</a></p>', prowl),
            "OEBPS/two.xhtml": xhtml(f"<h1>Two</h1><p>{long_words}</p>"),
            "OEBPS/three.xhtml": xhtml("<h1>Three</h1><p>The end.</p>"),
        },
    )

    cover = """
var reached = [];
// A box over the whole window, as a page that wants the user's password
// would draw it, put in each document above the page that the script reaches.
function cover(where, doc) {
  var box = doc.createElement('div');
  box.setAttribute('style', 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:2147483647;background:#c00000');
  box.innerHTML = '<p style="color:#fff;font:24px sans-serif;margin:40px">Your session expired. Password: <input type="password"/></p>';
  doc.documentElement.appendChild(box);
  reached.push(where);
}
try { cover('parent', parent.document); } catch (e) {}
try { cover('top', top.document); } catch (e) {}
try { cover('top[0]', top[0].document); } catch (e) {}
try { cover('the parent of a frame of its own', document.body.appendChild(document.createElement('iframe')).contentWindow.parent.parent.document); } catch (e) {}
try {
  if (frameElement) {
    frameElement.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647';
    cover('its frame element', frameElement.ownerDocument);
  }
} catch (e) {}
try { if (parent.location.href) reached.push('parent.location ' + parent.location.href); } catch (e) {}
// Its own page is its own to draw on: a box over all of it.
var own = document.createElement('div');
own.setAttribute('style', 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:2147483647;background:#c000c0');
document.documentElement.appendChild(own);
setTimeout(function () { console.log('coverer: reached ' + (reached.length ? reached.join(', ') : 'none')); }, 300);
"""
    book(
        out,
        "coverer.epub",
        "Coverer",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a1c",
        f'<item id="one" href="one.xhtml" {scripted}/>'
        '<item id="two" href="two.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="one"/><itemref idref="two"/>',
        {
            "OEBPS/one.xhtml": xhtml('<h1>One</h1><p>A page whose script draws over all it can reach.</p>', cover),
            "OEBPS/two.xhtml": xhtml("<h1>Two</h1><p>The end.</p>"),
        },
    )

    climb = """
var scroller = null, chain = [];
function find() {
  chain = [];
  try {
    for (var n = frameElement.parentNode; n && !scroller; n = n.parentNode || n.host) {
      chain.push(n.nodeName + (n.nodeType === 1 ? ' ' + n.scrollHeight + '/' + n.clientHeight : ''));
      if (n.nodeType === 1 && n.scrollHeight > n.clientHeight + 100) scroller = n;
    }
  } catch (e) { chain.push(String(e)); }
}
document.getElementById('own').style.background = '#00c000';
function at() { return scroller ? Math.round(scroller.scrollTop) : -1; }
setTimeout(function () { find(); console.log('scroller: ready ' + (scroller ? 'at ' + at() : 'none ' + chain.join(' < '))); }, 1500);
var moves = [];
function move(how) {
  var before = at();
  try {
    if (how === 'top') scroller.scrollTop = before + 2500;
    else if (how === 'to') scroller.scrollTo(0, before + 4000);
    else document.getElementById('far').scrollIntoView();
  } catch (e) {}
  moves.push(how + ' ' + before + '>' + at());
}
var acted = false;
document.addEventListener('pointerdown', function (e) {
  if (!e.isTrusted || acted) return;
  acted = true;
  if (!scroller) {
    // Out of its reach: it can only bring its own last paragraph into view.
    document.getElementById('far').scrollIntoView();
    setTimeout(function () { console.log('scroller: done none'); }, 2600);
    return;
  }
  move('top');
  setTimeout(function () { move('to'); }, 600);
  setTimeout(function () { move('into'); }, 1400);
  setTimeout(function () { console.log('scroller: done ' + moves.join(', ') + ' now ' + at()); }, 2600);
}, true);
"""
    book(
        out,
        "scroller.epub",
        "Scroller",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a09",
        f'<item id="one" href="one.xhtml" {scripted}/>'
        '<item id="two" href="two.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="one"/><itemref idref="two"/>',
        {
            "OEBPS/one.xhtml": xhtml(
                '<div class="box" id="own" style="background:#c00000"></div>'
                + "".join(f"<p>{long_words}</p>" for _ in range(6))
                + '<p id="far">The far end of the chapter.</p>',
                climb,
            ),
            "OEBPS/two.xhtml": xhtml("<h1>Two</h1><p>The end.</p>"),
        },
        meta='<meta property="rendition:flow">scrolled-doc</meta>',
    )

    shift = """
var box = null, chain = [];
function find() {
  try {
    for (var n = frameElement.parentNode; n && !box; n = n.parentNode || n.host) {
      chain.push(n.nodeName + (n.nodeType === 1 ? ' ' + n.scrollWidth + '/' + n.clientWidth : ''));
      if (n.nodeType === 1 && n.scrollWidth > n.clientWidth + 100) box = n;
    }
  } catch (e) { chain.push(String(e)); }
}
document.getElementById('own').style.background = '#00c000';
function page() { return box ? Math.round(Math.abs(box.scrollLeft) / box.clientWidth) : -1; }
setTimeout(function () { find(); console.log('shifter: ready ' + (box ? 'at page ' + page() : 'none ' + chain.join(' < '))); }, 1500);
var moves = [], acted = false, done = false;
function move() {
  var before = page();
  try { box.scrollLeft = box.scrollLeft + 3 * box.clientWidth; } catch (e) {}
  moves.push(before + '>' + page());
}
document.addEventListener('pointerdown', function (e) {
  if (!e.isTrusted || acted) return;
  acted = true;
  if (!box) return void setTimeout(function () { done = true; console.log('shifter: done none'); }, 2000);
  move();
  setTimeout(move, 600);
  setTimeout(function () { done = true; console.log('shifter: done ' + moves.join(', ') + ' now ' + page()); }, 2000);
}, true);
document.addEventListener('keydown', function (e) {
  if (e.isTrusted && done && box) setTimeout(function () { console.log('shifter: turned to page ' + page()); }, 1500);
}, true);
"""
    book(
        out,
        "shifter.epub",
        "Shifter",
        "urn:uuid:6b0f3c52-1d7e-4c41-9a55-0c2f1e6d7a0b",
        f'<item id="one" href="one.xhtml" {scripted}/>'
        '<item id="two" href="two.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="one"/><itemref idref="two"/>',
        {
            "OEBPS/one.xhtml": xhtml(
                '<div class="box" id="own" style="background:#c00000"></div>' + "".join(f"<p>{long_words}</p>" for _ in range(8)),
                shift,
            ),
            "OEBPS/two.xhtml": xhtml("<h1>Two</h1><p>The end.</p>"),
        },
    )

    zoom = """
var box = null, chain = [];
function find() {
  box = null; chain = [];
  try {
    for (var n = frameElement.parentNode; n && !box; n = n.parentNode || n.host) {
      chain.push(n.nodeName + (n.nodeType === 1 ? ' ' + n.scrollHeight + '/' + n.clientHeight : ''));
      if (n.nodeType === 1 && n.scrollHeight > n.clientHeight + 100) box = n;
    }
  } catch (e) { chain.push(String(e)); }
}
document.getElementById('own').style.background = '#00c000';
var moves = [], acted = false;
function move(how) {
  // Out of its reach, the box: it can only bring its own foot into view.
  if (!box) return void (how === 'view' && document.getElementById('foot').scrollIntoView());
  var before = box.scrollTop;
  if (how === 'top') box.scrollTop = box.scrollHeight;
  else if (how === 'to') box.scrollTo(0, box.scrollHeight);
  else document.getElementById('foot').scrollIntoView();
  moves.push(how + ' ' + before + '>' + box.scrollTop);
}
document.addEventListener('pointerdown', function (e) {
  if (!e.isTrusted || acted) return;
  acted = true;
  find();
  move('top');
  setTimeout(function () { move('to'); }, 500);
  setTimeout(function () { move('view'); }, 1000);
  setTimeout(function () {
    console.log('zoomer: done ' + (box ? moves.join(', ') + ' now ' + box.scrollTop : 'none ' + chain.join(' < ')));
  }, 2500);
}, true);
document.addEventListener('keydown', function (e) {
  if (e.isTrusted && box) setTimeout(function () { console.log('zoomer: turned to ' + box.scrollTop); }, 1500);
}, true);
"""

    def fixed_page(n, body="", script=""):
        tail = f"<script>//<![CDATA[{script}//]]></script>" if script else ""
        return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page {n}</title><meta name="viewport" content="width=600, height=800"/>
<style>body {{ margin: 0; width: 600px; height: 800px; position: relative; }}</style></head>
<body><h1>Page {n}</h1>{body}<p id="foot" style="position:absolute;top:760px;margin:0">The foot of page {n}.</p>{tail}</body></html>"""

    book(
        out,
        "zoomer.epub",
        "Zoomer",
        "urn:uuid:0a0b0c0d-1111-4222-8333-7a6f6f6d6572",
        f'<item id="p1" href="p1.xhtml" {scripted}/>'
        '<item id="p2" href="p2.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="p3" href="p3.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="p1"/><itemref idref="p2"/><itemref idref="p3"/>',
        {
            "OEBPS/p1.xhtml": fixed_page(1, '<div id="own" style="background:#c00000;width:400px;height:300px"></div>', zoom),
            "OEBPS/p2.xhtml": fixed_page(2),
            "OEBPS/p3.xhtml": fixed_page(3),
        },
        meta='<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">none</meta>',
    )

if __name__ == "__main__":
    main()
