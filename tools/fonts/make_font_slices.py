#!/usr/bin/env python3
"""Cuts the variable serif font of @fontsource-variable/noto-serif-sc into the
34 WOFF2 slices that the pages load by unicode-range.

The package ships 101 small WOFF2 subsets of one variable font (weight axis).
This tool reassigns every code point they cover to one of 34 slices, subsets
each source file to the code points it gives a slice, merges the pieces of a
slice into one variable font (outlines and their variations, metrics and the
advance variations, cmap, and the layout tables with their variation store),
writes it as WOFF2 and checks the result; `core` also gets the two sesame
marks the font lacks, of the tool's own drawing. It also writes manifest.json: the
slices' files, code point ranges, sizes and SHA-256 digests.

Same input, byte-identical output: nothing depends on time, file system order
or the number of worker processes.

    make_font_slices.py --source web/node_modules/@fontsource-variable/noto-serif-sc --out DIR
"""

import argparse
import hashlib
import io
import json
import math
import os
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

try:
    from fontTools.ttLib import TTFont, newTable
    from fontTools.ttLib.tables import otTables as ot
    from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    from fontTools.varLib.varStore import OnlineVarStoreBuilder
    import fontTools.subset as ftsubset
    import brotli  # noqa: F401  (WOFF2 needs it; fail here with a clear message)
except ImportError as exc:  # pragma: no cover
    sys.stderr.write(
        f"make_font_slices: {exc}; install python3-fonttools and python3-brotli (scripts/install-deps.sh)\n")
    sys.exit(3)

FAMILY = "SourceHanSerif"
WEIGHT = [250, 900]
CLUSTER_COUNT = 31

# Slice names in the order of the manifest.
CLUSTER_NAMES = ["cluster-002"] + [f"cluster-{n:03d}" for n in range(4, 34)]
SLICE_NAMES = ["core", "hangul", "han-004"] + CLUSTER_NAMES
assert len(CLUSTER_NAMES) == CLUSTER_COUNT and len(SLICE_NAMES) == 34

# The package's script subsets; everything they cover belongs to `core`.
LATIN_SOURCES = ["latin", "latin-ext", "cyrillic", "vietnamese"]

# Common punctuation, Western and CJK, also in `core`: General Punctuation,
# CJK Symbols and Punctuation, Halfwidth and Fullwidth Forms.
CORE_RANGES = [(0x2000, 0x206F), (0x3000, 0x303F), (0xFF00, 0xFFEF)]

# The marks of CSS text-emphasis (dot U+2022/U+25E6, circle U+25CF/U+25CB,
# double circle U+25C9/U+25CE, triangle U+25B2/U+25B3, sesame U+FE45/U+FE46)
# are in `core` too, with the space: the engine draws the marks in the face
# that holds them and, over the characters that take none, that face's
# space, which in a slice without one is a missing-glyph box.
EMPHASIS_MARKS = [0x2022, 0x25E6, 0x25CF, 0x25CB, 0x25C9, 0x25CE, 0x25B2, 0x25B3, 0xFE45, 0xFE46]

# Hangul: Jamo, Compatibility Jamo, parenthesised and circled Hangul, Jamo
# Extended-A and -B, syllables, halfwidth Hangul letters.
HANGUL_RANGES = [(0x1100, 0x11FF), (0x3130, 0x318F), (0x3200, 0x321E), (0x3260, 0x327E),
                 (0xA960, 0xA97F), (0xAC00, 0xD7FF), (0xFFA0, 0xFFDC)]

# Han outside the URO block: radicals, ideographic description characters,
# strokes, Extension A, compatibility ideographs, the supplementary planes.
HAN_OTHER_RANGES = [(0x2E80, 0x2FDF), (0x2FF0, 0x2FFF), (0x31C0, 0x31EF), (0x3400, 0x4DBF),
                    (0xF900, 0xFAFF), (0x20000, 0x3FFFF)]

# The source has no sesame marks: `core` gets two of this tool's own
# drawing (see draw_sesame), listed in the plan under this name in place of
# a source subset. A source that has them keeps its own.
DRAWN = "drawn"
DRAWN_MARKS = {0xFE45: "filled", 0xFE46: "open"}

