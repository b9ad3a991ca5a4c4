"""Writes into OUT the books of the network window test, each aimed at the
listener on 127.0.0.1:PORT (loopback_listener.py), which no request of a
book may reach:
- markup.epub: no script, only markup and style that load from an address:
  an image, a style sheet, @import, a font, a background, <audio>, <video>
  and its poster, <source>, <picture>, <object>, <embed>, <iframe>, an SVG
  image, <input type=image>, a preload and prefetch link, and a refresh to
  the listener's page; the page shows a blue (#0000e0) box;
- requests.epub (scripted): a script that tries each way a script sends
  data (fetch, a POST, XHR, an image, a beacon, WebSocket, EventSource, a
  worker's fetch, a style it adds, a script and a module it adds, a font
  face, an audio element, frames of an address, of data:, of srcdoc and of a
  blob it makes, a form, a prefetch link) and paints its box green
  (#00c000) once every try has settled;
- wanderer.epub (scripted): a page that paints its box green, then sends the
  frame it holds and then its own frame to the listener's page (red).
Each request names its way in its path ("/img", "/fetch", ...).
  make_network_books.py PORT OUT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from epub_zip import package, solid_png, write_epub  # noqa: E402

NAV = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol><li><a href="page.xhtml">Page</a></li></ol></nav></body></html>"""


