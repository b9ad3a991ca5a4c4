#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets, one folder per target.

Every seed is built here from scratch: small books, archives, fonts and
records of the shapes our parsers read, so that a fuzzer starts past the
first checks of its parser. Run it again after changing a seed; the output
is kept in the repository beside this script.
"""
import base64
import http.client
import hashlib
import io
import os
import struct
import subprocess
import urllib.error
import zipfile
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    # A fixed date keeps the output the same from run to run.
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            archive.writestr(info, data)
    return buffer.getvalue()


PNG = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">IIBBBBB", 3, 2, 8, 6, 0, 0, 0) + b"\0" * 4
GIF = b"GIF89a" + struct.pack("<HH", 5, 7) + b"\0\0\0;"


def json_seeds():
    write("json", "record.json",
          '{"name":"a\\u00e9\\n","count":-3,"values":[1.5,-2e3,0],"flags":{"x":true,"y":false},"extra":{"k":[null]}}')
    write("json", "nested.json", '[1,2.25,"s",{"a":{"b":[true,false,null]}},[]]')
    write("json", "string.json", '"\\ud83c\\udf0a tea \\"q\\""')
    write("json", "numbers.json", '[9223372036854775807,-9223372036854775808,1e308,5e-324,0.1]')


def archive_seeds():
    write("archive", "deflated.zip", zip_bytes([("mimetype", "application/epub+zip"),
                                                 ("OEBPS/a.xhtml", "<p>tea</p>" * 20),
                                                 ("dir/", "")]))
    write("archive", "stored.zip", zip_bytes([("a.txt", "alpha"), ("b/c.txt", "beta")],
                                             zipfile.ZIP_STORED))


XHTML = ("<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE html>\n"
         "<html xmlns='http://www.w3.org/1999/xhtml'><head><title>T</title></head><body>"
         "<h1 id='c1'>One</h1><p class='a'>Tea &amp; <em>toast</em>&nbsp;&#x263A;&#9731;</p>"
         "<!-- c --><![CDATA[raw < text]]><?pi x?><a href='b.xhtml#n'>next</a><br/></body></html>")


def xml_seeds():
    write("xml", "chapter.xhtml", XHTML)
    write("xml", "latin1.xml", "<?xml version='1.0' encoding='iso-8859-1'?><r a=\"v\">caf\xe9</r>".encode("latin-1"))
    write("xml", "utf16.xml", "<?xml version='1.0' encoding='utf-16'?><r>\u65e5\u672c</r>".encode("utf-16"))


def mobi_record0(text_length, record_count, compression, exth):
    full_name = b"Tea Book"
    header_length = 232
    out = bytearray(16 + header_length)
    struct.pack_into(">HHIHHHH", out, 0, compression, 0, text_length, record_count, 4096, 0, 0)
    out[16:20] = b"MOBI"
    struct.pack_into(">III", out, 20, header_length, 2, 65001)
    struct.pack_into(">I", out, 36, 6)
    struct.pack_into(">I", out, 108, record_count + 1)  # first resource record
    struct.pack_into(">I", out, 128, 0x40)
    body = b"".join(struct.pack(">II", kind, len(data) + 8) + data for kind, data in exth)
    out += b"EXTH" + struct.pack(">II", len(body) + 12, len(exth)) + body
    struct.pack_into(">II", out, 84, len(out), len(full_name))
    out += full_name + b"\0" * 4
    return bytes(out)


def palmdb(records):
    out = bytearray(78)
    out[0:8] = b"Tea Book"
    out[60:68] = b"BOOKMOBI"
    struct.pack_into(">H", out, 76, len(records))
    offset = 78 + 8 * len(records)
    for i, record in enumerate(records):
        out += struct.pack(">II", offset, i)
        offset += len(record)
    return bytes(out + b"".join(records))


def forward_varlen(value):
    out = [value & 0x7F | 0x80]
    value >>= 7
    while value:
        out.insert(0, value & 0x7F)
        value >>= 7
    return bytes(out)


def kf8_index(tags, entries):
    # An index of one data record: `tags` (number, values) in the order of
    # their bits in one control byte, entries of (label, {tag: values}).
    tagx = b"TAGX" + struct.pack(">II", 12 + 4 * (len(tags) + 1), 1)
    for bit, (tag, count) in enumerate(tags):
        tagx += bytes([tag, count, 1 << bit, 0])
    tagx += bytes([0, 0, 0, 1])
    meta = bytearray(56)
    meta[0:4] = b"INDX"
    struct.pack_into(">I", meta, 4, 56)
    struct.pack_into(">II", meta, 24, 1, 65001)
    struct.pack_into(">I", meta, 36, len(entries))
    data = bytearray(28)
    data[0:4] = b"INDX"
    struct.pack_into(">I", data, 4, 28)
    starts = []
    for label, values in entries:
        starts.append(len(data))
        control = sum(1 << bit for bit, (tag, _) in enumerate(tags) if tag in values)
        data += bytes([len(label)]) + label.encode() + bytes([control])
        for tag, _ in tags:
            for v in values.get(tag, []):
                data += forward_varlen(v)
    struct.pack_into(">II", data, 20, len(data), len(entries))
    data += b"IDXT" + b"".join(struct.pack(">H", at) for at in starts)
    return [bytes(meta + tagx), bytes(data)]


def kf8_book(chapters, repeat=1):
    # Each chapter a skeleton with its fragment (inserted `repeat` times at
    # the body's start), then a CSS flow.
    skeleton = b"<html><body></body></html>"
    flow, skels, frags = b"", [], []
    for n, chapter in enumerate(chapters):
        start = len(flow)
        flow += skeleton + chapter.encode()
        skels.append((f"SKEL{n:07d}", {1: [repeat], 6: [start, len(skeleton)]}))
        for _ in range(repeat):
            frags.append((str(start + 12), {3: [n], 6: [0, len(chapter)]}))
    rawml = flow + b"body{}"
    text = [rawml[i:i + 4096] for i in range(0, len(rawml), 4096)]
    fdst = b"FDST" + struct.pack(">II", 12, 2) + struct.pack(">IIII", 0, len(flow), len(flow), len(rawml))
    rest = text + [fdst]
    fdst_at = len(rest)
    skel_at = len(rest) + 1
    rest += kf8_index([(1, 1), (6, 2)], skels)
    frag_at = len(rest) + 1
    rest += kf8_index([(3, 1), (6, 2)], frags)
    record0 = bytearray(16 + 264)
    struct.pack_into(">HHIHHHH", record0, 0, 1, 0, len(rawml), len(text), 4096, 0, 0)
    record0[16:20] = b"MOBI"
    struct.pack_into(">III", record0, 20, 264, 2, 65001)
    struct.pack_into(">I", record0, 36, 8)
    struct.pack_into(">I", record0, 108, 0xFFFFFFFF)
    struct.pack_into(">II", record0, 192, fdst_at, 2)
    struct.pack_into(">IIIII", record0, 244, 0xFFFFFFFF, frag_at, skel_at, 0xFFFFFFFF, 0xFFFFFFFF)
    struct.pack_into(">II", record0, 84, 0, 0)
    return palmdb([bytes(record0)] + rest)


def mobi_seeds():
    text = b"<html><body><h1>One</h1><p>Tea and toast.</p><mbp:pagebreak/><p>Two</p></body></html>"
    exth = [(100, b"Ann"), (503, b"Tea Book"), (524, b"en"), (201, struct.pack(">I", 0))]
    write("mobi", "plain.mobi", palmdb([mobi_record0(len(text), 1, 1, exth), text, PNG]))
    # PalmDOC compression: literals, a space pair and a back reference.
    packed = b"<p>tea" + bytes([0x80 | ord("t")]) + b"ea" + struct.pack(">H", 0x8000 | (4 << 3) | 0) + b"</p>"
    write("mobi", "palmdoc.mobi", palmdb([mobi_record0(17, 1, 2, exth[:2]), packed]))
    write("mobi", "kf8.azw3", kf8_book(["<h1>One</h1><p>Tea.</p>", "<p>Two.</p>"]))
    # One skeleton whose fragments all insert the same text at its start.
    write("mobi", "kf8-front-fragments.azw3", kf8_book(["<p>" + "x" * 200 + "</p>"], repeat=64))
    # A header of more named values than are read, authors all but the last.
    many = [(100, b"A")] * 5000 + [(503, b"Past the bound")]
    write("mobi", "many-exth.mobi", palmdb([mobi_record0(len(text), 1, 1, many), text]))


FB2 = """<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><genre>prose</genre><author><first-name>Ann</first-name><last-name>Lee</last-name></author>
<book-title>Tea</book-title><annotation><p>About tea.</p></annotation><lang>en</lang>
<coverpage><image l:href="#cover.png"/></coverpage><sequence name="Drinks" number="2"/></title-info>
<publish-info><publisher>Quay</publisher><year>2024</year><isbn>978-0-00-000000-0</isbn></publish-info></description>
<body><title><p>Tea</p></title><epigraph><p>Hot.</p><text-author>Ann</text-author></epigraph>
<section id="s1"><title><p>One</p></title><p>Tea &amp; <emphasis>toast</emphasis> <a l:href="#n1" type="note">1</a></p>
<subtitle>Cups</subtitle><poem><stanza><v>Line</v></stanza></poem><image l:href="#cover.png"/>
<table><tr><th>a</th><td>b</td></tr></table><empty-line/><cite><p>Said.</p></cite>
<section><title><p>One and a half</p></title><p><strong>Strong</strong> <code>x</code> <sup>2</sup></p></section></section>
<section id="s2"><p>Two</p></section></body>
<body name="notes"><section id="n1"><title><p>1</p></title><p>A note.</p></section></body>
<binary id="cover.png" content-type="image/png">""" + base64.b64encode(PNG).decode() + """</binary>
</FictionBook>
"""


def fb2_seeds():
    write("fb2", "book.fb2", FB2)
    write("fb2", "cp1251.fb2",
          ('<?xml version="1.0" encoding="windows-1251"?><FictionBook><description><title-info>'
           '<book-title>\u0427\u0430\u0439</book-title></title-info></description>'
           '<body><section><p>\u0427\u0430\u0439</p></section></body></FictionBook>').encode("cp1251"))
    # Declarations are passed over unexpanded, and a "]>" inside a value does not end them.
    write("fb2", "doctype.fb2",
          '<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE FictionBook [<!ENTITY w "<i>a</i>">'
          '<!ENTITY q "]><body>"><!-- ]> -->]><FictionBook><description><title-info>'
          '<book-title>&w;</book-title></title-info></description><body><section><p>&w;&q;</p>'
          '</section></body><binary id="b" content-type="image/png">QUJD REVG</binary></FictionBook>')
    # An untitled section's first paragraph, and a heading, far longer than a chunk's label.
    write("fb2", "long_labels.fb2",
          '<FictionBook><description><title-info><book-title>L</book-title></title-info></description>'
          '<body><section><p>' + "Caf\u00e9 " * 400 + '</p><p>' + "x" * 13000 + '</p>'
          '<section><title><p>' + "T\u00ea " * 400 + '</p></title><p>' + "y " * 7000 + '</p>'
          '</section></section></body></FictionBook>')


SMIL_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>'
             '<smil xmlns="http://www.w3.org/ns/SMIL" xmlns:epub="http://www.idpf.org/2007/ops" '
             'version="3.0"><head/>')


def media_overlay_seeds():
    write("media_overlay", "chapter.smil",
          SMIL_HEAD + '<body epub:textref="../ch1.xhtml">'
          '<par id="a"><text src="../ch1.xhtml#h1"/>'
          '<audio src="../audio/one.mp3" clipBegin="0:00:00.000" clipEnd="0:00:01.250"/></par>'
          '<par><text src="../ch1.xhtml#p1"/><audio src="../audio/one.mp3" clipBegin="00:01.25"/></par>'
          '<seq epub:type="table" epub:textref="../ch1.xhtml#t1"><seq epub:type="table-row">'
          '<par epub:type="table-cell"><text src="../ch1.xhtml#c1"/>'
          '<audio src="../audio/two.mp3" clipBegin="1.5s" clipEnd="2500ms"/></par></seq></seq>'
          '<par epub:type="pagebreak"><text src="../ch1.xhtml#pg2"/>'
          '<audio src="../audio/two.mp3" clipBegin="0.05min" clipEnd="0.001h"/></par>'
          '</body></smil>')
    write("media_overlay", "package.opf",
          '<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata>'
          '<meta property="media:duration">0:00:42.5</meta>'
          '<meta property="media:duration" refines="#mo1">00:42.5</meta>'
          '<meta property="media:active-class">-epub-media-overlay-active</meta>'
          '<meta property="media:playback-active-class">-epub-media-overlay-playing</meta>'
          '</metadata></package>')
    write("media_overlay", "clock.txt", "124:59:59.999")
    # A sequence's epub:type tokens over every phrase it holds: once copied
    # into each phrase, tokens times phrases.
    pars = "".join('<par><text src="../ch1.xhtml#w%d"/><audio src="../audio/one.mp3" '
                   'clipBegin="%d" clipEnd="%d"/></par>' % (i, i, i + 1) for i in range(900))
    write("media_overlay", "typed_body.smil",
          SMIL_HEAD + '<body epub:type="' + " ".join(["aside"] * 900) + '">'
          '<seq epub:type="footnote note"><par epub:type="pagebreak"><par>'
          '<text src="../ch1.xhtml#in"/><audio src="../audio/one.mp3"/></par></par></seq>'
          + pars + '</body></smil>')
    # A book whose spine items all name one SMIL document.
    items = "".join('<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml" '
                    'media-overlay="m"/>' % (i, i) for i in range(40))
    spine = "".join('<itemref idref="c%d"/>' % i for i in range(40))
    write("media_overlay", "shared_smil.epub", zip_bytes([
        ("mimetype", "application/epub+zip"),
        ("META-INF/container.xml",
         '<?xml version="1.0"?><container version="1.0" '
         'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
         '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
         '</rootfiles></container>'),
        ("OEBPS/content.opf",
         '<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>'
         + items + '<item id="m" href="m.smil" media-type="application/smil+xml"/></manifest>'
         '<spine>' + spine + '</spine></package>'),
        ("OEBPS/m.smil", SMIL_HEAD + '<body epub:type="chapter">' + pars.replace("../", "")
         + '</body></smil>'),
    ]))


def theme_seeds():
    css = "body { background: url(\"assets/paper.png\"); font-family: Body }\np.a { line-height: 1.6; color: #333 }\n"
    dark = "@media (prefers-color-scheme: dark) { body { color: #eee } }\n"
    manifest = ('{"formatVersion":1,"id":"0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80","name":"Paper","author":"Ann",'
                '"styles":{"common":"styles/theme.css","dark":"styles/dark.css"},'
                '"fontAliases":[{"source":{"path":"assets/f.ttf","kind":"package"},"family":"Body"}],'
                '"resources":[{"path":"assets/paper.png","mediaType":"image/png","sha256":"%s"},'
                '{"path":"assets/f.ttf","mediaType":"font/ttf","sha256":"%s"}],'
                '"presentation":{"overrides":{"typography.line_spacing":150}}}'
                % (hashlib.sha256(PNG).hexdigest(), hashlib.sha256(FONT).hexdigest()))
    write("theme_archive", "package.zip",
          zip_bytes([("theme.json", manifest), ("styles/theme.css", css), ("styles/dark.css", dark),
                     ("assets/paper.png", PNG), ("assets/f.ttf", FONT)]))
    write("theme_archive", "stored.zip",
          zip_bytes([("theme.json", manifest), ("styles/theme.css", css)], zipfile.ZIP_STORED))
    write("theme_archive", "stylesheet.css",
          css + "@font-face { font-family: X; src: url(assets/b.woff2) }\n"
          "h1::before { content: \"\\201C\" } /* c */ @import url(x.css);\n")


def sfnt(tables):
    tables = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tables), 16 * len(tables), 0, 0)
    offset = 12 + 16 * len(tables)
    directory = b""
    data = b""
    for tag, table in tables:
        directory += tag + struct.pack(">III", 0, offset + len(data), len(table))
        data += table + b"\0" * (-len(table) % 4)
    return out + directory + data


def name_table(names):
    strings = b""
    records = b""
    for platform, encoding, language, name_id, text in names:
        raw = text.encode("utf-16-be") if platform == 3 else text.encode("latin-1")
        records += struct.pack(">HHHHHH", platform, encoding, language, name_id, len(raw), len(strings))
        strings += raw
    return struct.pack(">HHH", 0, len(names), 6 + 12 * len(names)) + records + strings


def os2_table(weight):
    table = bytearray(78)
    struct.pack_into(">HhH", table, 0, 1, 500, weight)
    return bytes(table)


FONT = sfnt([(b"name", name_table([(3, 1, 0x409, 1, "Tea Serif"), (3, 1, 0x409, 2, "Bold"),
                                    (3, 1, 0x804, 1, "\u8336"), (1, 0, 0, 1, "Tea Mac"),
                                    (3, 1, 0x409, 16, "Tea"), (3, 1, 0x409, 6, "TeaSerif-Bold")])),
             (b"OS/2", os2_table(700))])


def font_seeds():
    write("font_names", "font.ttf", FONT)
    # A variable font: a weight axis in 'fvar' besides the names.
    fvar = struct.pack(">HHHHHHHH", 1, 0, 16, 2, 1, 20, 0, 0)
    axis = b"wght" + struct.pack(">iiiHH", 100 << 16, 400 << 16, 900 << 16, 0, 256)
    write("font_names", "variable.ttf", sfnt([(b"name", name_table([(3, 1, 0x409, 1, "Var")])),
                                              (b"OS/2", os2_table(400)), (b"fvar", fvar + axis)]))
    write("font_names", "image.png", PNG)
    write("font_names", "image.gif", GIF)


def thought_seeds():
    write("thought_text", "chapter.xhtml",
          "<html xmlns='http://www.w3.org/1999/xhtml'><head><title>T</title></head><body>"
          "<p>Tea &amp; <em>toast</em>,\n  at   noon.</p><p>\U0001F30A wave</p>"
          "<p>a<span hidden=''>secret</span> world</p><div>a</div><section><h1>b</h1></section></body></html>")
    write("thought_text", "note.html",
          "<p>Some <strong>bold</strong>, <em>em</em>, <code>c</code> and <a href=\"https://x.test/\">a link</a>"
          " * _ # [x]</p><ul><li>one</li></ul><blockquote>q</blockquote>")
    write("thought_text", "href.txt", "../Text/ch%201.xhtml#p2")


def clippings_seeds():
    sep = "==========\r\n"
    write("kindle_clippings", "english.txt",
          "\ufeffTea Book (Ann Lee)\r\n- Your Highlight on page 5 | Location 80-81 | Added on Monday, 1 January 2024 10:00:00\r\n\r\n"
          "Tea and toast.\r\n" + sep +
          "Tea Book (Ann Lee)\r\n- Your Note on page 5 | Location 81 | Added on Monday, 1 January 2024 10:01:00\r\n\r\n"
          "A note.\r\n" + sep +
          "Other (B)\r\n- Your Bookmark on Location 12 | Added on Tuesday\r\n\r\n\r\n" + sep)
    write("kindle_clippings", "chinese.txt",
          "\u300a\u4e66\u300b (Ann)\n- \u60a8\u5728\u7b2c 5 \u9875\uff08\u4f4d\u7f6e #80-81\uff09\u7684\u6807\u6ce8 | "
          "\u6dfb\u52a0\u4e8e 2024\u5e741\u67081\u65e5\u661f\u671f\u4e00 \u4e0a\u534810:00:00\n\n\u8336\n==========\n")


def sync_seeds():
    record = ('{"scope":"notes","entity_type":"note","entity_uuid":"n1","book_uuid":null,"updated_at":5,'
              '"deleted_at":null,"payload":{"uuid":"n1","title":"T","content":"c","note_type":"note",'
              '"related_book_uuid":null,"created_at":1,"updated_at":2,"deleted_at":null,"device_id":"d"}}')
    write("sync_log", "transaction.json",
          '{"format":"brindlequay.transaction.v3","schema_version":3,"transaction_id":"00000000-0000-4000-8000-000000000000",'
          '"commit_id":"c1","writer_id":"w1","writer_epoch":"e1","sequence":9,"created_at":-1,"records":[' + record + ']}')
    write("sync_log", "checkpoint.json",
          '{"format":"brindlequay.checkpoint.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e1",'
          '"scope":"ask_book","through_sequence":0,"created_at":1700000000,"records":[]}')
    write("sync_log", "writer_head.json",
          '{"format":"brindlequay.writer_head.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e1",'
          '"generation":0,"parent_generation_sha256s":[],"updated_at":1700000000,"last_commit_id":null,'
          '"next_sequence":1,"content_sha256":"","scopes":{}}')
    write("sync_log", "records.json", "[" + record + "]")
    write("sync_log", "note.json",
          '{"uuid":"n1","title":"Caf\u00e9","content":"a\\"q\\"\\n","note_type":"note","related_book_uuid":"b1",'
          '"created_at":-9223372036854775808,"updated_at":9223372036854775807,"deleted_at":0,"device_id":"d1"}')
    write("sync_log", "setting.json",
          '{"key":"reader.theme.v1","value":"{\\"font\\":\\"serif\\"}","updated_at":1700000000,"deleted_at":null}')
    write("sync_log", "callback.txt", "code=a%2Fb&state=x+y&flag")


def sync_journal_seeds():
    head = ('{"format":"brindlequay.writer_head.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e1",'
            '"generation":2,"parent_generation_sha256s":["' + "a" * 64 + '"],"updated_at":1700000000,'
            '"last_commit_id":"c1","next_sequence":3,"content_sha256":"' + "b" * 64 + '","scopes":{}}')
    reference = ('{"transaction_id":"t1","commit_id":"c1","path":"Brindlequay/v3/transactions/w1/1.json",'
                 '"sequence":1,"scopes":["notes"],"sha256":"' + "c" * 64 + '","size_bytes":10,'
                 '"created_at":5,"book_filter":"","entity_filter":"","book_projection":null}')
    transaction = ('{"format":"brindlequay.transaction.v3","schema_version":3,"transaction_id":"t1",'
                   '"commit_id":"c1","writer_id":"w1","writer_epoch":"e1","sequence":1,"created_at":5,'
                   '"records":[{"scope":"notes","entity_type":"note","entity_uuid":"n1","book_uuid":null,'
                   '"updated_at":5,"deleted_at":null,"payload":{"title":"Caf\u00e9"}}]}')
    write("sync_journal", "frozen_commit.json",
          '{"commit_id":"c1","writer_id":"w1","writer_epoch":"e1","source_records":[],'
          '"transactions":[{"transaction":' + transaction + ',"reference":' + reference + '}],'
          '"head":' + head + ',"previous_head_metadata":{"path":"Brindlequay/v3/heads/w1.json",'
          '"etag":"\\"e7\\"","size_bytes":42,"updated_at":null},"stored_transaction_count":1,'
          '"inflight_transaction_index":null,"phase":"head_publishing","created_at":-1,'
          '"updated_at":9223372036854775807}')
    write("sync_journal", "content_candidate.json",
          '["Brindlequay/v3/objects/books/' + "d" * 64 + '",100,null,12,1700000000]')


def sync_documents_seeds():
    zeros = "0" * 4096
    head = ('{"format":"brindlequay.writer_head.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e1",'
            '"generation":1,"parent_generation_sha256s":["' + "c" * 64 + '"],"updated_at":1700000000,'
            '"last_commit_id":"c1","next_sequence":3,"content_sha256":"%s","scopes":{"notes":{"checkpoint":'
            '{"path":"Brindlequay/v3/checkpoints/notes/w1/' + "a" * 64 + '.json","sha256":"' + "a" * 64 +
            '","size_bytes":10,"through_sequence":1,"created_at":5,"book_filter":"' + zeros +
            '","entity_filter":"' + zeros + '","book_projection":null},"tail":[{"transaction_id":"t2",'
            '"commit_id":"c1","path":"Brindlequay/v3/transactions/w1/00000000000000000002-t2.json",'
            '"sequence":2,"scopes":["notes"],"sha256":"' + "b" * 64 + '","size_bytes":100,"created_at":7,'
            '"book_filter":"' + zeros + '","entity_filter":"' + zeros + '","book_projection":null}],'
            '"watermark":2}}}')
    digest = hashlib.sha256((head % "").encode()).hexdigest()
    head = head % digest
    write("sync_log_documents", "writer_head.json", head)
    write("sync_log_documents", "head_anchor.json",
          '{"format":"brindlequay.head_anchor.v3","schema_version":3,"writer_id":"w1","writer_epoch":"e1",'
          '"created_at":0,"kind":"committed","head":' + head + '}')
    record = ('{"scope":"structured","entity_type":"highlight","entity_uuid":"h1","book_uuid":"b1",'
              '"updated_at":5,"deleted_at":null,"payload":{"color":"y\u00e9"}}')
    write("sync_log_documents", "bucket.json",
          '{"format":"brindlequay.book_projection_bucket.v3","schema_version":3,"writer_id":"w1",'
          '"writer_epoch":"e1","source_kind":"checkpoint","source_sha256":"' + "a" * 64 + '",'
          '"bucket_count":64,"bucket_index":%d,"created_at":5,"routed_books":["b1"],"records":[%s]}'
          % (hashlib.sha256(b"b1").digest()[0] & 63, record))
    known = ('{"head":' + head + ',"metadata":{"path":"Brindlequay/v3/heads/w1.json","etag":"e",'
             '"size_bytes":%d,"updated_at":null},"generation_metadata":null}' % len(head))
    payload = ('{"loaded":true,"records":[{"scope":"notes","entity_type":"note","entity_uuid":"n1",'
               '"book_uuid":null,"updated_at":0,"deleted_at":null,"payload":{"t":"\u00e9"}}],'
               '"known_transaction_ids":["t2"],"known_checkpoint_hashes":["' + "a" * 64 + '"],'
               '"own_head":' + known + ',"known_heads":{"w1":' + known + '},"remote_head_count":1,'
               '"overview":null}')
    write("sync_log_documents", "snapshot_payload.json", payload)
    quoted = payload.replace("\\", "\\\\").replace('"', '\\"')
    write("sync_log_documents", "snapshot.json",
          '{"format":"brindlequay.remote_snapshot.v3","schema_version":3,"payload_json":"' + quoted +
          '","payload_sha256":"' + hashlib.sha256(payload.encode()).hexdigest() + '"}')


def webdav_seeds():
    def response(href, props):
        return ("<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
                "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>")
    collection = "<D:resourcetype><D:collection/></D:resourcetype>"
    write("webdav", "depth1.xml",
          '<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">' +
          response("/dav/", collection) +
          response("/dav/Brindlequay/v3/heads/", collection + '<D:getetag>"d1"</D:getetag>') +
          response("/dav/Brindlequay/v3/heads/w%201.json",
                   '<D:getetag>W/"abc"</D:getetag><D:getcontentlength>120</D:getcontentlength>'
                   "<D:getlastmodified>Tue, 15 Nov 1994 08:12:31 GMT</D:getlastmodified>") +
          "</D:multistatus>")
    write("webdav", "unprefixed.xml",
          '<multistatus xmlns="DAV:"><response><href>https://h:8443/r/Brindlequay/caf%C3%A9?q#f'
          "</href><propstat><prop><getcontentlength>-7</getcontentlength><resourcetype>"
          "<collection></collection></resourcetype></prop></propstat></response>"
          "<response><href>/Brindlequay/&#x41;&#66;&amp;</href></response></multistatus>")
    write("webdav", "server_url.txt", "  https://Dav.Example.org:8443/remote/Brindlequay/  ")
    write("webdav", "http_url.txt", "http://[fd12::1]/a/./b/../c%2Fd")
    write("webdav", "root_path.txt", "/ dav //./files/ me/Brindlequay")


def s3_seeds():
    write("s3", "error.xml",
          '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch</Code>'
          "<Message>The request signature we calculated does not match</Message>"
          "<RequestId>4442587FB7D0A2F9</RequestId></Error>")
    write("s3", "listing.xml",
          '<?xml version="1.0" encoding="UTF-8"?>\n'
          '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>books</Name>'
          "<Prefix>p/Brindlequay/v3/heads/</Prefix><KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys>"
          "<Delimiter>/</Delimiter><IsTruncated>true</IsTruncated>"
          "<Contents><Key>p/Brindlequay/v3/heads/w1.json</Key>"
          "<LastModified>2026-01-02T03:04:05.000Z</LastModified>"
          "<ETag>&quot;9dd4e461268c8034f5c8564e155c67a6&quot;</ETag><Size>120</Size>"
          "<StorageClass>STANDARD</StorageClass></Contents>"
          "<Contents><Key>p/Brindlequay/v3/heads/</Key><Size>0</Size><ETag>e</ETag></Contents>"
          "<CommonPrefixes><Prefix>p/Brindlequay/v3/heads/sub/</Prefix></CommonPrefixes>"
          "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>"
          "</ListBucketResult>")


ATOM_FEED = """<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:dc="http://purl.org/dc/terms/"
      xmlns:os="http://a9.com/-/spec/opensearch/1.1/" xmlns:opds="http://opds-spec.org/2010/catalog"
      xml:base="/opds/">
  <id>urn:seed</id><title type="html">&lt;b&gt;Seed&lt;/b&gt; feed</title>
  <author><name>Keeper</name></author>
  <os:totalResults>2</os:totalResults>
  <link rel="next" href="page2.xml" type="application/atom+xml;profile=opds-catalog"/>
  <link rel="search" href="search{?searchTerms}" type="application/atom+xml"/>
  <link rel="http://opds-spec.org/facet" href="?sort=new" title="New" opds:facetGroup="Sort"/>
  <entry xml:base="https://cdn.example/b/">
    <id>urn:b:1</id><title>Book &amp; &#x42;</title><updated>2020-01-01</updated>
    <dc:publisher>P</dc:publisher><dc:language>en</dc:language>
    <content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>One</p><p>Two</p></div></content>
    <link rel="http://opds-spec.org/acquisition" href="b.epub" type="application/epub+zip"/>
    <link rel="http://opds-spec.org/acquisition/buy" href="buy"><opds:indirectAcquisition type="application/epub+zip"/></link>
    <link rel="http://opds-spec.org/image/thumbnail" href="t.png" type="image/png"/>
  </entry>
  <entry><title><![CDATA[Second]]></title><summary>s</summary></entry>