DEFAULT_DROP = [t for t in ftsubset.Options().drop_tables if t != "BASE"]


def fail(message):
    raise SystemExit(f"make_font_slices: {message}")


def in_ranges(cp, ranges):
    return any(a <= cp <= b for a, b in ranges)


def source_path(source_dir, name):
    return os.path.join(source_dir, "files", f"noto-serif-sc-{name}-wght-normal.woff2")


def source_names(source_dir):
    """The package's subsets, from unicode.json ("[119]" or "latin")."""
    path = os.path.join(source_dir, "unicode.json")
    try:
        with open(path, "rb") as f:
            ranges = json.load(f)
    except (OSError, ValueError) as exc:
        fail(f"cannot read {path}: {exc}")
    names = [key.strip("[]") for key in ranges]
    if not names:
        fail(f"{path} lists no subsets")
    for name in names:
        if not os.path.isfile(source_path(source_dir, name)):
            fail(f"missing source file {source_path(source_dir, name)}")
    for name in LATIN_SOURCES:
        if name not in names:
            fail(f"the source has no '{name}' subset")
    return names


def open_source(path, tag):
    """Opens a source subset with glyph names that are unique across sources.

    The subsets carry no glyph names (post format 3), so fontTools names
    glyphs after the code points that map to them and the rest by local
    glyph id. A name from the cmap means the same glyph in every subset of
    the font and may be shared; every other name gets the subset's tag.
    """
    font = TTFont(path, recalcTimestamp=False)
    order = font.getGlyphOrder()
    mapped = set()
    for table in font["cmap"].tables:
        if table.isUnicode() and table.format != 14:
            mapped.update(table.cmap.values())
    renamed = [name if name == ".notdef" or (name in mapped and "#" not in name) else f"{name}.{tag}"
               for name in order]
    # The cmap was read with the old names: drop it so that it is read again.
    font.tables.pop("cmap", None)
    font.setGlyphOrder(renamed)
    font.ensureDecompiled()
    return font


def best_cmap(font):
    return font.getBestCmap() or {}


def subset_font(font, unicodes):
    options = ftsubset.Options()
    options.layout_features = ["*"]
    options.layout_scripts = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.name_legacy = True
    options.notdef_glyph = True
    options.notdef_outline = True
    options.hinting = True
    options.legacy_kern = True
    options.glyph_names = True
    options.drop_tables = DEFAULT_DROP
    options.passthrough_tables = True
    options.recalc_bounds = False
    options.recalc_timestamp = False
    options.prune_unicode_ranges = False
    subsetter = ftsubset.Subsetter(options)
    subsetter.populate(unicodes=sorted(unicodes))
    subsetter.subset(font)


# ---------------------------------------------------------------------------
# Partition


