#!/usr/bin/env python3
"""What a process tree's memory is made of, by mapping.

    bench/memory_breakdown.py PID [--top N] [--mappings N]

Reads /proc/P/smaps of PID and of every process below it and sorts each
mapping into a kind: the malloc heap (brk) and glibc's per-thread arenas,
thread stacks, JIT code, the JavaScript engine's and other anonymous
regions, each shared library (its private dirty pages are its relocations
and globals), fonts, the ICU data, shared-memory buffers (memfd, /dev/shm:
the web processes' painted tiles and the GPU's buffers), SQLite files and
other files. Prints, per process, PSS, USS (private pages) and the private dirty pages
of each kind, largest first, and optionally the largest single mappings.

USS still moves with what else runs: a library's pages that no other
process maps count as private, so with no other program of the same
engine on the machine the engine's code (tens of MB) joins each tree's
USS, and leaves it again once one runs beside it (another helper's tests,
a browser). The private dirty pages are those the tree wrote itself (its
heaps, the libraries' relocations and globals): they do not move with the
machine, and are the figure to compare two builds by.

Anonymous mappings carry no name, so their kind is read from their shape:
glibc gives a thread arena a 64 MB aligned reservation (read-write part
followed by an inaccessible rest), a thread stack sits above a one-page
guard, JIT code is executable, the JavaScript heap reserves large aligned
regions that it commits in pieces.
"""

import argparse
import os
import re
import sys

HEADER = re.compile(r'^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ (\d+)\s*(.*)$')
FIELD = re.compile(r'^(\w+):\s+(\d+) kB')
ARENA = 64 << 20
PAGE = 4096


def children_of():
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rfind(')') + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    return children


def tree(pid):
    children = children_of()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(sorted(children.get(p, [])))
    return found


def read_smaps(pid):
    """The mappings of `pid`: (start, end, perms, path, fields in kB).

    The kernel takes the process's mappings afresh for each read of the
    file and goes on from the last address it gave, so a process that maps
    or grows memory meanwhile (a malloc arena growing splits its mapping)
    shows some mappings twice, which once counted one arena dozens of times.
    The file is read in as few reads as the kernel allows, and a mapping
    that starts below the end of the one before it is left out.
    """
    fd = os.open(f'/proc/{pid}/smaps', os.O_RDONLY)
    try:
        chunks = []
        while chunk := os.read(fd, 64 << 20):
            chunks.append(chunk)
    finally:
        os.close(fd)
    maps = []
    last_end = 0
    current = None
    for line in b''.join(chunks).decode(errors='replace').splitlines():
        m = HEADER.match(line)
        if m:
            start, end = int(m.group(1), 16), int(m.group(2), 16)
            current = None
            if start >= last_end:
                current = [start, end, m.group(3), m.group(5).strip(), {}]
                maps.append(current)
                last_end = end
            continue
        m = FIELD.match(line)
        if m and current is not None:
            current[4][m.group(1)] = int(m.group(2))
    return maps


LIBRARY_GROUPS = [
    ('libwebkit2gtk', 'lib WebKit'), ('libjavascriptcoregtk', 'lib JavaScriptCore'),
    ('libicudata', 'ICU data'), ('libicu', 'lib ICU code'),
    ('libLLVM', 'lib Mesa (LLVM)'), ('libgallium', 'lib Mesa (gallium)'),
    ('dri/', 'lib Mesa (dri)'), ('libGL', 'lib GL/EGL'), ('libEGL', 'lib GL/EGL'),
    ('libgst', 'lib GStreamer'), ('gstreamer-1.0/', 'lib GStreamer plugins'),
    ('libgtk-3', 'lib GTK'), ('libgdk-3', 'lib GTK'), ('libxapian', 'lib Xapian'),
    ('libsqlite3', 'lib SQLite'), ('libstdc++', 'lib C/C++ runtime'),
    ('libc.so', 'lib C/C++ runtime'), ('ld-linux', 'lib C/C++ runtime'),
    ('libsoup', 'lib soup/GLib'), ('libglib', 'lib soup/GLib'), ('libgio', 'lib soup/GLib'),
    ('libgobject', 'lib soup/GLib'), ('libharfbuzz', 'lib text (HarfBuzz, FreeType, Pango)'),
    ('libfreetype', 'lib text (HarfBuzz, FreeType, Pango)'),
    ('libpango', 'lib text (HarfBuzz, FreeType, Pango)'), ('libcairo', 'lib cairo/pixman'),
    ('libpixman', 'lib cairo/pixman'), ('libpoppler', 'lib poppler'), ('libpdfium', 'lib poppler'),
    ('libcrypto', 'lib OpenSSL'), ('libssl', 'lib OpenSSL'),
]


def library_kind(path):
    for needle, kind in LIBRARY_GROUPS:
        if needle in path:
            return kind
    return 'lib other'