</feed>
"""


def opds_seeds():
    write("opds_xml", "feed.xml", ATOM_FEED)
    write("opds_xml", "opensearch.xml",
          '<OpenSearchDescription xmlns="http://a9.com/-/spec/opensearch/1.1/">'
          "<ShortName>Seed</ShortName>"
          '<Url type="application/atom+xml" template="/s?q={searchTerms}&amp;p={startPage?}"/>'
          '<Url type="application/atom+xml" method="post" template="/post"/>'
          "</OpenSearchDescription>")
    write("opds_xml", "doctype.xml", '<!DOCTYPE x [<!ENTITY a "b">]><x>&a;</x>')
    write("opds_page", "feed.xml", ATOM_FEED)
    write("opds_page", "entry.xml",
          '<entry xmlns="http://www.w3.org/2005/Atom"><title>Alone</title>'
          '<link rel="self" href="e.xml"/><link href="mailto:a@b.example"/></entry>')
    write("opds_page", "feed.json", """{
  "metadata": {"title": {"fr": "Accueil", "und": "Home"}, "numberOfItems": 2, "identifier": "urn:h"},
  "links": [{"rel": "search", "href": "/s{?query}", "templated": true},
            {"rel": ["next"], "href": "?page=2", "type": "application/opds+json"}],
  "navigation": [{"href": "/new", "title": "New"}],
  "publications": [{"metadata": {"title": "B", "author": ["A", {"name": {"en": "C"}}],
                                 "description": "<p>d &amp; e</p>", "modified": " 2020 "},
                    "links": [{"rel": "http://opds-spec.org/acquisition", "href": "/b.epub",
                               "type": "application/epub+zip",
                               "properties": {"indirectAcquisition": [{"type": "x"}]}}],
                    "images": [{"href": "/c.jpg"}]}],
  "groups": [{"metadata": {"title": "G", "numberOfItems": 1},
              "publications": [{"metadata": {"title": "P"}}]}],
  "facets": [{"metadata": {"title": "Sort"}, "links": [{"href": "?sort=a", "title": "A"}]}]
}
""")
    write("opds_page", "publication.json",
          '{"metadata":{"title":"Lone","language":["en",1]},"links":[{"href":"/p.pdf","rel":"self"}]}')


def model_stream_seeds():
    """Answers recorded from the loopback model server of the AI tests: each
    family's stream and whole body, with text, reasoning, tool calls and the
    stream faults. A seed is the mode byte of the fuzz target (family, then
    4 for a whole body), a piece-size byte and the body as served."""
    import json
    import subprocess
    import urllib.request

    script = os.path.join(ROOT, "..", "..", "testing", "ai", "model_server.mjs")
    server = subprocess.Popen(["node", script, "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        base = "http://127.0.0.1:%d" % port

        def call(method, path, body, headers=None):
            request = urllib.request.Request(base + path, method=method,
                                             data=json.dumps(body).encode("utf-8"),
                                             headers={"content-type": "application/json",
                                                      **(headers or {})})
            try:
                with urllib.request.urlopen(request) as reply:
                    return reply.read()
            except urllib.error.HTTPError as error:
                return error.read()
            except (urllib.error.URLError, ConnectionError, http.client.HTTPException):
                return b""

        families = [
            ("chat", 0, "/v1/chat/completions", "/v1/chat/completions", {}),
            ("responses", 1, "/v1/responses", "/v1/responses", {}),
            ("anthropic", 2, "/v1/messages", "/v1/messages",
             {"x-api-key": "k", "anthropic-version": "2023-06-01"}),
            ("google", 3, "/v1beta/models/m:streamGenerateContent?alt=sse",
             "/v1beta/models/m:generateContent", {"x-goog-api-key": "k"}),
        ]
        replies = [
            ("text", {"deltas": ["Call me ", "Ishmael.", " \u00e9\u4e2d"]}, {}),
            ("reasoning", {"deltas": ["a", "b"], "reasoning": "think first"}, {}),
            ("tools", {"tool_calls": [
                {"id": "c1", "name": "library.search", "arguments": {"q": "whale"}},
                {"id": "c2", "name": "tags__list", "arguments_text": "{\"a\":[1,"}]}, {}),
            ("nul", {"deltas": ["a\u0000b", "c"]}, {}),
            ("no_end", {"deltas": ["a", "b", "c"]}, {"no_end_marker": True}),
            ("malformed", {"deltas": ["a", "b", "c"]}, {"malformed_chunk": 2}),
            ("stream_error", {"deltas": ["a", "b", "c"]}, {"stream_error_after": 2}),
        ]
        for family, mode, stream_path, whole_path, headers in families:
            for name, reply, fault in replies:
                call("PUT", "/__control/script", {"rules": [{"reply": reply, "fault": fault}]})
                message = {"role": "user", "content": "hello"}
                body = ({"contents": [{"role": "user", "parts": [{"text": "hello"}]}]}
                        if family == "google" else
                        {"model": "m", "input": [message]} if family == "responses" else
                        {"model": "m", "messages": [message], "max_tokens": 16})
                streamed = call("POST", stream_path, {**body, "stream": True}, headers)
                write("model_stream", "%s_%s_stream.txt" % (family, name),
                      bytes([mode, 7]) + streamed)
                if not fault:
                    whole = call("POST", whole_path, body, headers)
                    write("model_stream", "%s_%s_whole.json" % (family, name),
                          bytes([mode + 4, 0]) + whole)
    finally:
        server.terminate()
        server.wait()


def pdf_file(objects, root=1, info=None, xref_offsets=True, trailer_extra=""):
    """A PDF of `objects` (bodies of objects 1..n) with its cross-reference
    table; `xref_offsets` False writes offsets that point nowhere."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        if isinstance(body, str):
            body = body.encode("latin-1")
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % (offset if xref_offsets else offset * 7 + 3)
    extra = (" /Info %d 0 R" % info if info else "") + trailer_extra
    out += ("trailer\n<< /Size %d /Root %d 0 R%s >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, root, extra, xref)).encode("latin-1")
    return bytes(out)


def pdf_stream(data, extra=""):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return b"<< /Length %d%s >>\nstream\n" % (len(data), extra.encode()) + data + b"\nendstream"


PDF_FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def pdf_text(text, x=40, y=700):
    return pdf_stream("BT /F1 18 Tf %d %d Td (%s) Tj ET" % (x, y, text))


def pdf_book(pages, outline=None, info="<< /Title (Tea) /Author (Ann) /Subject (Cups) >>",
             extra=()):
    """Objects 1 catalog, 2 pages, 3 font, 4 info, 5 the outline if any, then
    `extra`,
    then a page and its content per entry of `pages` (media box, text).
    `outline` is the body of the outline root, its items given by `extra`."""
    objects = ["", "", PDF_FONT, info] + ([outline] if outline else []) + list(extra)
    kids = []
    for box, text in pages:
        kids.append(len(objects) + 1)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox %s /Contents %d 0 R "
                       "/Resources << /Font << /F1 3 0 R >> >> >>" % (box, len(objects) + 2))
        objects.append(pdf_text(text))
    objects[0] = "<< /Type /Catalog /Pages 2 0 R%s >>" % (" /Outlines 5 0 R" if outline else "")
    objects[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (
        " ".join("%d 0 R" % k for k in kids), len(kids))
    return objects


XMP = """<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Tea &amp; Toast &#x263A; &lt;b&gt;</rdf:li></rdf:Alt></dc:title>
<dc:creator><rdf:Seq><rdf:li>Ann &#65;</rdf:li></rdf:Seq></dc:creator>
<dc:description><rdf:Alt><rdf:li>&lol;&unknown;&#0;&#xFFFFFFFF;</rdf:li></rdf:Alt></dc:description>
<dc:publisher><rdf:Bag><rdf:li>Quay</rdf:li></rdf:Bag></dc:publisher>
</rdf:Description></rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>"""

XMP_ENTITIES = """<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;"><!ENTITY ext SYSTEM "file:///etc/passwd">]>
<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:title>&lol3;&ext;</dc:title><dc:creator><dc:creator><dc:creator>deep</dc:creator></dc:creator></dc:creator>
</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="r"?>"""


def pdf_glyph_program_seeds():
    # Type 3 fonts, whose glyphs are content streams: a square, and a glyph
    # that shows its own font again.
    def type3(glyph, resources=""):
        return ("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                "/CharProcs << /a %d 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
                "/FirstChar 97 /LastChar 97 /Widths [1000] %s >>" % (glyph, resources))

    def stream(data):
        return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)

    def page(contents, font):
        return ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents %d 0 R "
                "/Resources << /Font << %s >> >> >>" % (contents, font))
    write("pdf", "glyph_programs.pdf", pdf_file([
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        page(5, "/G 7 0 R"), page(6, "/T 8 0 R"), stream("BT /G 48 Tf 20 100 Td (aaaa) Tj ET"),
        stream("BT /T 12 Tf 20 100 Td (aaaa) Tj ET"), type3(9), type3(10, "/Resources << /Font << /T 8 0 R >> >>"),
        stream("1000 0 0 0 1000 1000 d1 0 0 m 900 0 l 900 900 l 0 900 l f"),
        stream("1000 0 0 0 1000 1000 d1 BT /T 1000 Tf 0 0 Td (aaaaaaaaaa) Tj ET")]))

    # The helper's reply of a drawn page: its size and its pixels.
    def field(key, value):
        return bytes([len(key)]) + key + struct.pack("<I", len(value)) + value
    write("pdf", "helper_page_reply.bin", field(b"width", b"2") + field(b"height", b"1") +
          field(b"bgra", b"\xff" * 8) + field(b"end", b""))