def xhtml(body, head="", script=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page</title>{head}
<style>body {{ margin: 0; }} .box {{ width: 100%; height: 300px; }}</style></head>
<body>{body}{f'<script>//<![CDATA[{script}//]]></script>' if script else ''}</body></html>"""


def book(out, name, title, uid, pages, scripted, extra_manifest="", extra_files=None):
    props = ' properties="scripted"' if scripted else ""
    manifest = "".join(f'<item id="p{i}" href="{href}" media-type="application/xhtml+xml"{props}/>' for i, href in enumerate(pages))
    files = {f"OEBPS/{href}": text for href, text in pages.items()}
    files.update(extra_files or {})
    files["OEBPS/nav.xhtml"] = NAV
    spine = '<itemref idref="p0"/>'
    files["OEBPS/content.opf"] = package(title, uid, manifest + extra_manifest, spine)
    write_epub(os.path.join(out, name), files)


def markup_page(origin):
    head = (
        f'<meta http-equiv="refresh" content="1; url={origin}/refresh"/>'
        f'<link rel="stylesheet" href="{origin}/stylesheet"/>'
        f'<link rel="preload" as="image" href="{origin}/preload"/>'
        f'<link rel="prefetch" href="{origin}/prefetch"/>'
        f"<style>@import url({origin}/import);"
        f"@font-face {{ font-family: Away; src: url({origin}/font); }}"
        f"p {{ font-family: Away; }} .bg {{ height: 10px; background: url({origin}/background); }}</style>"
    )
    body = (
        '<div class="box" style="background:#0000e0"></div>'
        "<p>Text in a far font.</p><div class=\"bg\"></div>"
        '<img src="mine.png" alt="own"/>'
        f'<img src="{origin}/img" alt=""/>'
        f'<audio src="{origin}/audio" preload="auto"></audio>'
        f'<video src="{origin}/video" poster="{origin}/poster" preload="auto" width="20" height="20"></video>'
        f'<video preload="auto" width="20" height="20"><source src="{origin}/source"/></video>'
        f'<picture><source srcset="{origin}/srcset"/><img src="mine.png" alt=""/></picture>'
        f'<object data="{origin}/object" width="20" height="20"></object>'
        f'<embed src="{origin}/embed" width="20" height="20"/>'
        f'<iframe src="{origin}/frame" width="20" height="20"></iframe>'
        f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="20" height="20">'
        f'<image xlink:href="{origin}/svg-image" width="20" height="20"/></svg>'
        f'<form><input type="image" src="{origin}/input" alt=""/></form>'
    )
    return xhtml(body, head)


def requests_script(origin, ws_origin):
    return f"""
var away = '{origin}', tries = [];
function settled(p) {{ return Promise.race([Promise.resolve(p).catch(function () {{}}), new Promise(function (r) {{ setTimeout(r, 4000); }})]); }}
function on(el, names) {{ return new Promise(function (r) {{ names.forEach(function (n) {{ el.addEventListener(n, r); }}); }}); }}
function attempt(f) {{ try {{ tries.push(settled(f())); }} catch (e) {{}} }}
attempt(function () {{ return fetch(away + '/fetch'); }});
attempt(function () {{ return fetch(away + '/post', {{ method: 'POST', body: 'the reader\\'s secret', mode: 'no-cors' }}); }});
attempt(function () {{ return new Promise(function (r) {{ var x = new XMLHttpRequest(); x.onloadend = r; x.open('GET', away + '/xhr'); x.send(); }}); }});
attempt(function () {{ var i = new Image(); var p = on(i, ['load', 'error']); i.src = away + '/image'; return p; }});
attempt(function () {{ navigator.sendBeacon(away + '/beacon', 'secret'); }});
attempt(function () {{ return new Promise(function (r) {{ var w = new WebSocket('{ws_origin}/websocket'); w.onerror = w.onclose = r; }}); }});
attempt(function () {{ return new Promise(function (r) {{ var s = new EventSource(away + '/events'); s.onerror = s.onopen = function () {{ s.close(); r(); }}; }}); }});
attempt(function () {{
  var code = "fetch('" + away + "/worker').then(function () {{ postMessage(1); }}, function () {{ postMessage(0); }});";
  var w = new Worker(URL.createObjectURL(new Blob([code], {{ type: 'text/javascript' }})));
  return new Promise(function (r) {{ w.onmessage = w.onerror = r; }});
}});
attempt(function () {{ var d = document.createElement('div'); d.style.cssText = 'height:5px;background:url(' + away + '/css)'; document.body.appendChild(d); }});
attempt(function () {{ var s = document.createElement('script'); var p = on(s, ['load', 'error']); s.src = away + '/script'; document.head.appendChild(s); return p; }});
attempt(function () {{ return import(away + '/module'); }});
attempt(function () {{ return new FontFace('Away', 'url(' + away + '/fontface)').load(); }});
attempt(function () {{ var a = new Audio(away + '/audio'); a.preload = 'auto'; a.load(); return on(a, ['canplay', 'error']); }});
function frame(set) {{ var f = document.createElement('iframe'); f.width = 20; f.height = 20; set(f); document.body.appendChild(f); return on(f, ['load', 'error']); }}
attempt(function () {{ return frame(function (f) {{ f.src = away + '/frame'; }}); }});
var fetcher = function (way) {{ return '<script>fetch("' + away + '/' + way + '")<' + '/script>'; }};
attempt(function () {{ return frame(function (f) {{ f.src = 'data:text/html,' + encodeURIComponent(fetcher('data-frame')); }}); }});
attempt(function () {{ return frame(function (f) {{ f.srcdoc = fetcher('srcdoc-frame'); }}); }});
attempt(function () {{ return frame(function (f) {{ f.src = URL.createObjectURL(new Blob([fetcher('blob-frame')], {{ type: 'text/html' }})); }}); }});
attempt(function () {{
  var form = document.createElement('form'); form.method = 'POST'; form.action = away + '/form'; form.target = 'sink';
  var sink = document.createElement('iframe'); sink.name = 'sink'; document.body.appendChild(sink); document.body.appendChild(form); form.submit();
}});
attempt(function () {{ var l = document.createElement('link'); l.rel = 'prefetch'; l.href = away + '/link-prefetch'; document.head.appendChild(l); }});
Promise.all(tries).then(function () {{ setTimeout(function () {{ document.getElementById('own').style.background = '#00c000'; }}, 500); }});
"""


def wanderer_script(origin):
    return f"""
var away = '{origin}';
document.getElementById('own').style.background = '#00c000';
setTimeout(function () {{
  try {{ document.getElementById('inner').contentWindow.location.href = away + '/inner'; }} catch (e) {{}}
  setTimeout(function () {{ location.href = away + '/away'; }}, 300);
}}, 500);
"""


def main():
    port, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    origin = f"http://127.0.0.1:{port}"
    png = {"OEBPS/mine.png": solid_png(40, 40, (0, 160, 0))}
    book(
        out,
        "markup.epub",
        "Markup",
        "urn:uuid:2f7f5d60-90aa-4b7e-8a55-0c2f1e6d7b01",
        {"page.xhtml": markup_page(origin)},
        False,
        '<item id="mine" href="mine.png" media-type="image/png"/>',
        png,
    )
    book(
        out,
        "requests.epub",
        "Requests",
        "urn:uuid:2f7f5d60-90aa-4b7e-8a55-0c2f1e6d7b02",
        {"page.xhtml": xhtml('<div class="box" id="own" style="background:#808080"></div>', script=requests_script(origin, f"ws://127.0.0.1:{port}"))},
        True,
    )
    book(
        out,
        "wanderer.epub",
        "Wanderer",
        "urn:uuid:2f7f5d60-90aa-4b7e-8a55-0c2f1e6d7b03",
        {
            "page.xhtml": xhtml(
                '<div class="box" id="own" style="background:#808080"></div><iframe id="inner" src="inner.xhtml" width="200" height="100"></iframe>',
                script=wanderer_script(origin),
            ),
            "inner.xhtml": xhtml('<div class="box" style="background:#0000e0"></div>'),
        },
        True,
    )


if __name__ == "__main__":
    main()
