#!/usr/bin/env python3
"""Writes tone-narrated.epub into OUT_DIR: a narrated EPUB 3 book (media
overlays) whose recording is one steady tone with no silence anywhere, cut
into back-to-back phrases of PHRASE seconds. Since every instant of the
clips sounds, the time from a click on Play to the first sound recorded is
the player's own delay, wherever the narration paused. Two narrated
chapters (an MP3 each) and a third without narration. With MINUTES, each
MP3 lasts that long and the phrases are its last seconds, so that every
start and resume seeks deep into a large file.
  make_tone_narration.py OUT_DIR [MINUTES]"""
import array
import math
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "testing" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "testing" / "epub"))
from epub_zip import package, write_epub  # noqa: E402
from make_narrated_books import REFLOWABLE_MANIFEST, STYLE, media_meta, nav, smil, xhtml  # noqa: E402

RATE = 22050
PHRASE = 3.0
COUNT = 16


def tone(seconds, hz):
    # One period repeated: the wave is written in large blocks.
    period = array.array("h", (int(9000 * math.sin(2 * math.pi * n / round(RATE / hz))) for n in range(round(RATE / hz)))).tobytes()
    second = period * (RATE // round(RATE / hz)) + period[: 2 * (RATE % round(RATE / hz))]
    with tempfile.TemporaryDirectory() as folder:
        wav = Path(folder) / "tone.wav"
        with wave.open(str(wav), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            for _ in range(math.ceil(seconds)):
                w.writeframes(second)
        mp3 = Path(folder) / "tone.mp3"
        subprocess.run(["lame", "--quiet", "--cbr", "-b", "64", str(wav), str(mp3)], check=True)
        return mp3.read_bytes()


def chapter(prefix, title, start):
    phrases = [(f"{prefix}{i}", f"{title}, phrase {i}.") for i in range(COUNT)]
    clips = [(start + i * PHRASE, start + (i + 1) * PHRASE) for i in range(COUNT)]
    body = f"<h1>{title}</h1>" + "".join(f'<p id="{pid}">{text}</p>' for pid, text in phrases)
    return phrases, clips, xhtml(title, body)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    length = max(COUNT * PHRASE, float(sys.argv[2]) * 60 if len(sys.argv) > 2 else 0)
    p1, c1, ch1 = chapter("a", "The Tone", length - COUNT * PHRASE)
    p2, c2, ch2 = chapter("b", "The Second Tone", length - COUNT * PHRASE)
    manifest = REFLOWABLE_MANIFEST
    files = {
        "OEBPS/content.opf": package("Tone Narration", "urn:uuid:5d1e0b52-77aa-4c1e-9f00-746f6e650001", manifest,
                                     '<itemref idref="ch1"/><itemref idref="ch2"/><itemref idref="ch3"/>',
                                     media_meta({"mo1": COUNT * PHRASE, "mo2": COUNT * PHRASE})),
        "OEBPS/nav.xhtml": nav([("ch1.xhtml", "The Tone"), ("ch2.xhtml", "The Second Tone"), ("ch3.xhtml", "Quiet")]),
        "OEBPS/style.css": STYLE,
        "OEBPS/ch1.xhtml": ch1,
        "OEBPS/ch2.xhtml": ch2,
        "OEBPS/ch3.xhtml": xhtml("Quiet", "<h1>Quiet</h1>" + "<p>No narration here.</p>" * 20),
        "OEBPS/smil/ch1.smil": smil("../ch1.xhtml", "../audio/one.mp3", p1, c1),
        "OEBPS/smil/ch2.smil": smil("../ch2.xhtml", "../audio/two.mp3", p2, c2),
        "OEBPS/audio/one.mp3": tone(length, 440),
        "OEBPS/audio/two.mp3": tone(length, 660),
    }
    write_epub(out / "tone-narrated.epub", files)


if __name__ == "__main__":
    main()