def pdf_decoded_image_seeds():
    """Images the scan finds only in decoded bytes: an inline image in
    compressed content, in a form behind ASCII85 and Flate, one behind a PNG
    predictor, and a JPEG whose frame header is larger than its dictionary."""
    def flate(data, extra=""):
        return pdf_stream(zlib.compress(data.encode("latin-1")), " /Filter /FlateDecode" + extra)
    def a85(data):
        return base64.a85encode(data, adobe=True)[2:]
    inline = "q 10 0 0 10 0 0 cm BI /W 9000 /H 9000 /CS /G /BPC 8 ID xyz EI Q"
    rows = b""
    for i in range(0, len(inline), 8):
        row = inline[i:i + 8].ljust(8).encode()
        rows += b"\x01" + bytes((row[j] - (row[j - 1] if j else 0)) & 0xFF for j in range(8))
    jpeg = (b"\xff\xd8\xff\xc2\x00\x0b\x08\x75\x30\x75\x30\x01\x01\x11\x00"
            b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\xff\xd9")
    page = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents [4 0 R 5 0 R] "
            "/Resources << /XObject << /Fm 6 0 R /Im 7 0 R >> >> >>")
    write("pdf", "decoded_stream_images.pdf", pdf_file([
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
        flate(inline + " /Fm Do /Im Do"),
        pdf_stream(zlib.compress(rows), " /Filter /Fl /DecodeParms << /Predictor 12 /Columns 8 >>"),
        pdf_stream(a85(zlib.compress(inline.encode())),
                   " /Type /XObject /Subtype /Form /BBox [0 0 9 9] /Filter [/A85 /Fl]"),
        pdf_stream(jpeg, " /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace "
                         "/DeviceGray /BitsPerComponent 8 /Filter /DCTDecode")]))