def partition(source_dir, names):
    """Maps each slice name to [(source name, sorted code points)].

    `core`, `hangul` and `han-004` take their blocks; the remaining code
    points are ordered by the package's frequency ranking (a higher subset
    number holds more frequent characters) and the subsets are grouped, in
    that order, into 31 clusters of about equal size.
    """
    cover = {}  # source name -> set of code points
    for name in names:
        font = TTFont(source_path(source_dir, name), lazy=True)
        cover[name] = set(best_cmap(font))
        font.close()
    latin = set().union(*(cover[n] for n in LATIN_SOURCES))
    owner = {}  # code point -> slice
    numbered = sorted((n for n in names if n.isdigit()), key=int, reverse=True)
    others = [n for n in names if not n.isdigit() and n not in LATIN_SOURCES]
    if others:
        fail(f"unexpected subsets {others}")
    home = {}  # remaining code point -> the most frequent subset that has it
    for cp in sorted(set().union(*cover.values())):
        if in_ranges(cp, HANGUL_RANGES):
            owner[cp] = "hangul"
        elif cp in latin or in_ranges(cp, CORE_RANGES) or cp in EMPHASIS_MARKS:
            owner[cp] = "core"
        elif in_ranges(cp, HAN_OTHER_RANGES):
            owner[cp] = "han-004"
        else:
            home[cp] = next(n for n in numbered if cp in cover[n])
    groups = [(n, sum(1 for cp, h in home.items() if h == n)) for n in numbered]
    groups = [(n, w) for n, w in groups if w]
    if len(groups) < CLUSTER_COUNT:
        fail(f"only {len(groups)} subsets remain for {CLUSTER_COUNT} clusters")
    for (members, cluster) in zip(balanced_runs([w for _, w in groups], CLUSTER_COUNT), CLUSTER_NAMES):
        for i in members:
            for cp, h in home.items():
                if h == groups[i][0]:
                    owner[cp] = cluster
    plan = {}
    order = LATIN_SOURCES + numbered
    for slice_name in SLICE_NAMES:
        pieces = []
        for src in order:
            cps = sorted(cp for cp in cover[src] if owner.get(cp) == slice_name)
            # A code point that several subsets have is taken from the first.
            cps = [cp for cp in cps if not any(cp in p for _, p in pieces)]
            if cps:
                pieces.append((src, set(cps)))
        if slice_name == "core":
            drawn = sorted(set(DRAWN_MARKS) - set().union(*cover.values()))
            if drawn:
                pieces.append((DRAWN, set(drawn)))
        if not pieces:
            fail(f"slice {slice_name} gets no code points")
        plan[slice_name] = [(src, sorted(cps)) for src, cps in pieces]
    return plan, cover


def balanced_runs(weights, k):
    """Cuts `weights` into k contiguous runs, minimising the largest run and
    then the sum of squares; returns lists of indices."""
    n = len(weights)
    prefix = [0]
    for w in weights:
        prefix.append(prefix[-1] + w)
    inf = (float("inf"), float("inf"))
    # best[j][i]: the best cost of cutting the first i items into j runs.
    best = [[inf] * (n + 1) for _ in range(k + 1)]
    cut = [[0] * (n + 1) for _ in range(k + 1)]
    best[0][0] = (0, 0)
    for j in range(1, k + 1):
        for i in range(j, n - (k - j) + 1):
            for m in range(j - 1, i):
                prev = best[j - 1][m]
                if prev == inf:
                    continue
                s = prefix[i] - prefix[m]
                cost = (max(prev[0], s), prev[1] + s * s)
                if cost < best[j][i]:
                    best[j][i] = cost
                    cut[j][i] = m
    runs = []
    i = n
    for j in range(k, 0, -1):
        m = cut[j][i]
        runs.append(list(range(m, i)))
        i = m
    runs.reverse()
    return runs


# ---------------------------------------------------------------------------
# The sesame marks


def seed_outline(length, width, along):
    """Points around a sesame seed lying along the unit vector `along` from
    its tip at the origin: the tip, then the points of a smooth curve round
    to the tip again, clockwise (the direction of an outer contour)."""
    ax, ay = along
    points = []
    steps = 24
    for k in range(1, steps):
        t = 2 * math.pi * k / steps
        u = length * (1 - math.cos(t)) / 2  # along the seed, from the tip
        v = width * 0.735 * math.sin(t) * math.sin(t / 2)  # across it, widest near the round end
        points.append((u * ax - v * ay, u * ay + v * ax))
    return points


def draw_sesame(style):
    """The glyph of a sesame mark (`filled` or `open`): a seed slanting from
    a fine point at its upper left to a round end at its lower right, a
    third of an em long, set in the middle of the ideographic em box (-120
    to 880) as the font's other marks are; the open one is its outline."""
    length, width, stroke = 330.0, 175.0, 42.0
    along = (math.cos(math.radians(-48)), math.sin(math.radians(-48)))
    outer = seed_outline(length, width, along)
    xs = [p[0] for p in outer] + [0.0]
    ys = [p[1] for p in outer] + [0.0]
    dx = 500 - (min(xs) + max(xs)) / 2
    dy = 380 - (min(ys) + max(ys)) / 2
    pen = TTGlyphPen(None)

    def contour(tip, points):
        pen.moveTo((round(tip[0] + dx), round(tip[1] + dy)))
        pen.qCurveTo(*[(round(x + dx), round(y + dy)) for x, y in points], (round(tip[0] + dx), round(tip[1] + dy)))
        pen.closePath()

    contour((0.0, 0.0), outer)
    if style == "open":
        # The counter: the seed made smaller towards its round end's centre,
        # leaving a line of `stroke` round it, drawn the other way round.
        cx, cy = 0.62 * length * along[0], 0.62 * length * along[1]
        k = 1 - 2 * stroke / width
        inner = [(cx + (x - cx) * k, cy + (y - cy) * k) for x, y in outer]
        contour((cx - cx * k, cy - cy * k), list(reversed(inner)))
    return pen.glyph()


