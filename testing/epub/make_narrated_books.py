#!/usr/bin/env python3
"""Writes three narrated EPUB 3 books (media overlays) into OUT_DIR, their
sound recorded here with espeak-ng, joined and timed with Python's wave
module and encoded to MP3 with lame:
  narrated.epub      reflowable, two narrated chapters, one MP3 each, and
                     a third without narration (so that the narrated two
                     do not finish the book). Chapter one has a page
                     number between its sentences and a tall gap before
                     its last two, so that reading them turns the page;
                     chapter two has a table read cell by cell.
  narrated-unplayable.epub  the same, but chapter one's audio file holds
                     text, not audio.
  narrated-fxl.epub  fixed layout (pre-paginated), an XHTML page and an
                     SVG page whose text elements are read, one MP3 each.
  narrated-headings.epub  a chapter of two headings, each its own phrase
                     and each followed by a paragraph that is one: the
                     first an h1 read itself, the second an h2 inside the
                     header that is read. Each heading's recording says
                     more than it shows, so that it lasts a few seconds.
Each phrase is its own recording, with a quarter second of silence
between phrases; the SMIL documents give each clip's times in the clock
forms of SMIL in turn (full clock, partial clock, seconds, milliseconds,
a bare number). The element read carries the books' active class, which
their style sheets paint magenta (fill, in the SVG), so that a screenshot
shows where the narration is; the package names a playback-active class
too.
  make_narrated_books.py OUT_DIR
prints the JSON of the phrases written, by book, with their clip times."""
import io
import json
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from epub_zip import package, write_epub  # noqa: E402

RATE = 22050
GAP = 0.25
ACTIVE = "-epub-media-overlay-active"
PLAYING = "-epub-media-overlay-playing"


def clock(seconds, form):
    ms = round(seconds * 1000)
    if form == 0:
        return f"{ms // 3600000}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"
    if form == 1:
        return f"{ms // 60000:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"
    if form == 2:
        return f"{ms / 1000:.3f}s"
    if form == 3:
        return f"{ms}ms"
    return f"{ms / 1000:.3f}"


def speak(text, folder):
    out = Path(folder) / "phrase.wav"
    subprocess.run(["espeak-ng", "-v", "en", "-s", "170", "-w", str(out), text], check=True)
    with wave.open(str(out)) as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2
        frames = w.readframes(w.getnframes())
        rate = w.getframerate()
    if rate != RATE:
        raise SystemExit(f"espeak-ng wrote {rate} Hz, expected {RATE}")
    return frames


def record(phrases):
    """The MP3 of the phrases one after another, and each one's (begin, end)."""
    pcm = bytearray()
    clips = []
    with tempfile.TemporaryDirectory() as folder:
        for _, text in phrases:
            frames = speak(text, folder)
            begin = len(pcm) / 2 / RATE
            pcm += frames
            clips.append((begin, len(pcm) / 2 / RATE))
            pcm += b"\0\0" * int(GAP * RATE)
        wav = Path(folder) / "all.wav"
        with wave.open(str(wav), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(bytes(pcm))
        mp3 = Path(folder) / "all.mp3"
        subprocess.run(["lame", "--quiet", "--cbr", "-b", "64", str(wav), str(mp3)], check=True)
        return mp3.read_bytes(), clips


def smil(doc_href, audio_href, phrases, clips, seqs=None):
    """SMIL of the phrases; `seqs` maps a phrase index to the (epub:type,
    element id, count) of a seq that starts there and holds count phrases."""
    seqs = seqs or {}
    body = []
    open_left = 0
    for i, ((pid, _), (begin, end)) in enumerate(zip(phrases, clips)):
        if i in seqs:
            kind, ref, count = seqs[i]
            body.append(f'<seq epub:type="{kind}" epub:textref="{doc_href}#{ref}">')
            open_left = count
        kind = ' epub:type="pagebreak"' if pid.startswith("pg") else ""
        body.append(f'<par id="par-{pid}"{kind}><text src="{doc_href}#{pid}"/>'
                    f'<audio src="{audio_href}" clipBegin="{clock(begin, i % 5)}" clipEnd="{clock(end, (i + 1) % 5)}"/></par>')
        if open_left:
            open_left -= 1
            if not open_left:
                body.append("</seq>")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<smil xmlns="http://www.w3.org/ns/SMIL" xmlns:epub="http://www.idpf.org/2007/ops" version="3.0">'
            f'<body epub:textref="{doc_href}">' + "".join(body) + "</body></smil>")