def pdf_seeds():
    letter = "[0 0 612 792]"
    # A plain book: information dictionary, an XMP packet, an outline of
    # two entries (one with a child) and two pages.
    outline_items = [
        "<< /Title (One) /Parent 5 0 R /Next 7 0 R /First 8 0 R /Last 8 0 R /Count 1 "
        "/Dest [10 0 R /Fit] >>",
        "<< /Title (Two) /Parent 5 0 R /Prev 6 0 R /Dest [12 0 R /XYZ 0 792 0] >>",
        "<< /Title <FEFF00540065D83DDE00> /Parent 6 0 R /A << /S /GoTo /D [12 0 R /Fit] >> >>",
    ]
    objects = pdf_book([(letter, "Tea and toast"), (letter, "Second page")],
                       outline="<< /Type /Outlines /First 6 0 R /Last 7 0 R /Count 2 >>",
                       extra=outline_items + [pdf_stream(XMP, " /Type /Metadata /Subtype /XML")])
    objects[0] = objects[0][:-3] + " /Metadata 9 0 R >>"
    write("pdf", "book.pdf", pdf_file(objects, info=4))
    # The same with a compressed XMP packet that declares entities.
    packed = zlib.compress(XMP_ENTITIES.encode())
    objects = pdf_book([(letter, "Entities")], extra=[
        "<< /Length %d /Type /Metadata /Subtype /XML /Filter /FlateDecode >>\nstream\n" % len(packed)
        + packed.decode("latin-1") + "\nendstream"])
    objects[0] = objects[0][:-3] + " /Metadata 5 0 R >>"
    write("pdf", "xmp_entities.pdf", pdf_file(objects, info=4))
    # Offsets that point nowhere: the file is read by reconstructing them.
    write("pdf", "broken_xref.pdf", pdf_file(pdf_book([(letter, "Broken")]), info=4,
                                             xref_offsets=False))
    # An outline whose entries loop: a next that goes back, a child that is
    # its own parent, and a count far past the entries.
    loop = ["<< /Title (A) /Parent 5 0 R /Next 7 0 R /First 6 0 R /Count 1000000 /Dest [0 /Fit] >>",
            "<< /Title (B) /Parent 5 0 R /Next 6 0 R /Prev 6 0 R /First 5 0 R /Dest [99 /Fit] >>"]
    write("pdf", "outline_loop.pdf", pdf_file(pdf_book(
        [(letter, "Loop")], outline="<< /First 6 0 R /Last 7 0 R /Count -5 >>", extra=loop),
        info=4))
    # Entries that share one title object (a long one would repeat in each).
    shared = ["(" + "Tide " * 400 + ")"] + [
        "<< /Title 6 0 R /Parent 5 0 R%s /Dest [0 /Fit] >>" % (" /Next %d 0 R" % (8 + n) if n < 19 else "")
        for n in range(20)]
    write("pdf", "outline_shared_title.pdf", pdf_file(pdf_book(
        [(letter, "Shared")], outline="<< /First 7 0 R /Last 26 0 R /Count 20 >>", extra=shared),
        info=4))
    # A page tree that holds itself, and one that names a kid many times.
    objects = pdf_book([(letter, "Tree")])
    objects[1] = "<< /Type /Pages /Kids [5 0 R 2 0 R 5 0 R] /Count 3 >>"
    write("pdf", "page_tree_loop.pdf", pdf_file(objects, info=4))
    objects = pdf_book([(letter, "Shared")], extra=[
        "<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count 1000 >>" % " ".join(["6 0 R"] * 1000)])
    objects[1] = "<< /Type /Pages /Kids [%s] /Count 1000000 >>" % " ".join(["5 0 R"] * 1000)
    write("pdf", "page_tree_shared.pdf", pdf_file(objects, info=4))
    # A page count claimed far past the one page there is.
    objects = pdf_book([(letter, "Million")])
    objects[1] = objects[1].replace("/Count 1", "/Count 1000000000")
    write("pdf", "million_pages.pdf", pdf_file(objects, info=4))
    # Page sizes: huge, zero, negative, inverted, not numbers, rotated.
    write("pdf", "page_sizes.pdf", pdf_file(pdf_book([
        ("[0 0 1e30 1e30]", "Huge"), ("[0 0 14400 3000000]", "Tall"), ("[0 0 0 0]", "Zero"),
        ("[0 0 -612 -792]", "Negative"), ("[612 792 0 0]", "Inverted"), ("[0 0 (a) /b]", "Names"),
        ("[0 0 612 792] /Rotate 90 /UserUnit 75000", "Unit"), ("[0 0 3 100000]", "Thin")]),
        info=4))
    # Deeply nested arrays and dictionaries in a page and the information
    # dictionary.
    depth = 2000
    objects = pdf_book([(letter, "Deep")],
                       info="<< /Title (Deep) /Deep " + "<< /A " * depth + "1" + " >>" * depth + " >>")
    objects[4] = objects[4].replace(" >> >>", " >> >> /Deep " + "[" * depth + "]" * depth, 1)
    write("pdf", "nested.pdf", pdf_file(objects, info=4))
    # Stream lengths past the file's end, for a page's content and the XMP.
    objects = pdf_book([(letter, "Length")], extra=[
        b"<< /Length 99999999999999 /Type /Metadata /Subtype /XML >>\nstream\n" + XMP.encode()
        + b"\nendstream"])
    objects[0] = objects[0][:-3] + " /Metadata 5 0 R >>"
    objects[6] = objects[6].replace(b"/Length ", b"/Length 4294967296", 1)
    write("pdf", "huge_length.pdf", pdf_file(objects, info=4))
    # Objects in an object stream, found through a cross-reference stream.
    inner = ["<< /Type /Pages /Kids [4 0 R] /Count 1 >>", PDF_FONT,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R "
             "/Resources << /Font << /F1 3 0 R >> >> >>"]
    head, body, at = [], b"", 0
    for n, obj in zip((2, 3, 4), inner):
        head.append("%d %d" % (n, at))
        body += obj.encode() + b" "
        at = len(body)
    first = " ".join(head).encode() + b" "
    packed = zlib.compress(first + body)
    out = bytearray(b"%PDF-1.5\n")
    offsets = {}
    offsets[1] = len(out)
    out += b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    offsets[5] = len(out)
    out += b"5 0 obj\n" + pdf_text("Packed", 20, 150) + b"\nendobj\n"
    offsets[6] = len(out)
    out += (b"6 0 obj\n<< /Type /ObjStm /N 3 /First %d /Length %d /Filter /FlateDecode >>\nstream\n"
            % (len(first), len(packed)) + packed + b"\nendstream\nendobj\n")
    offsets[7] = len(out)
    rows = [(0, 0, 255), (1, offsets[1], 0), (2, 6, 0), (2, 6, 1), (2, 6, 2), (1, offsets[5], 0),
            (1, offsets[6], 0), (1, offsets[7], 0)]
    table = b"".join(struct.pack(">BIH", *row) for row in rows)
    out += (b"7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n"
            % len(table) + table + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % offsets[7])
    write("pdf", "object_stream.pdf", bytes(out))
    # Made by ghostscript: an outline by pdfmark, and a copy with a user
    # password ("password", which the fuzz target also opens with).
    pdf_glyph_program_seeds()
    pdf_decoded_image_seeds()
    ps = ("%!PS\n/Helvetica findfont 20 scalefont setfont 72 700 moveto (Ghost tea) show\n"
          "[ /Title (Ghost) /Author (Gs) /DOCINFO pdfmark\n"
          "[ /Title (Start) /Page 1 /OUT pdfmark\nshowpage\n")
    for name, options in (("ghostscript.pdf", []),
                          ("encrypted.pdf", ["-sOwnerPassword=owner", "-sUserPassword=password"])):
        made = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                               "-dSubsetFonts=true", "-dEmbedAllFonts=false", *options,
                               "-sOutputFile=-", "-"], input=ps.encode(), capture_output=True,
                              check=True, env={**os.environ, "SOURCE_DATE_EPOCH": "1704067200"}).stdout
        write("pdf", name, made)