# ---------------------------------------------------------------------------
# Merging


def region_support(region, axis_tags):
    support = {}
    for tag, axis in zip(axis_tags, region.VarRegionAxis):
        if axis.PeakCoord != 0:
            support[tag] = (axis.StartCoord, axis.PeakCoord, axis.EndCoord)
    return support


class StoreMerger:
    """Builds one VarStore from rows of several stores."""

    def __init__(self, axis_tags):
        self.axis_tags = axis_tags
        self.builder = OnlineVarStoreBuilder(axis_tags)
        self.current = None
        self.used = False

    def add(self, regions, deltas):
        supports = [region_support(r, self.axis_tags) for r in regions]
        key = tuple(tuple(sorted(s.items())) for s in supports)
        if key != self.current:
            self.builder.setSupports([{}] + supports)
            self.current = key
        self.used = True
        return self.builder.storeDeltas(deltas)

    def finish(self):
        return self.builder.finish()


def remap_store(store, varidxes, merger):
    """Adds the rows `varidxes` of `store` to `merger`; old -> new index."""
    out = {}
    data = store.VarData
    regions = store.VarRegionList.Region
    for idx in sorted(varidxes):
        if idx == ot.NO_VARIATION_INDEX:
            out[idx] = idx
            continue
        vd = data[idx >> 16]
        out[idx] = merger.add([regions[r] for r in vd.VarRegionIndex], list(vd.Item[idx & 0xFFFF]))
    return out


class _Shift:
    """Stands for a lookup index list in the subsetter's remapping methods:
    every index is kept and moved by `offset`."""

    def __init__(self, offset):
        self.offset = offset

    def __contains__(self, index):
        return True

    def index(self, index):
        return index + self.offset


def effective_langsys(table, script_tag, lang_tag):
    """The LangSys a shaper would use for script/language in `table`."""
    records = {r.ScriptTag: r.Script for r in table.ScriptList.ScriptRecord}
    script = records.get(script_tag)
    if script is None:
        script = records.get("DFLT")
        lang_tag = None if script_tag != "DFLT" else lang_tag
    if script is None:
        return None
    if lang_tag is not None:
        for record in script.LangSysRecord:
            if record.LangSysTag == lang_tag:
                return record.LangSys
    return script.DefaultLangSys


def ot_record(cls, **fields):
    """A record of the otTables class `cls` with `fields` set, in order."""
    record = cls()
    for name, value in fields.items():
        setattr(record, name, value)
    return record


