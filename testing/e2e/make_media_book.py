"""Writes media.epub into OUT: one page with an <audio controls> element for
each format a book may carry sound in (MP3, M4A/AAC, Ogg Vorbis, Ogg Opus,
Opus in WebM, WAV), each holding the same tone of SECONDS. The tone is made here and
encoded with GStreamer's own encoders (gst-launch-1.0).
  make_media_book.py OUT
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, write_epub  # noqa: E402

SECONDS = 3
RATE = 44100
# id, file, media type, GStreamer encoder and muxer after audioconvert.
FORMATS = [
    ("mp3", "tone.mp3", "audio/mpeg", "lamemp3enc ! id3v2mux"),
    ("m4a", "tone.m4a", "audio/mp4", "voaacenc ! mp4mux"),
    ("ogg", "tone.ogg", "audio/ogg", "vorbisenc ! oggmux"),
    ("opus", "tone.opus", "audio/ogg; codecs=opus", "audioresample ! opusenc ! oggmux"),
    ("webm", "tone.webm", "audio/webm", "audioresample ! opusenc ! webmmux"),
    ("wav", "tone.wav", "audio/wav", None),
]


def tone(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / RATE))) for i in range(SECONDS * RATE)))


def encoded(wav, pipeline, out):
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", f"location={wav}", "!", "wavparse", "!", "audioconvert", "!", *pipeline.split(), "!", "filesink", f"location={out}"], check=True)
    with open(out, "rb") as f:
        return f.read()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {}
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "tone.wav")
        tone(wav)
        for key, name, _, pipeline in FORMATS:
            if pipeline is None:
                with open(wav, "rb") as f:
                    files[f"OEBPS/{name}"] = f.read()
            else:
                files[f"OEBPS/{name}"] = encoded(wav, pipeline, os.path.join(tmp, name))
    players = "\n".join(f'<p>{key}</p><audio id="{key}" controls="controls" src="{name}"></audio>' for key, name, _, _ in FORMATS)
    files["OEBPS/page.xhtml"] = f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en"><head><title>Sounds</title><style>p {{ margin: 0.2em 0; }}</style></head>
<body><h1>Sounds</h1>
{players}
</body></html>"""
    items = "\n".join(f'<item id="{key}" href="{name}" media-type="{mt}"/>' for key, name, mt, _ in FORMATS)
    files["OEBPS/nav.xhtml"] = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page.xhtml">Sounds</a></li></ol></nav></body></html>"""
    files["OEBPS/content.opf"] = package(
        "Sounds",
        "urn:uuid:4f6c2a8e-8d0b-4c1e-9f53-1d2a3b4c5d6e",
        '<item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>' + items,
        '<itemref idref="page"/>',
    )
    write_epub(os.path.join(out, "media.epub"), files)


if __name__ == "__main__":
    main()