CONTAINER = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')
EPUB3_OPF = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" '
    'prefix="ibooks: http://vocabulary.itunes.apple.com/rdf/ibooks/vocabulary-extensions-1.0/">'
    '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">'
    '<dc:identifier id="uid">urn:uuid:0f9b4c0e-4a3b-4c58-9d2b-6f0a1e7d2c11</dc:identifier>'
    '<dc:title id="t1">Tea &amp; Cups</dc:title><meta refines="#t1" property="title-type">main</meta>'
    '<meta refines="#t1" property="alternate-script" xml:lang="ja">\u304a\u8336</meta>'
    '<dc:title id="t2">A Subtitle</dc:title><meta refines="#t2" property="title-type">subtitle</meta>'
    '<dc:creator id="c1">Ann Writer</dc:creator>'
    '<meta refines="#c1" property="role" scheme="marc:relators">aut</meta>'
    '<meta refines="#c1" property="file-as">Writer, Ann</meta>'
    '<dc:creator id="c2">Ed Itor</dc:creator><meta refines="#c2" property="role">edt</meta>'
    '<dc:publisher>Quay Press</dc:publisher><dc:language>en</dc:language>'
    '<dc:description>&lt;p&gt;A &lt;b&gt;book&lt;/b&gt; of tea.&lt;/p&gt;</dc:description>'
    '<meta property="belongs-to-collection" id="s1">Leaves</meta>'
    '<meta refines="#s1" property="collection-type">series</meta>'
    '<meta refines="#s1" property="group-position">2</meta>'
    '<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>'
    '<meta name="cover" content="cover-img"/></metadata>'
    '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
    '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>'
    '<item id="cover-img" href="images/cover.png" media-type="image/png" properties="cover-image"/>'
    '<item id="c1" href="text/ch%201.xhtml" media-type="application/xhtml+xml"/>'
    '<item id="c2" href="text/ch2.xhtml" media-type="application/xhtml+xml"/>'
    '<item id="odd" href="odd.bin" media-type="application/x-odd" fallback="odd2"/>'
    '<item id="odd2" href="odd2.bin" media-type="application/x-odd" fallback="odd"/>'
    '<item id="svg" href="pic.svg" media-type="image/svg+xml"/></manifest>'
    '<spine toc="ncx" page-progression-direction="rtl"><itemref idref="c1"/><itemref idref="odd"/>'
    '<itemref idref="c2" linear="no"/><itemref idref="c1"/><itemref idref="svg"/><itemref idref="gone"/></spine>'
    '<collection role="index"><link href="text/ch2.xhtml"/></collection>'
    '<guide><reference type="cover" href="text/ch%201.xhtml"/></guide></package>')