def merge_layout(tag, pieces):
    """One GSUB or GPOS from the pieces' tables: the lookups one after the
    other, every piece's features kept as its own records, and each script and
    language given the features its LangSys selects in every piece."""
    tables = [p[tag].table for p in pieces if tag in p]
    if not tables:
        return None
    for t in tables:
        if getattr(t, "FeatureVariations", None):
            fail(f"{tag} FeatureVariations are not supported")
    lookups = []
    features = []  # (tag, piece index, old feature index, Feature)
    offsets = []
    for pi, t in enumerate(tables):
        offsets.append(len(lookups))
        shift = _Shift(len(lookups))
        for lookup in (t.LookupList.Lookup if t.LookupList else []):
            if lookup.LookupFlag & 0x0010:
                fail(f"{tag} lookups with mark filtering sets are not supported")
            lookup.subset_lookups(shift)  # moves nested lookup references
            lookups.append(lookup)
        for fi, record in enumerate(t.FeatureList.FeatureRecord if t.FeatureList else []):
            feature = record.Feature
            feature.LookupListIndex = [i + offsets[pi] for i in feature.LookupListIndex]
            feature.LookupCount = len(feature.LookupListIndex)
            features.append((record.FeatureTag, pi, fi, feature))
    features.sort(key=lambda f: (f[0], f[1], f[2]))
    new_index = {(pi, fi): i for i, (_, pi, fi, _) in enumerate(features)}

    script_langs = {}
    for t in tables:
        for record in t.ScriptList.ScriptRecord:
            langs = script_langs.setdefault(record.ScriptTag, set())
            langs.update(r.LangSysTag for r in record.Script.LangSysRecord)

    def build_langsys(script_tag, lang_tag):
        indices = set()
        required = []
        found = False
        for pi, t in enumerate(tables):
            ls = effective_langsys(t, script_tag, lang_tag)
            if ls is None:
                continue
            found = True
            indices.update(new_index[(pi, fi)] for fi in ls.FeatureIndex)
            if ls.ReqFeatureIndex != 0xFFFF:
                required.append(new_index[(pi, ls.ReqFeatureIndex)])
        if not found:
            return None
        if len(required) > 1:
            fail(f"{tag}: several required features for {script_tag}/{lang_tag}")
        ls = ot.LangSys()
        ls.LookupOrder = None
        ls.ReqFeatureIndex = required[0] if required else 0xFFFF
        ls.FeatureIndex = sorted(indices)
        ls.FeatureCount = len(ls.FeatureIndex)
        return ls

    out = ot.GSUB() if tag == "GSUB" else ot.GPOS()
    out.Version = 0x00010000
    out.ScriptList = ot.ScriptList()
    out.ScriptList.ScriptRecord = []
    for script_tag in sorted(script_langs):
        script = ot.Script()
        script.DefaultLangSys = build_langsys(script_tag, None)
        script.LangSysRecord = [
            ot_record(ot.LangSysRecord, LangSysTag=lang_tag, LangSys=build_langsys(script_tag, lang_tag))
            for lang_tag in sorted(script_langs[script_tag])
        ]
        script.LangSysCount = len(script.LangSysRecord)
        out.ScriptList.ScriptRecord.append(ot_record(ot.ScriptRecord, ScriptTag=script_tag, Script=script))
    out.ScriptList.ScriptCount = len(out.ScriptList.ScriptRecord)
    out.FeatureList = ot.FeatureList()
    out.FeatureList.FeatureRecord = [
        ot_record(ot.FeatureRecord, FeatureTag=ftag, Feature=feature) for ftag, _, _, feature in features
    ]
    out.FeatureList.FeatureCount = len(out.FeatureList.FeatureRecord)
    out.LookupList = ot.LookupList()
    out.LookupList.Lookup = lookups
    out.LookupList.LookupCount = len(lookups)
    table = newTable(tag)
    table.table = out
    return table


def merge_gdef(pieces, merger):
    """GDEF from the pieces; returns it and, per piece, the map of its old
    variation indices to the merged store's."""
    maps = []
    classes = {}
    mark_classes = {}
    any_gdef = False
    for p in pieces:
        if "GDEF" not in p:
            maps.append({})
            continue
        any_gdef = True
        g = p["GDEF"].table
        if g.AttachList or g.LigCaretList or getattr(g, "MarkGlyphSetsDef", None):
            fail("GDEF attachment points, ligature carets and mark glyph sets are not supported")
        if g.GlyphClassDef:
            for name, cls in g.GlyphClassDef.classDefs.items():
                classes.setdefault(name, cls)
        if g.MarkAttachClassDef:
            for name, cls in g.MarkAttachClassDef.classDefs.items():
                mark_classes.setdefault(name, cls)
        used = set()
        g.collect_device_varidxes(used)
        if "GPOS" in p:
            p["GPOS"].table.collect_device_varidxes(used)
        store = getattr(g, "VarStore", None)
        if used and store is None:
            fail("GPOS variation indices without a GDEF store")
        varmap = remap_store(store, used, merger) if used else {}
        g.remap_device_varidxes(varmap)
        if "GPOS" in p:
            p["GPOS"].table.remap_device_varidxes(varmap)
        maps.append(varmap)
    if not any_gdef:
        return None
    out = ot.GDEF()
    out.Version = 0x00010003
    out.GlyphClassDef = None
    if classes:
        out.GlyphClassDef = ot.ClassDef()
        out.GlyphClassDef.classDefs = classes
    out.AttachList = None
    out.LigCaretList = None
    out.MarkAttachClassDef = None
    if mark_classes:
        out.MarkAttachClassDef = ot.ClassDef()
        out.MarkAttachClassDef.classDefs = mark_classes
    out.MarkGlyphSetsDef = None
    out.VarStore = None
    table = newTable("GDEF")
    table.table = out
    return table


