// SPDX-License-Identifier: MIT
// Writes the fuzzers' seed corpus into the directory named on the command
// line: small songs built from commands, each using a few opcodes the way a
// real song does, so that mutation starts from playable files.
#include <cstdio>
#include <string>

#include "tests/song_builder.h"

// Builds six small songs in memory and writes each to its own .vmus file in a directory that must
// already exist, since fopen creates no directories. Each block in main chains builder calls, then
// hands the finished bytes to write_seed. Its 0 or 1 is OR-ed into the exit status, so one failed
// file does not stop the later ones.
static int write_seed(const std::string& dir, const char* name, const SongBuilder& song) {
    const std::string path = dir + "/" + name + ".vmus";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 1;
    }
    const size_t n = std::fwrite(song.bytes.data(), 1, song.bytes.size(), f);
    // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close
    // after a complete fwrite.
    const int closed = std::fclose(f);
    return n == song.bytes.size() && closed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    int failed = 0;

    SongBuilder one(1);
    one.voice(0).note(48, 20).rest(10).note(50, 20).done().title("ONE VOICE", "SEED");
    failed |= write_seed(dir, "one_voice", one);

    SongBuilder env(3);
    env.voice(0).cmd(SONG_OP_ATTACK, 0x1000).cmd(SONG_OP_DECAY, 0x0100).cmd(SONG_OP_SUSTAIN, 0x8000).cmd(SONG_OP_RELEASE, 0x0800);
    env.cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_GAP, 4).note(60, 16).rest(8).done();
    env.voice(1).raw(SONG_OP_TRANS, 12, 0xFF).note(61, 12).raw(SONG_OP_VOICE, 0, 0x05).note(30, 12).stop();
    env.voice(2).raw(SONG_OP_PERC, 0, 0x60).note(10, 6).raw(SONG_OP_PERC, 0, 0x00).note(11, 6).done();
    env.title("ENVELOPES", "TRANSPOSE AND VOICE", "PERCUSSION");
    failed |= write_seed(dir, "envelopes", env);

    SongBuilder sub(2);
    sub.voice(0);
    // Taken before the first CALL is emitted, because the routine's offset is known only once both
    // voices are written.
    const uint16_t call_at = static_cast<uint16_t>(sub.here());
    sub.cmd(SONG_OP_CALL, 0).cmd(SONG_OP_CALL, 0).done();  // operands patched below
    sub.voice(1).cmd(SONG_OP_CALL, 0).rest(30).done();
    const uint16_t routine = sub.subroutine();
    sub.note(40, 8).note(44, 8).cmd(SONG_OP_RETURN, routine);
    // Commands take three bytes: voice 0's CALLs lie at +0 and +3, its done() at +6, voice 1's
    // CALL at +9. Adding a command before the last CALL shifts these offsets.
    for (uint16_t at : {call_at, static_cast<uint16_t>(call_at + 3), static_cast<uint16_t>(call_at + 9)}) {
        // Low byte first: a routine at 0x0123 is stored as 0x23, 0x01.
        sub.bytes[at + 1] = static_cast<uint8_t>(routine & 0xFF);
        sub.bytes[at + 2] = static_cast<uint8_t>(routine >> 8);
    }
    sub.title("SUBROUTINES");
    failed |= write_seed(dir, "subroutines", sub);

    SongBuilder twelve(12);
    // Notes run from 24 to 156, which still fits uint8_t.
    for (int v = 0; v < 12; ++v) twelve.voice(v).note(static_cast<uint8_t>(24 + 12 * v), 10).stop();
    twelve.voice(11).note(100, 40).done().title("TWELVE VOICES");
    failed |= write_seed(dir, "twelve_voices", twelve);

    SongBuilder tempo(1);
    tempo.voice(0).cmd(SONG_OP_TEMPO, 65534).note(70, 3).cmd(SONG_OP_TEMPO, 40).note(72, 50).cmd(SONG_OP_TEMPO, 0).note(74, 9);
    tempo.done().title("TEMPO");
    failed |= write_seed(dir, "tempo", tempo);

    SongBuilder rests(2);
    // Neither voice gets a done(), unlike in the other seeds.
    rests.voice(0).note(20, 5).stop();
    rests.voice(1).rest(5).stop();
    failed |= write_seed(dir, "never_ends", rests);
    return failed;
}