EPUB2_OPF = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="BookId">'
    '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">'
    '<dc:title>Old Tea</dc:title><dc:creator opf:role="aut" opf:file-as="Pot, T.">T. Pot</dc:creator>'
    '<dc:creator opf:role="ill">I. Lustrator</dc:creator>'
    '<dc:identifier id="BookId" opf:scheme="UUID">urn:uuid:12345678-1234-1234-1234-123456789abc</dc:identifier>'
    '<meta name="calibre:series" content="Leaves"/><meta name="calibre:series_index" content="3"/>'
    '<meta name="cover" content="cov"/></metadata>'
    '<manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>'
    '<item id="cov" href="cover.jpg" media-type="image/jpeg"/>'
    '<item id="a" href="a.html" media-type="application/xhtml+xml"/></manifest>'
    '<spine toc="ncx"><itemref idref="a"/></spine></package>')
NAV = (
    '<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html>'
    '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">'
    '<head><title>Contents</title></head><body>'
    '<nav epub:type="toc" id="toc"><h1>Contents</h1><ol>'
    '<li><a href="text/ch%201.xhtml">One &amp; <em>only</em></a>'
    '<ol><li><a href="text/ch%201.xhtml#s1">Part <span>a</span></a></li>'
    '<li><span>Heading only</span><ol><li><a href="text/ch2.xhtml">Two</a></li></ol></li></ol></li>'
    '<li><a href="../outside.xhtml">Out</a></li></ol></nav>'
    '<nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="text/ch2.xhtml">Start</a></li></ol></nav>'
    '<nav epub:type="page-list"><ol><li><a href="text/ch2.xhtml#p3">3</a></li></ol></nav></body></html>')