def build_cmap(mapping, uvs):
    table = newTable("cmap")
    table.tableVersion = 0
    table.tables = []
    bmp = {cp: g for cp, g in mapping.items() if cp <= 0xFFFF}
    for plat, enc in ((0, 3), (3, 1)):
        sub = CmapSubtable.newSubtable(4)
        sub.platformID, sub.platEncID, sub.language = plat, enc, 0
        sub.cmap = dict(bmp)
        table.tables.append(sub)
    if any(cp > 0xFFFF for cp in mapping):
        for plat, enc in ((0, 4), (3, 10)):
            sub = CmapSubtable.newSubtable(12)
            sub.platformID, sub.platEncID, sub.language = plat, enc, 0
            sub.cmap = dict(mapping)
            table.tables.append(sub)
    if uvs:
        sub = CmapSubtable.newSubtable(14)
        sub.platformID, sub.platEncID, sub.language = 0, 5, 0xFF
        sub.cmap = {}
        sub.uvsDict = {sel: sorted(entries, key=lambda e: e[0]) for sel, entries in sorted(uvs.items())}
        table.tables.append(sub)
    table.tables.sort()
    return table


def merge_pieces(pieces, drawn=()):
    """Merges source pieces (opened by open_source, subset) into the first,
    with the glyphs `drawn` [(code point, name, glyph)] of no source, whose
    advance is the full width at every weight."""
    base = pieces[0]
    axis_tags = [a.axisTag for a in base["fvar"].axes]
    for p in pieces[1:]:
        if [a.axisTag for a in p["fvar"].axes] != axis_tags:
            fail("pieces with different axes")

    order = [".notdef"]
    seen = {".notdef"}
    owner = {}
    for pi, p in enumerate(pieces):
        for name in p.getGlyphOrder():
            if name not in seen:
                seen.add(name)
                order.append(name)
                owner[name] = pi
    owner[".notdef"] = 0
    extra = {name: glyph for _, name, glyph in drawn}
    for name in extra:
        if name in seen:
            fail(f"the drawn glyph {name} is in a source too")
        order.append(name)

    glyf = base["glyf"]
    glyphs = {}
    variations = {}
    hmtx = {}
    vmtx = {}
    for name in order:
        if name in extra:
            glyphs[name] = extra[name]
            variations[name] = []
            glyphs[name].recalcBounds(glyf)
            hmtx[name] = (1000, glyphs[name].xMin)
            if "vmtx" in base:
                vmtx[name] = (1000, 880 - glyphs[name].yMax)
            continue
        p = pieces[owner[name]]
        glyphs[name] = p["glyf"][name]  # expanded: components refer by name
        variations[name] = p["gvar"].variations.get(name, [])
        hmtx[name] = p["hmtx"].metrics[name]
        if "vmtx" in base:
            vmtx[name] = p["vmtx"].metrics[name]

    # Advance width variations, and the layout's variation store.
    hvar_merger = StoreMerger(axis_tags)
    adv_map = {}
    for name in order:
        if name in extra:
            adv_map[name] = hvar_merger.add([], [0])
            continue
        p = pieces[owner[name]]
        h = p["HVAR"].table
        idx = h.AdvWidthMap.mapping[name] if h.AdvWidthMap else p.getGlyphID(name)
        adv_map[name] = remap_store(h.VarStore, [idx], hvar_merger)[idx]

    gdef_merger = StoreMerger(axis_tags)
    gdef = merge_gdef(pieces, gdef_merger)
    gsub = merge_layout("GSUB", pieces)
    gpos = merge_layout("GPOS", pieces)

    mapping = {}
    uvs = {}
    for p in pieces:
        for table in p["cmap"].tables:
            if not table.isUnicode():
                continue
            if table.format == 14:
                for sel, entries in table.uvsDict.items():
                    have = uvs.setdefault(sel, [])
                    known = {u for u, _ in have}
                    have.extend(e for e in entries if e[0] not in known)
            else:
                for cp, g in table.cmap.items():
                    mapping.setdefault(cp, g)
    for cp, name, _ in drawn:
        mapping[cp] = name

    os2_ranges = [0, 0]
    max_context = 0
    for p in pieces:
        os2 = p["OS/2"]
        os2_ranges[0] |= os2.ulCodePageRange1
        os2_ranges[1] |= os2.ulCodePageRange2
        max_context = max(max_context, getattr(os2, "usMaxContext", 0))

    base.setGlyphOrder(order)
    glyf.glyphs = glyphs
    glyf.glyphOrder = order
    base["gvar"].variations = variations
    base["hmtx"].metrics = hmtx
    if "vmtx" in base:
        base["vmtx"].metrics = vmtx
    hvar = base["HVAR"].table
    hvar.VarStore = hvar_merger.finish()
    hvar.AdvWidthMap = ot.VarIdxMap()
    hvar.AdvWidthMap.mapping = adv_map
    hvar.LsbMap = hvar.RsbMap = None
    base["cmap"] = build_cmap(mapping, uvs)
    for tag, table in (("GDEF", gdef), ("GSUB", gsub), ("GPOS", gpos)):
        if table is None:
            if tag in base:
                del base[tag]
        else:
            base[tag] = table
    if gdef is not None:
        gdef.table.VarStore = gdef_merger.finish() if gdef_merger.used else None
        if gdef.table.VarStore is None:
            gdef.table.Version = 0x00010000 if not gdef.table.MarkGlyphSetsDef else 0x00010002
    os2 = base["OS/2"]
    os2.ulCodePageRange1, os2.ulCodePageRange2 = os2_ranges
    os2.usMaxContext = max_context
    os2.recalcUnicodeRanges(base)
    os2.recalcAvgCharWidth(base)
    return base