def xhtml(title, body, head=""):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
            '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en" lang="en">'
            f'<head><title>{title}</title>{head}<link rel="stylesheet" href="style.css"/></head><body>{body}</body></html>')


def nav(entries):
    items = "".join(f'<li><a href="{href}">{label}</a></li>' for href, label in entries)
    return xhtml("Contents", f'<nav epub:type="toc" id="toc"><h1>Contents</h1><ol>{items}</ol></nav>')


def media_meta(durations):
    total = sum(durations.values())
    lines = [f'<meta property="media:duration">{clock(total, 0)}</meta>']
    lines += [f'<meta property="media:duration" refines="#{i}">{clock(d, 0)}</meta>' for i, d in durations.items()]
    lines += [f'<meta property="media:active-class">{ACTIVE}</meta>',
              f'<meta property="media:playback-active-class">{PLAYING}</meta>']
    return "".join(lines)


STYLE = f""".{ACTIVE} {{ background-color: #ff00ff; color: #000000; }}
.gap {{ height: 260vh; }}
td {{ border: 1px solid #888; padding: 0.3em; }}
"""

CH1 = [("h1", "The Quay."), ("s1", "The tide came in over the stones."), ("s2", "The lamps along the quay came on one by one."),
       ("pg2", "Page two."), ("s3", "A boat knocked against the wall."), ("s4", "Gulls settled on the posts.")]
CH2 = [("h2", "The Lighthouse."), ("s5", "The keeper climbed the stairs."), ("c1", "Oil, ten gallons."), ("c2", "Wicks, forty."),
       ("s6", "The beam swept over the water.")]


# The reflowable book's manifest: two narrated chapters over two audio files
# and a third without narration.
REFLOWABLE_MANIFEST = ('<item id="css" href="style.css" media-type="text/css"/>'
                       '<item id="ch1" href="ch1.xhtml" media-type="application/xhtml+xml" media-overlay="mo1"/>'
                       '<item id="ch2" href="ch2.xhtml" media-type="application/xhtml+xml" media-overlay="mo2"/>'
                       '<item id="ch3" href="ch3.xhtml" media-type="application/xhtml+xml"/>'
                       '<item id="mo1" href="smil/ch1.smil" media-type="application/smil+xml"/>'
                       '<item id="mo2" href="smil/ch2.smil" media-type="application/smil+xml"/>'
                       '<item id="a1" href="audio/one.mp3" media-type="audio/mpeg"/>'
                       '<item id="a2" href="audio/two.mp3" media-type="audio/mpeg"/>')