NCX = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head>'
    '<meta name="dtb:uid" content="x"/></head><docTitle><text>Tea</text></docTitle><navMap>'
    '<navPoint id="n1" playOrder="1"><navLabel><text>Chapter &#x31;</text></navLabel>'
    '<content src="text/ch%201.xhtml"/>'
    '<navPoint id="n2" playOrder="2"><navLabel><text>Inner</text></navLabel>'
    '<content src="text/ch2.xhtml#x"/></navPoint></navPoint>'
    '<navPoint id="n3"><navLabel><text></text></navLabel><content src=""/></navPoint>'
    '</navMap><pageList><pageTarget type="normal" value="1"><navLabel><text>1</text></navLabel>'
    '<content src="text/ch2.xhtml#p1"/></pageTarget></pageList></ncx>')
CHAPTER = (
    '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
    '<head><title>One</title><style>p{margin:0}</style><script>var a = "<p>";</script></head>'
    '<body><section><h1 id="s1">One</h1><p>Tea&#160;is <b>hot</b>.<br/>Cups&nbsp;are not.</p>'
    '<nav><p>skipped</p></nav><svg xmlns="http://www.w3.org/2000/svg"><text>no</text></svg>'
    '<ul><li>leaf</li><li>pot</li></ul><pre>  kept\n  lines</pre>'
    '<table><tr><td>a</td><td>b</td></tr></table><p><![CDATA[raw <text>]]></p></section></body></html>')


def png_bytes(width, height, pixel=b"\x10\x80\xf0\xff", colour_type=6):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + pixel * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def epub_package_seeds():
    write("epub_package", "container.xml", CONTAINER)
    write("epub_package", "epub3.opf", EPUB3_OPF)
    write("epub_package", "epub2.opf", EPUB2_OPF)
    write("epub_package", "nav.xhtml", NAV)
    write("epub_package", "toc.ncx", NCX)
    write("epub_package", "chapter.xhtml", CHAPTER)
    write("epub_package", "book3.epub", zip_bytes([
        ("mimetype", "application/epub+zip"), ("META-INF/container.xml", CONTAINER),
        ("OEBPS/content.opf", EPUB3_OPF), ("OEBPS/nav.xhtml", NAV), ("OEBPS/toc.ncx", NCX),
        ("OEBPS/text/ch 1.xhtml", CHAPTER), ("OEBPS/text/ch2.xhtml", CHAPTER.replace("One", "Two")),
        ("OEBPS/images/cover.png", png_bytes(2, 3))]))
    write("epub_package", "book2.epub", zip_bytes([
        ("mimetype", "application/epub+zip"),
        ("META-INF/container.xml", CONTAINER),
        ("OEBPS/content.opf", EPUB2_OPF), ("OEBPS/toc.ncx", NCX.replace("text/ch%201.xhtml", "a.html")),
        ("OEBPS/a.html", "<html><body><p>Old &eacute; tea</p></body></html>"),
        ("OEBPS/cover.jpg", b"\xff\xd8\xff\xe0" + b"\0" * 16)]))
    # A Contents entry whose label is far longer than a chunk carries, over
    # documents that carry it on.
    long_label = "Caf\u00e9 " * 400
    write("epub_package", "long_label.epub", zip_bytes([
        ("mimetype", "application/epub+zip"), ("META-INF/container.xml", CONTAINER),
        ("OEBPS/content.opf", EPUB3_OPF), ("OEBPS/nav.xhtml", NAV.replace("One", long_label)),
        ("OEBPS/toc.ncx", NCX), ("OEBPS/text/ch 1.xhtml", CHAPTER),
        ("OEBPS/text/ch2.xhtml", CHAPTER.replace("One", "Two"))]))
    # Made by pandoc, as EPUB 3 and EPUB 2, with a fixed identifier and date.
    import tempfile
    source = "% Tea\n% Ann\n\n# One\n\nHot *tea*.\n\n## Sub\n\nCups.[^1]\n\n[^1]: A note.\n\n# Two\n\nEnd.\n"
    for name, target in (("pandoc3.epub", "epub3"), ("pandoc2.epub", "epub2")):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, name)
            subprocess.run(["pandoc", "-f", "markdown", "-t", target, "-o", out, "--metadata",
                            "identifier=urn:uuid:0f9b4c0e-4a3b-4c58-9d2b-6f0a1e7d2c11"],
                           input=source.encode(), check=True,
                           env={**os.environ, "SOURCE_DATE_EPOCH": "1704067200"})
            with open(out, "rb") as made:
                write("epub_package", name, made.read())


def epub_encryption_seeds():
    encryption = (
        '<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" '
        'xmlns:enc="http://www.w3.org/2001/04/xmlenc#">'
        '<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/>'
        '<enc:CipherData><enc:CipherReference URI="OEBPS/fonts/a.otf"/></enc:CipherData></enc:EncryptedData>'
        '<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://ns.adobe.com/pdf/enc#RC"/>'
        '<enc:CipherData><enc:CipherReference URI="OEBPS/fonts/b%20c.ttf"/></enc:CipherData></enc:EncryptedData>'
        '<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes256-cbc"/>'
        '<enc:CipherData><enc:CipherReference URI="OEBPS/text/x.xhtml"/></enc:CipherData></enc:EncryptedData>'
        '</encryption>')
    font = bytes(range(256)) * 6
    write("epub_encryption", "encryption.xml", encryption)
    write("epub_encryption", "container.xml", CONTAINER)
    write("epub_encryption", "package.opf", EPUB3_OPF)
    write("epub_encryption", "fonts.epub", zip_bytes([
        ("mimetype", "application/epub+zip"), ("META-INF/container.xml", CONTAINER),
        ("META-INF/encryption.xml", encryption), ("OEBPS/content.opf", EPUB3_OPF),
        ("OEBPS/fonts/a.otf", font), ("OEBPS/fonts/b c.ttf", font[:700]),
        ("OEBPS/text/x.xhtml", "<p/>")]))


def cbz_seeds():
    info = ('<?xml version="1.0" encoding="utf-8"?>'
            '<ComicInfo xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<Title>Harbour &amp; Tide</Title><Series>Quay</Series><Number>1</Number>'
            '<Writer>Ann Writer, Bo Pen</Writer><Publisher>Quay Press</Publisher>'
            '<Summary>Ships &lt;i&gt;come&lt;/i&gt; in.</Summary><Pages>'
            '<Page Image="0" Type="InnerCover"/><Page Image="+2" Type="Story FrontCover"/>'
            '<Page Image="1"/></Pages></ComicInfo>')
    write("cbz", "ComicInfo.xml", info)
    write("cbz", "names.txt", "page10.png\npage2.png\nPage02.png\na/b/0001.jpg\na/b/1.jpg\nz.webp\n"
          "vol 2/p 9.gif\nvol 10/p 1.gif\n00000000000000000000000000000001.png\n")
    page = png_bytes(1, 1)
    write("cbz", "comic.cbz", zip_bytes([
        ("ComicInfo.xml", info), ("pages/p10.png", page), ("pages/p2.png", page),
        ("pages/P1.PNG", page), ("pages/notes.txt", "not a page"), ("pages/", ""),
        ("__MACOSX/pages/._p2.png", b"\0\5\x16\7")]))
    write("cbz", "no_info.cbz", zip_bytes([("b/2.jpg", b"\xff\xd8\xff\xdb" + b"\0" * 8),
                                           ("b/10.gif", GIF), ("a.webp", b"RIFF\0\0\0\0WEBPVP8 ")]))


def exif_jpeg(jpeg, orientation):
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + \
        struct.pack("<HHII", 0x0112, 3, 1, orientation) + struct.pack("<I", 0)
    app1 = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:]