# ---------------------------------------------------------------------------
# One slice


def make_slice(job):
    source_dir, slice_name, pieces_plan = job
    pieces = []
    drawn = []
    for src, cps in pieces_plan:
        if src == DRAWN:
            drawn = [(cp, f"uni{cp:04X}", draw_sesame(DRAWN_MARKS[cp])) for cp in cps]
            continue
        font = open_source(source_path(source_dir, src), src)
        if set(best_cmap(font)) != set(cps):
            subset_font(font, cps)
        pieces.append(font)
    font = merge_pieces(pieces, drawn)
    font.flavor = "woff2"
    buf = io.BytesIO()
    font.save(buf, reorderTables=True)
    data = buf.getvalue()
    verify_slice(slice_name, data, {cp for _, cps in pieces_plan for cp in cps})
    return slice_name, data


def verify_slice(slice_name, data, expected):
    """Reads the slice back: every table decompiles, the weight axis is there
    and the cmap is exactly the slice's code points."""
    font = TTFont(io.BytesIO(data), recalcTimestamp=False)
    font.ensureDecompiled()
    axes = [a.axisTag for a in font["fvar"].axes]
    if "wght" not in axes:
        fail(f"{slice_name}: no wght axis")
    cmap = set(best_cmap(font))
    if cmap != expected:
        fail(f"{slice_name}: cmap has {len(cmap)} code points, expected {len(expected)}")
    font.close()


def ranges_of(cps):
    out = []
    for cp in sorted(cps):
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def source_digest(source_dir, names):
    h = hashlib.sha256()
    for name in sorted(names):
        with open(source_path(source_dir, name), "rb") as f:
            data = f.read()
        h.update(f"{name}\0{len(data)}\0".encode())
        h.update(data)
    return h.hexdigest()


