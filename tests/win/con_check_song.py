#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a small song for the Windows console checks: three voices with an
envelope, a tempo of 323 (13.99... frames per tick, truncated to 13) and then
the default 2048, so that the tick arithmetic of both builds is exercised.

    con_check_song.py OUT.vmus [ENDLESS.vmus]

ENDLESS.vmus, if named, is a song that never ends: one voice holds a note and
then rests on STOP, so a player plays it until it is stopped.
"""
import struct
import sys

OP_GAP, OP_ATTACK, OP_DECAY, OP_VOLUME, OP_SUSTAIN, OP_RELEASE = 193, 195, 196, 197, 198, 199
OP_REST, OP_STOP, OP_TEMPO, OP_DONE = 192, 203, 204, 255


def song(voices, title):
    data = bytearray([len(voices)]) + bytearray(2 * len(voices))
    for i, commands in enumerate(voices):
        data[1 + 2 * i:3 + 2 * i] = struct.pack('<H', len(data))
        for op, operand in commands:
            data += bytes([op]) + struct.pack('<H', operand)
    data += bytes([0])  # the byte between the last end command and the title
    for line in title:
        data += line.ljust(40).encode('ascii')
    return bytes(data)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit('usage: con_check_song.py OUT.vmus [ENDLESS.vmus]')
    envelope = [(OP_ATTACK, 6000), (OP_VOLUME, 65000), (OP_DECAY, 800), (OP_SUSTAIN, 40000),
                (OP_RELEASE, 1500), (OP_GAP, 4)]
    v0 = envelope + [(OP_TEMPO, 323), (40, 30), (60, 25), (OP_REST, 5), (OP_TEMPO, 2048), (80, 40), (66, 60),
                     (OP_DONE, 0)]
    v1 = envelope + [(100, 20), (120, 33), (110, 90), (90, 40), (OP_DONE, 0)]
    v2 = envelope + [(20, 50), (30, 50), (24, 60), (OP_DONE, 0)]
    with open(sys.argv[1], 'wb') as f:
        f.write(song([v0, v1, v2], ['WINE CHECK', 'TEMPO 323 THEN 2048', '', '']))
    if len(sys.argv) == 3:
        held = envelope + [(50, 200), (OP_STOP, 0), (OP_DONE, 0)]
        with open(sys.argv[2], 'wb') as f:
            f.write(song([held], ['ENDLESS', 'RESTS ON STOP FOR EVER', '', '']))


if __name__ == '__main__':
    main()