def cover_image_seeds():
    def made(fmt, size, *options):
        return subprocess.run(["convert", "-size", size, "gradient:#204080-#f0c040", *options,
                               "-strip", "%s:-" % fmt], capture_output=True, check=True).stdout
    write("cover_image", "rgba.png", png_bytes(5, 4))
    write("cover_image", "grey.png", png_bytes(6, 2, b"\x80", 0))
    write("cover_image", "palette.gif", made("gif", "7x5", "-colors", "4"))
    write("cover_image", "interlaced.gif", made("gif", "6x9", "-interlace", "GIF"))
    jpeg = made("jpeg", "12x8", "-quality", "80")
    write("cover_image", "plain.jpg", jpeg)
    write("cover_image", "rotated.jpg", exif_jpeg(jpeg, 6))
    write("cover_image", "progressive.jpg", made("jpeg", "9x17", "-interlace", "JPEG"))
    write("cover_image", "cmyk.jpg", made("jpeg", "4x4", "-colorspace", "CMYK"))
    write("cover_image", "lossy.webp", made("webp", "10x6", "-quality", "60"))
    write("cover_image", "lossless.webp", made("webp", "3x7", "-define", "webp:lossless=true"))
    write("cover_image", "alpha.webp", made("webp", "4x4", "-alpha", "set", "-channel", "A",
                                            "-evaluate", "set", "50%"))
    write("cover_image", "tall.png", png_bytes(1, 600, b"\xff\0\0\xff"))
    write("cover_image", "animated.webp", animated_webp(3, 2))
    # A progressive JPEG whose last scan is repeated 600 times: each scan is
    # a pass over the picture.
    progressive = made("jpeg", "16x16", "-interlace", "JPEG")
    last = progressive.rfind(b"\xff\xda")
    write("cover_image", "many_scans.jpg",
          progressive[:-2] + progressive[last:-2] * 600 + b"\xff\xd9")
    # A hundred bytes naming a canvas the animation decoder would allocate
    # twice, 16 GiB each, before the limits were checked.
    write("cover_image", "animated_huge_canvas.webp", animated_webp(65535, 65535))


def animated_webp(canvas_width, canvas_height):
    """An animated WebP of one 2 by 2 lossless frame on the given canvas."""
    def le(value, size):
        return value.to_bytes(size, "little")
    vp8l = bytes.fromhex("2f0140000007 10fd8ffe0722a2ff01".replace(" ", ""))
    frame = le(0, 3) + le(0, 3) + le(1, 3) + le(1, 3) + le(100, 3) + b"\2"
    frame += b"VP8L" + le(len(vp8l), 4) + vp8l + b"\0"
    body = b"WEBP" + b"VP8X" + le(10, 4) + b"\2\0\0\0" + le(canvas_width - 1, 3) + le(canvas_height - 1, 3)
    body += b"ANIM" + le(6, 4) + b"\xff" * 4 + le(0, 2)
    body += b"ANMF" + le(len(frame), 4) + frame
    return b"RIFF" + le(len(body), 4) + body


def text_book_seeds():
    write("text_book", "novel.txt",
          "THE TEA BOOK\n\nBy Ann\n\n\nCHAPTER I\n\nIt was hot. The pot sang.\n\n"
          "CHAPTER II\n\nCups, cups and cups.\n\u00e9t\u00e9\n\n  Chapter 3: End\n\nFin.\n")
    write("text_book", "utf16le.txt", "\ufeffChapter 1\r\n\r\nTea \u00e9\r\n".encode("utf-16-le"))
    write("text_book", "utf16be_nobom.txt", "Chapter 1\n\nTea\n".encode("utf-16-be"))
    write("text_book", "cp1252.txt", "Caf\u00e9 \u201cquoted\u201d \u2014 na\u00efve\n\nPart One\n".encode("cp1252"))
    write("text_book", "utf16le_cjk_nobom.txt", "\u7b2c\u4e00\u7ae0\n\n\u6625\u7720\u4e0d\u89c9\u6653\u3002\n".encode("utf-16-le"))
    write("text_book", "ebcdic.txt", "Chapter 1\n\nCall me Ishmael. Some years ago.\n".encode("cp037"))
    write("text_book", "gbk.txt", "\u7b2c\u4e00\u7ae0 \u8336\n\n\u6c34\u5f00\u4e86\u3002\n\n\u7b2c\u4e8c\u7ae0 \u676f\n".encode("gbk"))
    write("text_book", "front.md",
          "---\ntitle: \"Tea: A Book\"\nauthor:\n  - Ann\n  - 'Bo'\nlang: en\ndate: 2024-01-02\n---\n\n"
          "# One\n\nSome *tea* and a [link](http://x.invalid) and a note.[^1]\n\n"
          "## Sub\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n<div class=\"x\"><p>raw <b>html</div>\n\n"
          "# Two\n\n```\ncode \x01 block\n```\n\n[^1]: The note.\n")
    write("text_book", "long_lines.txt", ("word " * 3000 + "\n") * 6)
    # A delimiter row of 1000 columns over 600 rows of two bytes: each row
    # completed with empty cells made 600000 cells of 5 kB.
    write("text_book", "wide_table.md", "|c" * 1000 + "|\n" + "|-" * 1000 + "|\n" + "x\n" * 600)
    # Lines of container markers past the bound on how deep one line nests.
    write("text_book", "deep_markers.md",
          ">" * 100 + " quoted\n\n" + "- " * 100 + "listed\n\n" + "> 1. " * 60 + "mixed\n")


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def pair_file(docs, stored=None):
    """A pair postings file: docs is a list of (id, length, {pair: count});
    stored, when given, the stored fields of each document (bytes), which
    the file then keeps."""
    body = bytearray(b"BQPAIRS1" if stored is None else b"BQPAIRS2")
    body += varint(len(docs))
    previous = 0
    for docid, length, _ in docs:
        body += varint(docid - previous) + varint(length)
        previous = docid
    postings = {}
    for docid, _, pairs in docs:
        for pair, count in pairs.items():
            postings.setdefault(pair.encode("utf-8"), []).append((docid, count))
    terms = sorted(postings)
    body += varint(len(terms))
    blobs = []
    for term in terms:
        blob = bytearray()
        previous = 0
        for docid, count in postings[term]:
            blob += varint(docid - previous) + varint(count)
            previous = docid
        blobs.append(bytes(blob))
        body += varint(len(term)) + term + varint(len(postings[term]))
        body += varint(max(c for _, c in postings[term])) + varint(postings[term][-1][0])
        body += varint(len(blob))
    for fields in stored or []:
        body += varint(len(fields))
    for blob in blobs:
        body += blob
    for fields in stored or []:
        body += fields
    return bytes(body) + struct.pack("<I", zlib.crc32(bytes(body)) & 0xFFFFFFFF)


def pair_postings_seeds():
    write("pair_postings", "empty.bin", pair_file([]))
    write("pair_postings", "shard.bin", pair_file([
        (1, 12, {"中华": 2, "华人": 1, "ab": 1}),
        (2, 7, {"中华": 1, "bc": 3}),
        (9, 30, {"人民": 4, "ab": 2, "\U0001F600\U0001F600": 1}),
    ]))
    write("pair_postings", "run.bin", pair_file([
        (4000000000 + k, 3 + k, {"灯塔": k + 1, "守护": 1}) for k in range(6)
    ]))
    # Documents keeping their stored fields, one of them in Xapian (none).
    write("pair_postings", "stored.bin", pair_file([
        (1, 12, {"中华": 2, "ab": 1}),
        (2, 7, {"bc": 3}),
        (5, 4, {"中华": 1}),
    ], stored=[b"\x28\xb5\x2f\xfd fields", b"", "灯塔守护".encode("utf-8")]))


def heap_graph(rows, columns):
    """A heap graph drawn in text, as a memory profiler's report prints it:
    nothing between the figures at its top and foot is an index character."""
    out = "    MB\n3.952^" + " " * columns + "#\n"
    for row in range(rows):
        start = columns - min(columns, (row + 1) * columns // (rows + 1))
        bars = "".join(" " if c < start else "@" if c % 7 == 0 else "#" if c + 1 == columns
                       else ":" for c in range(columns))
        out += "     |" + bars + "\n"
    return out + "   0 +" + "-" * columns + "->Gi\n"


def pair_writer_seeds():
    """Texts for the pair writer, documents split at 0x1E."""
    write("pair_writer", "chinese.txt", "中华人民共和国\x1e人民，中华。灯塔守护\x1e\U0001F600\U0001F600中")
    write("pair_writer", "english.txt", "The Quick brown fox\x1ejumps over the lazy dog.")
    write("pair_writer", "heap_graph.txt", "Massif\n" + heap_graph(20, 70) + "\x1epeak " +
          heap_graph(3, 10))
    write("pair_writer", "contents.txt", "".join(
        "Chapter %d %s %d\n" % (k, "." * (40 * k), k) for k in range(1, 9)))
    write("pair_writer", "ill_formed.txt", b"\xff\xfe a\x00b \xe4\xb8 c" + b" " * 300 + b"d")


if __name__ == "__main__":
    json_seeds()
    archive_seeds()
    xml_seeds()
    mobi_seeds()
    fb2_seeds()
    media_overlay_seeds()
    theme_seeds()
    font_seeds()
    thought_seeds()
    clippings_seeds()
    sync_seeds()
    sync_journal_seeds()
    sync_documents_seeds()
    webdav_seeds()
    s3_seeds()
    opds_seeds()
    model_stream_seeds()
    pdf_seeds()
    pair_postings_seeds()
    pair_writer_seeds()
    epub_package_seeds()
    epub_encryption_seeds()
    cbz_seeds()
    cover_image_seeds()
    text_book_seeds()