def reflowable(out):
    one, clips1 = record(CH1)
    two, clips2 = record(CH2)
    t = dict(CH1 + CH2)
    ch1 = xhtml("The Quay", f'<h1 id="h1">{t["h1"][:-1]}</h1>'
                f'<p><span id="s1">{t["s1"]}</span> <span id="s2">{t["s2"]}</span></p>'
                f'<p><span id="pg2" epub:type="pagebreak" role="doc-pagebreak" title="2">2</span></p>'
                '<div class="gap"></div>'
                f'<p><span id="s3">{t["s3"]}</span> <span id="s4">{t["s4"]}</span></p>')
    ch2 = xhtml("The Lighthouse", f'<h1 id="h2">{t["h2"][:-1]}</h1><p id="s5">{t["s5"]}</p>'
                f'<table id="stores" epub:type="table"><tr><td id="c1">{t["c1"]}</td><td id="c2">{t["c2"]}</td></tr></table>'
                f'<p id="s6">{t["s6"]}</p>')
    manifest = REFLOWABLE_MANIFEST
    durations = {"mo1": clips1[-1][1] - clips1[0][0], "mo2": clips2[-1][1] - clips2[0][0]}
    files = {
        "OEBPS/content.opf": package("Narrated Quay", "urn:uuid:5d1e0b52-77aa-4c1e-9f00-6e6172726174", manifest,
                                     '<itemref idref="ch1"/><itemref idref="ch2"/><itemref idref="ch3"/>', media_meta(durations)),
        "OEBPS/nav.xhtml": nav([("ch1.xhtml", "The Quay"), ("ch2.xhtml", "The Lighthouse"), ("ch3.xhtml", "The Town")]),
        "OEBPS/style.css": STYLE,
        "OEBPS/ch1.xhtml": ch1,
        "OEBPS/ch2.xhtml": ch2,
        "OEBPS/ch3.xhtml": xhtml("The Town", "<h1>The Town</h1>" + "<p>The streets climbed away from the water. Shops closed their shutters.</p>" * 40),
        "OEBPS/smil/ch1.smil": smil("../ch1.xhtml", "../audio/one.mp3", CH1, clips1),
        "OEBPS/smil/ch2.smil": smil("../ch2.xhtml", "../audio/two.mp3", CH2, clips2, {2: ("table", "stores", 2)}),
        "OEBPS/audio/one.mp3": one,
        "OEBPS/audio/two.mp3": two,
    }
    write_epub(out / "narrated.epub", files)
    # The same book whose first chapter's audio file is not audio.
    unplayable = dict(files, **{
        "OEBPS/content.opf": package("Unplayable Quay", "urn:uuid:5d1e0b52-77aa-4c1e-9f00-756e706c6179", manifest,
                                     '<itemref idref="ch1"/><itemref idref="ch2"/><itemref idref="ch3"/>', media_meta(durations)),
        "OEBPS/audio/one.mp3": b"<html><body>not audio</body></html>\n" * 400,
    })
    write_epub(out / "narrated-unplayable.epub", unplayable)
    return {"ch1": list(zip([p for p, _ in CH1], clips1)), "ch2": list(zip([p for p, _ in CH2], clips2))}


P1 = [("f1", "A map of the harbour."), ("f2", "The quay runs along the north side.")]
P2 = [("g1", "The lighthouse stands on the rocks."), ("g2", "Its lamp turns all night.")]


def fixed(out):
    one, clips1 = record(P1)
    two, clips2 = record(P2)
    t = dict(P1 + P2)
    page1 = xhtml("Harbour", f'<p id="f1" style="position:absolute;left:60px;top:120px;font-size:36px">{t["f1"]}</p>'
                  f'<p id="f2" style="position:absolute;left:60px;top:420px;font-size:36px">{t["f2"]}</p>',
                  '<meta name="viewport" content="width=600, height=800"/>')
    page2 = ('<?xml version="1.0" encoding="utf-8"?>\n'
             '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="600" height="800" viewBox="0 0 600 800">'
             f'<style>.{ACTIVE} {{ fill: #ff00ff; }} text {{ font-size: 26px; font-family: serif; }}</style>'
             '<rect width="600" height="800" fill="#ffffff"/>'
             f'<text id="g1" x="40" y="200">{t["g1"]}</text><text id="g2" x="40" y="520">{t["g2"]}</text></svg>')
    manifest = ('<item id="css" href="style.css" media-type="text/css"/>'
                '<item id="p1" href="page1.xhtml" media-type="application/xhtml+xml" media-overlay="mo1"/>'
                '<item id="p2" href="page2.svg" media-type="image/svg+xml" media-overlay="mo2"/>'
                '<item id="mo1" href="smil/page1.smil" media-type="application/smil+xml"/>'
                '<item id="mo2" href="smil/page2.smil" media-type="application/smil+xml"/>'
                '<item id="a1" href="audio/one.mp3" media-type="audio/mpeg"/>'
                '<item id="a2" href="audio/two.mp3" media-type="audio/mpeg"/>')
    durations = {"mo1": clips1[-1][1], "mo2": clips2[-1][1]}
    meta = '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">none</meta>' + media_meta(durations)
    files = {
        "OEBPS/content.opf": package("Narrated Harbour", "urn:uuid:5d1e0b52-77aa-4c1e-9f00-6678786c0001", manifest,
                                     '<itemref idref="p1"/><itemref idref="p2"/>', meta),
        "OEBPS/nav.xhtml": nav([("page1.xhtml", "Harbour"), ("page2.svg", "Lighthouse")]),
        "OEBPS/style.css": STYLE + "body { margin: 0; width: 600px; height: 800px; }\n",
        "OEBPS/page1.xhtml": page1,
        "OEBPS/page2.svg": page2,
        "OEBPS/smil/page1.smil": smil("../page1.xhtml", "../audio/one.mp3", P1, clips1),
        "OEBPS/smil/page2.smil": smil("../page2.svg", "../audio/two.mp3", P2, clips2),
        "OEBPS/audio/one.mp3": one,
        "OEBPS/audio/two.mp3": two,
    }
    write_epub(out / "narrated-fxl.epub", files)
    return {"page1": list(zip([p for p, _ in P1], clips1)), "page2": list(zip([p for p, _ in P2], clips2))}