def write_atomic(path, data):
    directory = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def freetype_check(paths):
    """Loads every glyph of each slice with FreeType at both ends of the
    weight axis; returns a list of problems."""
    import ctypes
    import ctypes.util
    lib = ctypes.util.find_library("freetype")
    if not lib:
        return ["FreeType library not found"]
    ft = ctypes.CDLL(lib)
    library = ctypes.c_void_p()
    if ft.FT_Init_FreeType(ctypes.byref(library)):
        return ["FT_Init_FreeType failed"]
    problems = []

    class FaceRec(ctypes.Structure):  # the leading fields of FT_FaceRec
        _fields_ = [("num_faces", ctypes.c_long), ("face_index", ctypes.c_long),
                    ("face_flags", ctypes.c_long), ("style_flags", ctypes.c_long),
                    ("num_glyphs", ctypes.c_long)]

    for path in paths:
        face = ctypes.c_void_p()
        err = ft.FT_New_Face(library, path.encode(), 0, ctypes.byref(face))
        if err:
            problems.append(f"{path}: FT_New_Face error {err}")
            continue
        rec = ctypes.cast(face, ctypes.POINTER(FaceRec)).contents
        if not rec.face_flags & (1 << 8):  # FT_FACE_FLAG_MULTIPLE_MASTERS
            problems.append(f"{path}: FreeType sees no variation axes")
        ft.FT_Set_Char_Size(face, 0, 32 * 64, 72, 72)
        for weight in (200, 900):
            coords = (ctypes.c_long * 1)(weight << 16)
            ft.FT_Set_Var_Design_Coordinates(face, 1, coords)
            for gid in range(rec.num_glyphs):
                err = ft.FT_Load_Glyph(face, gid, 0)
                if err:
                    problems.append(f"{path}: glyph {gid} at weight {weight}: error {err}")
                    break
        ft.FT_Done_Face(face)
    ft.FT_Done_FreeType(library)
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the @fontsource-variable/noto-serif-sc package folder")
    parser.add_argument("--out", required=True, help="output folder")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--freetype", action="store_true", help="also load every glyph with FreeType")
    args = parser.parse_args(argv)

    start = time.monotonic()
    names = source_names(args.source)
    plan, cover = partition(args.source, names)
    jobs = [(args.source, name, plan[name]) for name in SLICE_NAMES]
    results = {}
    if args.jobs > 1:
        with ProcessPoolExecutor(max_workers=args.jobs) as pool:
            for name, data in pool.map(make_slice, jobs):
                results[name] = data
    else:
        for job in jobs:
            name, data = make_slice(job)
            results[name] = data

    union_src = set().union(*cover.values(), DRAWN_MARKS)
    union_out = set()
    for name in SLICE_NAMES:
        cps = {cp for _, c in plan[name] for cp in c}
        if union_out & cps:
            fail(f"{name} overlaps another slice")
        union_out |= cps
    if union_out != union_src:
        fail(f"the slices cover {len(union_out)} code points, the source {len(union_src)}")

    os.makedirs(args.out, exist_ok=True)
    faces = []
    for name in SLICE_NAMES:
        data = results[name]
        write_atomic(os.path.join(args.out, f"{name}.woff2"), data)
        cps = {cp for _, c in plan[name] for cp in c}
        faces.append({"id": name, "file": f"{name}.woff2", "ranges": ranges_of(cps),
                      "bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()})
    manifest = {"version": 1, "sourceSha256": source_digest(args.source, names), "family": FAMILY,
                "weight": WEIGHT, "faces": faces}
    write_atomic(os.path.join(args.out, "manifest.json"),
                 (json.dumps(manifest, separators=(",", ":")) + "\n").encode())
    if args.freetype:
        problems = freetype_check([os.path.join(args.out, f["file"]) for f in faces])
        if problems:
            fail("; ".join(problems[:10]))
    total = sum(f["bytes"] for f in faces)
    print(f"make_font_slices: {len(faces)} slices, {len(union_out)} code points, {total} bytes "
          f"in {time.monotonic() - start:.1f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