def file_kind(path, exe=''):
    if exe and path.split(' (deleted)')[0] == exe:
        return 'program binary (code, data, assets)'
    if path == '[heap]':
        return 'malloc heap (brk)'
    if path == '[stack]':
        return 'thread stacks'
    if path in ('[vdso]', '[vvar]', '[vsyscall]', '[vvar_vclock]'):
        return 'kernel'
    if path.startswith('[anon:'):
        return 'anon ' + path[6:-1]
    if path.startswith('/memfd:'):
        return 'shared buffers (' + path.split(':', 1)[-1].split(' ')[0] + ')'
    if path.startswith('/dev/dri') or 'drm' in path:
        return 'GPU (dri)'
    if path.startswith('/SYSV') or path.startswith('/dev/zero'):
        return 'shared buffers (SysV)'
    if re.search(r'\.(ttf|otf|ttc|woff2?|pfb|pcf(\.gz)?)$', path, re.I):
        return 'fonts'
    if '/fontconfig/' in path:
        return 'fontconfig cache'
    if 'icudt' in path or '/icu/' in path:
        return 'ICU data'
    if re.search(r'\.so(\.[\d.]+)?( \(deleted\))?$', path) or '.so.' in path:
        return library_kind(path)
    if path.startswith('/dev/shm/') and not re.search(r'\.so(\.|$)', path):
        return 'shared buffers (shm)'
    if re.search(r'\.(db|sqlite)(-shm|-wal)?$', path) or path.endswith('-shm'):
        return 'SQLite files'
    if path.startswith('/usr/lib/locale') or path.endswith('.cache'):
        return 'locale and caches'
    return 'files other'


def classify(maps, exe=''):
    """Each mapping's kind; anonymous ones read from their neighbours."""
    kinds = []
    for i, (start, end, perms, path, _) in enumerate(maps):
        if path:
            kinds.append(file_kind(path, exe))
            continue
        size = end - start
        before = maps[i - 1] if i > 0 else None
        after = maps[i + 1] if i + 1 < len(maps) else None
        if 'x' in perms:
            kinds.append('JIT code')
        elif perms.startswith('---'):
            kinds.append('reserved (no access)')
        elif (start % ARENA == 0 and size <= ARENA and
              (size == ARENA or (after and not after[3] and after[2].startswith('---') and
                                 after[0] == end and after[1] - start == ARENA))):
            kinds.append('malloc thread arenas')
        elif (before and not before[3] and before[2].startswith('---') and
              before[1] == start and before[1] - before[0] == PAGE and size <= (16 << 20)):
            kinds.append('thread stacks')
        elif size >= (64 << 20):
            kinds.append('anon large regions (JS heap, libpas)')
        else:
            kinds.append('anon other (malloc large blocks, JS, buffers)')
    return kinds


def write_back_files():
    """Writes the machine's dirty file pages back first: a file written
    shortly before (a program just built or installed, with the machine
    holding written pages for minutes) keeps its pages dirty in the page
    cache until then, and each process that maps them counts them as its
    own private dirty pages (16 MB of a freshly installed program's)."""
    os.sync()


def process_breakdown(pid):
    maps = read_smaps(pid)
    try:
        exe = os.readlink(f'/proc/{pid}/exe')
    except OSError:
        exe = ''
    totals = {}
    mappings = []
    for (start, end, perms, path, fields), kind in zip(maps, classify(maps, exe)):
        pss = fields.get('Pss', 0)
        uss = fields.get('Private_Clean', 0) + fields.get('Private_Dirty', 0)
        dirty = fields.get('Private_Dirty', 0)
        t = totals.setdefault(kind, [0, 0, 0])
        t[0] += pss
        t[1] += uss
        t[2] += dirty
        mappings.append((pss, uss, kind, f'{start:x}-{end:x} {perms} {(end - start) >> 10} kB {path}'))
    return totals, mappings


def name_of(pid):
    with open(f'/proc/{pid}/comm') as f:
        return f.read().strip()


def breakdown(pid, top=14, largest=0, out=sys.stdout):
    """Prints the tree's breakdown; returns {process name: (pss kB, uss kB, dirty kB)}."""
    summary = {}
    write_back_files()
    for p in tree(pid):
        try:
            totals, mappings = process_breakdown(p)
            name = name_of(p)
        except OSError:
            continue
        pss = sum(t[0] for t in totals.values())
        uss = sum(t[1] for t in totals.values())
        dirty = sum(t[2] for t in totals.values())
        summary[f'{name}[{p}]'] = (pss, uss, dirty)
        print(f'{name} [{p}]: PSS {pss / 1024:.1f} MB, USS {uss / 1024:.1f} MB, '
              f'dirty {dirty / 1024:.1f} MB', file=out)
        print(f'  {"kind":52} {"PSS MB":>8} {"USS MB":>8} {"dirty MB":>9}', file=out)
        rows = sorted(totals.items(), key=lambda kv: -kv[1][0])
        for kind, (kpss, kuss, kdirty) in rows[:top]:
            print(f'  {kind:52} {kpss / 1024:8.1f} {kuss / 1024:8.1f} {kdirty / 1024:9.1f}', file=out)
        rest = rows[top:]
        if rest:
            print(f'  {"(" + str(len(rest)) + " other kinds)":52} '
                  f'{sum(r[1][0] for r in rest) / 1024:8.1f} {sum(r[1][1] for r in rest) / 1024:8.1f}',
                  file=out)
        for kpss, kuss, kind, text in sorted(mappings, reverse=True)[:largest]:
            print(f'    {kpss / 1024:7.1f} {kuss / 1024:7.1f}  {kind}: {text}', file=out)
    pss = sum(v[0] for v in summary.values())
    uss = sum(v[1] for v in summary.values())
    dirty = sum(v[2] for v in summary.values())
    print(f'tree: PSS {pss / 1024:.1f} MB, USS {uss / 1024:.1f} MB, dirty {dirty / 1024:.1f} MB',
          file=out)
    return summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('pid', type=int)
    parser.add_argument('--top', type=int, default=14, help='kinds shown per process')
    parser.add_argument('--mappings', type=int, default=0, help='largest mappings shown per process')
    args = parser.parse_args()
    breakdown(args.pid, args.top, args.mappings)


if __name__ == '__main__':
    sys.exit(main())