HEADINGS = [("h1", "The Quay, the quay by the water, where the boats come in."),
            ("p1", "The tide came in over the stones and the lamps along the quay came on one by one, "
                   "while the boats knocked against the wall and the gulls settled on the posts."),
            ("h2", "The Harbour, the harbour in the dark, where the lamps are lit."),
            ("p2", "The keeper climbed the stairs of the lighthouse and the beam swept over the water, "
                   "over the boats and the wall, and over the stones of the quay.")]


def headings(out):
    audio, clips = record(HEADINGS)
    t = dict(HEADINGS)
    ch1 = xhtml("The Quay", f'<h1 id="h1">The Quay</h1><p id="p1">{t["p1"]}</p>'
                f'<header id="h2"><h2>The Harbour</h2></header><p id="p2">{t["p2"]}</p>')
    manifest = ('<item id="css" href="style.css" media-type="text/css"/>'
                '<item id="ch1" href="ch1.xhtml" media-type="application/xhtml+xml" media-overlay="mo1"/>'
                '<item id="ch2" href="ch2.xhtml" media-type="application/xhtml+xml"/>'
                '<item id="mo1" href="smil/ch1.smil" media-type="application/smil+xml"/>'
                '<item id="a1" href="audio/one.mp3" media-type="audio/mpeg"/>')
    files = {
        "OEBPS/content.opf": package("Narrated Headings", "urn:uuid:5d1e0b52-77aa-4c1e-9f00-686561646e67", manifest,
                                     '<itemref idref="ch1"/><itemref idref="ch2"/>', media_meta({"mo1": clips[-1][1]})),
        "OEBPS/nav.xhtml": nav([("ch1.xhtml", "The Quay"), ("ch2.xhtml", "The Town")]),
        "OEBPS/style.css": STYLE,
        "OEBPS/ch1.xhtml": ch1,
        "OEBPS/ch2.xhtml": xhtml("The Town", "<h1>The Town</h1>" + "<p>The streets climbed away from the water.</p>" * 20),
        "OEBPS/smil/ch1.smil": smil("../ch1.xhtml", "../audio/one.mp3", HEADINGS, clips),
        "OEBPS/audio/one.mp3": audio,
    }
    write_epub(out / "narrated-headings.epub", files)
    return {"ch1": list(zip([p for p, _ in HEADINGS], clips))}


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    print(json.dumps({"narrated": reflowable(out), "narrated-fxl": fixed(out), "narrated-headings": headings(out)}))


if __name__ == "__main__":
    main()
