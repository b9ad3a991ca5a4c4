#!/usr/bin/env python3
"""Compares the slices made by make_font_slices.py with the source subsets,
code point by code point: the outline and the advance widths at three
weights, the vertical advance, and what the single substitutions (vert, vrt2,
locl, ...) and single positionings (palt, halt, vpal, ...) of the hani script
make of the glyph. A developer check, not part of the build.

    check_font_slices.py --source web/node_modules/@fontsource-variable/noto-serif-sc --slices DIR
"""

import argparse
import json
import os
import sys

from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont
from fontTools.varLib.varStore import VarStoreInstancer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_font_slices as mfs  # noqa: E402

WEIGHTS = (200, 555, 900)


def lookups_for(font, tag, script="hani", lang="ZHS "):
    if tag not in font:
        return {}
    table = font[tag].table
    ls = mfs.effective_langsys(table, script, lang)
    out = {}
    if ls is None:
        return out
    for fi in ls.FeatureIndex:
        record = table.FeatureList.FeatureRecord[fi]
        out.setdefault(record.FeatureTag, []).extend(record.Feature.LookupListIndex)
    return {k: sorted(set(v)) for k, v in out.items()}


def subtables(lookup):
    for st in lookup.SubTable:
        yield st.ExtSubTable if lookup.LookupType in (7, 9) else st


def single_subst(font, glyph, features):
    """feature -> substituted glyph for the single substitutions of the glyph."""
    out = {}
    table = font["GSUB"].table if "GSUB" in font else None
    for tag, indices in features.items():
        for i in indices:
            lookup = table.LookupList.Lookup[i]
            for st in subtables(lookup):
                if getattr(st, "LookupType", lookup.LookupType) == 1 and glyph in st.mapping:
                    out.setdefault(tag, st.mapping[glyph])
    return out


def single_pos(font, glyph, features, location):
    out = {}
    table = font["GPOS"].table if "GPOS" in font else None
    gdef = font["GDEF"].table if "GDEF" in font else None
    store = getattr(gdef, "VarStore", None) if gdef else None
    inst = VarStoreInstancer(store, font["fvar"].axes, font.normalizeLocation(location)) if store else None
    for tag, indices in features.items():
        for i in indices:
            lookup = table.LookupList.Lookup[i]
            for st in subtables(lookup):
                if getattr(st, "LookupType", lookup.LookupType) != 1 or glyph not in st.Coverage.glyphs:
                    continue
                value = st.Value if st.Format == 1 else st.Value[st.Coverage.glyphs.index(glyph)]
                vals = []
                for name, device in (("XPlacement", "XPlaDevice"), ("YPlacement", "YPlaDevice"),
                                     ("XAdvance", "XAdvDevice"), ("YAdvance", "YAdvDevice")):
                    v = getattr(value, name, 0) or 0
                    dev = getattr(value, device, None)
                    if dev is not None and inst is not None and dev.DeltaFormat == 0x8000:
                        v += inst[(dev.StartSize << 16) | dev.EndSize]
                    vals.append(round(v))
                out.setdefault(tag, tuple(vals))
    return out


def advance(font, glyph, location):
    width = font["hmtx"].metrics[glyph][0]
    hvar = font["HVAR"].table
    idx = hvar.AdvWidthMap.mapping[glyph] if hvar.AdvWidthMap else font.getGlyphID(glyph)
    inst = VarStoreInstancer(hvar.VarStore, font["fvar"].axes, font.normalizeLocation(location))
    return round(width + inst[idx])


def outline(font, glyph, location):
    pen = RecordingPen()
    gs = font.getGlyphSet(location=location)
    gs[glyph].draw(pen)
    return [(op, tuple((round(x), round(y)) for x, y in args)) for op, args in pen.value]


def describe(font, glyph, gsub_features, gpos_features):
    d = {"vadv": font["vmtx"].metrics[glyph][0] if "vmtx" in font else None}
    for w in WEIGHTS:
        loc = {"wght": w}
        d[f"outline@{w}"] = outline(font, glyph, loc)
        d[f"adv@{w}"] = advance(font, glyph, loc)
        d[f"pos@{w}"] = single_pos(font, glyph, gpos_features, loc)
    subst = single_subst(font, glyph, gsub_features)
    d["subst"] = {tag: outline(font, g, {"wght": 900}) for tag, g in sorted(subst.items())}
    return d


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--slices", required=True)
    args = parser.parse_args()
    with open(os.path.join(args.slices, "manifest.json")) as f:
        manifest = json.load(f)
    names = mfs.source_names(args.source)
    plan, _ = mfs.partition(args.source, names)
    problems = 0
    checked = 0
    for face in manifest["faces"]:
        out = TTFont(os.path.join(args.slices, face["file"]))
        out_cmap = out.getBestCmap()
        og, op = lookups_for(out, "GSUB"), lookups_for(out, "GPOS")
        for src, cps in plan[face["id"]]:
            if src == mfs.DRAWN:  # the tool's own marks: no source to compare with
                continue
            font = TTFont(mfs.source_path(args.source, src))
            cmap = font.getBestCmap()
            sg, sp = lookups_for(font, "GSUB"), lookups_for(font, "GPOS")
            for cp in cps:
                a = describe(font, cmap[cp], sg, sp)
                b = describe(out, out_cmap[cp], og, op)
                checked += 1
                if a != b:
                    problems += 1
                    keys = [k for k in a if a[k] != b.get(k)]
                    if problems <= 20:
                        print(f"{face['id']} U+{cp:04X} from {src}: differs in {keys}")
    print(f"checked {checked} code points, {problems} differ")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
