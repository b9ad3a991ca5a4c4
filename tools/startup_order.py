#!/usr/bin/env python3
"""Writes the order in which the program's link lays out its functions.

    tools/startup_order.py BUILD PROFILE... > app/startup_order.txt

BUILD is a build configured without the tests (BQ_BUILD_TESTS=OFF, whose
files are compiled with a section per function); each PROFILE is what
cachegrind wrote for one run of BUILD/app/brindlequay, one per way of using
it, the most common first:

    valgrind --tool=cachegrind --cache-sim=no --demangle=no \\
      --cachegrind-out-file=PROFILE build/app/brindlequay [BOOK]

(a start to the library's grid of covers, a PDF opened and a few pages
turned, an EPUB the same; the run ends with SIGTERM, as a window closed
does).

Prints the section of every function of the program a profile ran, one a
line: first those every profile ran, then those of the first profile only,
of the second, and so on, each group in the order the functions had in the
link that was profiled. The sections are read from the objects and archives
the program is linked from (its link command in BUILD's build.ninja), since the compiler
names a function's section after where it puts it (`.text.`, `.text.startup.`
for what runs once at start, `.text.unlikely.` for the cold part of one).
"""

import os
import re
import shlex
import subprocess
import sys


def ran_functions(profile):
    """The names of the functions a cachegrind profile counts."""
    names = set()
    with open(profile, errors='replace') as f:
        for line in f:
            if line.startswith('fn='):
                names.add(line[3:].rstrip('\n'))
    return names


def link_inputs(build):
    """The objects and archives of the program's link, as absolute paths."""
    commands = subprocess.run(['ninja', '-C', build, '-t', 'commands', 'app/brindlequay'],
                              capture_output=True, text=True, check=True).stdout.splitlines()
    inputs = []
    for word in shlex.split(commands[-1]):
        if word.endswith('.o') or word.endswith('.a'):
            path = os.path.normpath(os.path.join(build, word))
            if os.path.exists(path) and path not in inputs:
                inputs.append(path)
    return inputs


SECTION_LINE = re.compile(r'^\s*\[\s*(\d+)\]\s+(\S+)')
SYMBOL_LINE = re.compile(r'^\s*\d+:\s+[0-9a-f]+\s+\d+\s+FUNC\s+\S+\s+\S+\s+(\d+)\s+(\S+)')


def function_sections(paths):
    """Maps each function symbol of the objects to the sections that hold it."""
    sections_of = {}
    for path in paths:
        out = subprocess.run(['readelf', '-SsW', path], capture_output=True, text=True,
                             check=True).stdout
        names = {}
        for line in out.splitlines():
            if line.startswith('File: '):
                names = {}
                continue
            m = SECTION_LINE.match(line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = SYMBOL_LINE.match(line)
            if m and m.group(1) in names:
                section = names[m.group(1)]
                if section.startswith('.text'):
                    sections_of.setdefault(m.group(2), []).append(section)
    return sections_of


def program_functions(program):
    """The function symbols of the linked program, in address order."""
    out = subprocess.run(['nm', '--defined-only', '-n', program], capture_output=True,
                         text=True, check=True).stdout
    order = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in 'tTwW':
            order.append(parts[2])
    return order


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    build, profiles = sys.argv[1], sys.argv[2:]
    ran = [ran_functions(p) for p in profiles]
    every = set.intersection(*ran)
    groups = [every] + [names - every for names in ran]
    order = program_functions(os.path.join(build, 'app', 'brindlequay'))
    sections_of = function_sections(link_inputs(build))
    written = set()
    for group in groups:
        for name in order:
            if name not in group:
                continue
            for section in sections_of.get(name, []):
                if section not in written:
                    written.add(section)
                    print(section)


if __name__ == '__main__':
    main()
