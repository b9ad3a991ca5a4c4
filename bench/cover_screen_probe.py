#!/usr/bin/env python3
"""Starts a program and times its first screen of book covers, to the last change.

    bench/cover_screen_probe.py X Y W H [--colours N] [--quiet MS] [--timeout S]
        [--click CX CY --ready RX RY RW RH] -- PROGRAM ARGS...

Starts PROGRAM and reads the rectangle (X, Y, W, H) of $DISPLAY every few
milliseconds. The screen of covers counts as drawn once the rectangle holds
at least N distinct colours (default 200: a grid of pictures has thousands,
a grid of coloured placeholders with their titles a few dozen) and has then
not changed for MS milliseconds (default 1500, longer than any wait between
two covers arriving). Prints the milliseconds from the start to the last
change of the rectangle before that quiet time, and the program's process
id, and leaves the program running; exits 1 if the covers did not settle
before the timeout.

With --click, the program's first frame (the rectangle RX RY RW RH holding
24 colours) is awaited first and the point CX CY is clicked at once, as a
user who goes straight to a view that is not the opening one would; the
time still runs from the start.
"""

import argparse
import hashlib
import subprocess
import sys

from first_paint_probe import colours_in, monotonic_ms, probe_arguments, watch


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('rect', nargs=4, type=int)
    parser.add_argument('--colours', type=int, default=200)
    parser.add_argument('--quiet', type=float, default=1500.0)
    parser.add_argument('--timeout', type=float, default=40.0)
    parser.add_argument('--click', nargs=2, type=int)
    parser.add_argument('--ready', nargs=4, type=int)
    args, command, grab = probe_arguments(parser)
    if bool(args.click) != bool(args.ready):
        parser.error('--click needs --ready')

    state = {'clicked': not args.click, 'digest': None, 'drawn': False, 'changes': []}

    def settled(begin):
        if not state['clicked']:
            image = grab(*args.ready)
            if image and colours_in(image, 24) >= 24:
                print(f'first frame at {monotonic_ms() - begin:.0f} ms, clicked', file=sys.stderr)
                # Not waited for: xdotool's click takes about 100 ms to return
                # after the click is delivered, and the screen must be read
                # meanwhile.
                state['clicker'] = subprocess.Popen(['xdotool', 'mousemove', str(args.click[0]),
                                                     str(args.click[1]), 'click', '1'])
                state['clicked'] = True
            return None
        image = grab(*args.rect)
        now = monotonic_ms()
        if image is None:
            return None
        digest = hashlib.blake2b(image[0], digest_size=16).digest()
        changes = state['changes']
        if digest != state['digest']:
            state['digest'] = digest
            count = colours_in(image, 1 << 30)
            changes.append((now - begin, count))
            state['drawn'] = state['drawn'] or count >= args.colours
        elif state['drawn'] and now - begin - changes[-1][0] >= args.quiet:
            # Where the time went, for reading beside the figure.
            shown = ', '.join(f'{at:.0f} ms ({n} colours)' for at, n in changes[-8:])
            print(f'{len(changes)} changes, the last: {shown}', file=sys.stderr)
            if state.get('clicker'):
                state['clicker'].wait()
            return changes[-1][0]
        return None
    return watch(command, args.timeout, 'its covers', settled)


if __name__ == '__main__':
    sys.exit(main())
