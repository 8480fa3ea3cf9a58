// SPDX-License-Identifier: MIT
// The command interpreter and the tick driver on small songs built here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// Tone period written on chip 0, channel A (voice 0), as the chip holds it:
// registers 0 and 1, the high part masked to 4 bits.
int period_a(const Engine& e) { return e.chips[0].regs[0] | e.chips[0].regs[1] << 8; }

// Notes 24 apart are an octave apart, so the period halves: note 0 gives 0x121E and note 24 gives
// 0x090F.
TEST(SeqNote, PeriodsOfNoteNumbers) {
    // n reached with TRANS transpose/mask and a NOTE opcode.
    const struct { int n, period; } cases[] = {
        {0, 0x121E}, {1, 0x119C}, {24, 0x090F}, {25, 0x08CE}, {49, 0x0466},
        {96, 0x0121}, {191, 0x0012}, {255, 0x0002}, {2, 0x111B}, {47, 0x04AA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        SongBuilder s(1);
        // The highest NOTE opcode used is 191, so larger n are reached by transposing it: 255 is
        // 191 + 64. The 0xFF mask keeps the low bit of n, which the default mask would drop.
        s.voice(0).raw(SONG_OP_TRANS, static_cast<uint8_t>(c.n > 191 ? c.n - 191 : 0), 0xFF);
        s.note(static_cast<uint8_t>(c.n > 191 ? 191 : c.n), 5).done();
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, s), 0);
        seq_tick(*e, 0, nullptr);
        EXPECT_EQ(period_a(*e), c.period & 0x0FFF) << "the chip keeps 4 bits of the high part";
        // The voice keeps the opcode as written, before transposition, so n = 255 still shows 191.
        EXPECT_EQ(e->voices[0].note, c.n > 191 ? 191 : c.n);
    }
}

TEST(SeqNote, CoarseValuesBeforeTheChipMasksThem) {
    // NOTE computes the period from the table shifted by the octave; n 0..4
    // give a coarse byte of 16..18, of which the chip keeps the low 4 bits.
    const struct { uint8_t n, coarse, fine; } cases[] = {
        {0, 0x12, 0x1E}, {1, 0x11, 0x9C}, {2, 0x11, 0x1B}, {3, 0x10, 0x9F}, {4, 0x10, 0x25},
        {5, 0x0F, 0xB0}, {24, 0x09, 0x0F}, {25, 0x08, 0xCE}, {49, 0x04, 0x66}, {255, 0x00, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.n));
        // 0xEE appears in no expected pair, so an output left unwritten fails the comparison.
        uint8_t coarse = 0xEE, fine = 0xEE;
        seq_note_period(c.n, &coarse, &fine);
        EXPECT_EQ(coarse, c.coarse);
        EXPECT_EQ(fine, c.fine);
    }
}

TEST(SeqNote, DefaultMaskPairsOpcodesAndTranspositionWraps) {
    // An empty trans leaves out the TRANS command, so the voice plays with the transpose and mask
    // it has after loading.
    auto play = [](std::vector<uint8_t> trans, uint8_t op) {
        SongBuilder s(1);
        s.voice(0);
        if (!trans.empty()) s.raw(SONG_OP_TRANS, trans[0], trans[1]);
        s.note(op, 3).done();
        auto e = fresh_engine();
        EXPECT_EQ(load(*e, s), 0);
        seq_tick(*e, 0, nullptr);
        return period_a(*e);
    };
    // 40 and 41 differ only in bit 0, which the default mask drops; with mask 0xFF they are
    // separate notes.
    EXPECT_EQ(play({}, 40), play({}, 41));
    EXPECT_NE(play({0, 0xFF}, 40), play({0, 0xFF}, 41));
    // transpose 200 + note 100 = 300 -> n 44: index 20, octave 1.
    EXPECT_EQ(play({200, 0xFF}, 100), 0x0515);
}

// Collects what the hooks see, in call order. The hooks get only the context pointer and their
// arguments, so the engine is reached through e, which must be set before the first tick.
struct Recorder {
    std::vector<std::string> events;
    Engine* e = nullptr;
};

// Reads register 8, the amplitude of chip 0's channel A, at the moment of the call; the value
// shows whether the hook ran before or after the register write.
void note_hook(void* ctx, int voice) {
    auto* r = static_cast<Recorder*>(ctx);
    r->events.push_back("note " + std::to_string(voice) + " amp " + std::to_string(r->e->chips[0].regs[8]));
}
// Records the level passed in beside the voice's volume and the chip register, so that one string
// shows which of the two was already updated.
void level_hook(void* ctx, int voice, int level) {
    auto* r = static_cast<Recorder*>(ctx);
    r->events.push_back("level " + std::to_string(voice) + " " + std::to_string(level) + " volume " +
                        std::to_string(r->e->voices[voice].volume) + " amp " +
                        std::to_string(r->e->chips[0].regs[8]));
}

// The example envelope: attack 0x4000 to 0xF000, decay 0x100 to 0xA000,
// release 0x800 from four ticks before the note's end, then STOP.
TEST(SeqTick, EnvelopeExampleTickByTick) {
    SongBuilder s(1);
    s.voice(0)
        .cmd(SONG_OP_ATTACK, 0x4000)
        .cmd(SONG_OP_VOLUME, 0xF000)
        .cmd(SONG_OP_DECAY, 0x0100)
        .cmd(SONG_OP_SUSTAIN, 0xA000)
        .cmd(SONG_OP_RELEASE, 0x0800)
        .cmd(SONG_OP_GAP, 4)
        .note(60, 10)
        .stop();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    Recorder rec;
    rec.e = e.get();
    e->hook_ctx = &rec;
    e->seq_level_hook = level_hook;
    // Volume is the top four bits of level, 0xEF00 giving 14. The fourth tick would reach 0x10000,
    // passes the peak and is set to 0xF000, entering decay. With a gap of 4, the first release
    // tick is the one that leaves duration at 3: 0xEE00 - 0x800 = 0xE600. The register is written
    // only when the volume changes, so 0xEE00, still 14, writes nothing.
    const struct { int duration, state, level, volume; bool written; } ticks[] = {
        {9, 0, 0x4000, 4, true},   {8, 0, 0x8000, 8, true},   {7, 0, 0xC000, 12, true},
        {6, 1, 0xF000, 15, true},  {5, 1, 0xEF00, 14, true},  {4, 1, 0xEE00, 14, false},
        {3, 3, 0xE600, 14, false}, {2, 3, 0xDE00, 13, true},  {1, 3, 0xD600, 13, false},
        {0, 3, 0xCE00, 12, true},  {-1, 3, 0xC600, 12, false},
    };
    int t = 0;
    for (const auto& k : ticks) {
        SCOPED_TRACE(t++);
        // Emptied each tick, so the size checked below counts this tick's level writes alone.
        rec.events.clear();
        ASSERT_EQ(seq_tick(*e, 0, nullptr), 1);
        const Voice& v = e->voices[0];
        EXPECT_EQ(v.duration, k.duration);
        EXPECT_EQ(v.env_state, k.state);
        EXPECT_EQ(v.level, k.level);
        EXPECT_EQ(v.volume, k.volume);
        EXPECT_EQ(e->chips[0].regs[8], k.volume);
        EXPECT_EQ(rec.events.size(), k.written ? 1u : 0u);
    }
    // The voice table ends at byte 3 and seven commands of 3 bytes follow, so the STOP is at 24.
    // The voice stays there while its duration runs on to -1.
    EXPECT_EQ(e->voice_pc[0], 1 + 2 + 7 * 3) << "resting on the STOP";
}

TEST(SeqTick, HooksSeeNoteBeforeWritesAndLevelBeforeAmplitude) {
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_ATTACK, 0x5000).cmd(SONG_OP_VOLUME, 0xFFFF).note(60, 2).note(62, 2).done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    Recorder rec;
    rec.e = e.get();
    e->hook_ctx = &rec;
    e->seq_note_hook = note_hook;
    e->seq_level_hook = level_hook;
    seq_tick(*e, 0, nullptr);
    seq_tick(*e, 0, nullptr);
    seq_tick(*e, 0, nullptr);
    // The level climbs by 0x5000 a tick: 5, 10, 15. The second NOTE zeroes the register but not
    // the level, so its attack goes on from 0xA000 to 0xF000.
    const std::vector<std::string> want = {
        "note 0 amp 0",              // first note: amplitude still 0 from reset
        "level 0 5 volume 5 amp 0",  // volume updated, register not yet written
        "level 0 10 volume 10 amp 5",
        "note 0 amp 10",             // the second NOTE writes 0 after its hook
        "level 0 15 volume 15 amp 0",
    };
    EXPECT_EQ(rec.events, want);
}

TEST(SeqExecute, CommandsSetTheirFields) {
    SongBuilder s(2);
    s.voice(0)
        .cmd(SONG_OP_GAP, 0x1234)
        .raw(SONG_OP_TRANS, 7, 0xF0)
        .cmd(SONG_OP_ATTACK, 0xFFFF)
        .cmd(SONG_OP_DECAY, 3)
        .cmd(SONG_OP_VOLUME, 0x8000)
        .cmd(SONG_OP_SUSTAIN, 0x4000)
        .cmd(SONG_OP_RELEASE, 0x200)
        .cmd(SONG_OP_TEMPO, 4097)
        .raw(SONG_OP_VOICE, 0xAA, 0x0E)  // byte 1 ignored; channel 2, chip 3
        .raw(230, 1, 2)
        .rest(5)
        .done();
    s.voice(1).rest(100).done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    // Set to something other than 0x38, so that the check below proves VOICE resets the voice's
    // mixer copy.
    e->voices[0].mixer = 0x3F;
    const uint8_t mixer3 = e->chips[3].regs[7];
    ASSERT_EQ(seq_tick(*e, 0, nullptr), 1);
    const Voice& v = e->voices[0];
    EXPECT_EQ(v.gap, 0x1234);
    EXPECT_EQ(v.transpose, 7);
    EXPECT_EQ(v.note_mask, 0xF0);
    EXPECT_EQ(v.attack_rate, 0xFFFF);
    EXPECT_EQ(v.decay_rate, 3);
    EXPECT_EQ(v.peak_level, 0x8000);
    EXPECT_EQ(v.sustain_level, 0x4000);
    EXPECT_EQ(v.release_rate, 0x200);
    // The operand is halved: 4097 / 2 = 2048.
    EXPECT_EQ(e->tempo, 2048) << "TEMPO drops the lowest bit";
    // The low two bits of byte 2 are the channel and the bits above them the chip: 0x0E is binary
    // 11 10, chip 3 and channel 2.
    EXPECT_EQ(v.channel, 2);
    EXPECT_EQ(v.chip, 3);
    EXPECT_EQ(v.mixer, 0x38);
    EXPECT_EQ(e->chips[3].regs[7], mixer3) << "VOICE does not write the mixer";
    EXPECT_EQ(v.env_state, ENV_OFF) << "REST releases: level 0 falls off at once";
    EXPECT_EQ(v.duration, 4);
    // Eleven commands ran in this one tick, counting opcode 230, which is unknown but still takes
    // its 3 bytes. The REST ends the run.
    EXPECT_EQ(e->voice_pc[0], 1 + 4 + 11 * 3);
}

TEST(SeqExecute, PercussionSwitchesTheMixerFromTheVoiceCopy) {
    // A set mixer bit switches a source off: bits 0 to 2 are tone and 3 to 5 noise, for channels A
    // to C. Noise only on A sets bit 0 and clears bit 3, so 0x38 becomes 0x31. Tone only on B
    // clears bit 1 and sets bit 4, so 0x05 becomes 0x15.
    const struct { const char* name; uint8_t voice_cmd_b2; uint8_t b1, b2; uint8_t start_mixer, mixer; } cases[] = {
        {"noise only on A", 0x00, 0, 0x60, 0x38, 0x31},
        {"noise only on C, other bits from the copy", 0x02, 0, 0xFF, 0x00, 0x04},
        {"tone only on B", 0x01, 0, 0x20, 0x05, 0x15},
        {"byte 1 non-zero does nothing", 0x00, 1, 0x60, 0x38, 0x38},
        {"channel 3 writes its copy unchanged", 0x03, 0, 0x60, 0x2A, 0x2A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongBuilder s(1);
        s.voice(0).raw(SONG_OP_VOICE, 0, c.voice_cmd_b2).raw(SONG_OP_PERC, c.b1, c.b2).rest(5).done();
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, s), 0);
        // VOICE resets the copy to 0x38; give it a start value after it.
        ASSERT_EQ(seq_execute(*e, 0, SONG_OP_VOICE), 0);
        e->voices[0].mixer = c.start_mixer;
        // 0x99 is no row's result, so it shows whether PERC wrote the register at all. It also
        // differs from the voice's copy, which proves that the new value is built from the copy
        // and not from the chip.
        psg_write(e->chips[0], 7, 0x99);
        ASSERT_EQ(seq_execute(*e, 0, SONG_OP_PERC), 0);
        EXPECT_EQ(e->voices[0].mixer, c.mixer);
        EXPECT_EQ(e->chips[0].regs[7], c.b1 ? 0x99 : c.mixer);
    }
}

TEST(SeqExecute, EndCommandAndUnknownOpcodes) {
    SongBuilder s(1);
    s.voice(0).raw(206, 1, 1).raw(254, 0, 0).raw(SONG_OP_STOP, 0, 0).done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    // seq_execute takes the opcode as an argument and the operands from the voice's position, so
    // each call here must match the command the voice stands on.
    EXPECT_EQ(seq_execute(*e, 0, 206), 0);
    EXPECT_EQ(e->voice_pc[0], 6);
    EXPECT_EQ(seq_execute(*e, 0, 254 + 256), 0) << "only the low 8 bits count";
    EXPECT_EQ(seq_execute(*e, 0, SONG_OP_STOP), 0) << "executed directly, STOP moves on";
    EXPECT_EQ(e->voice_pc[0], 12);
    EXPECT_EQ(seq_execute(*e, 0, SONG_OP_DONE), 1);
    EXPECT_EQ(e->voice_pc[0], 13) << "one byte past the end command";
}

// A subroutine begins with one 2-byte return slot per voice, and its commands follow them. CALL
// stores the return offset in the calling voice's own slot and RETURN names the subroutine to find
// that slot again, so two voices can be inside at once.
TEST(SeqExecute, TwoVoicesShareASubroutineAndReturnHome) {
    SongBuilder s(2);
    const uint16_t sub_at = 5 + 6 * 3;  // after the two voices' streams below
    s.voice(0).cmd(SONG_OP_CALL, sub_at).rest(3).done();
    s.voice(1).rest(1).cmd(SONG_OP_CALL, sub_at).stop();
    ASSERT_EQ(s.here(), sub_at);
    const uint16_t sub = s.subroutine();
    s.note(50, 2).cmd(SONG_OP_RETURN, sub);
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    seq_tick(*e, 0, nullptr);  // voice 0 calls and plays its note
    EXPECT_EQ(song_peek16(*e, sub), 5 + 3);
    // Past the 4 bytes of slots and the 3-byte NOTE, so voice 0 waits on the RETURN.
    EXPECT_EQ(e->voice_pc[0], sub + 4 + 3);
    seq_tick(*e, 0, nullptr);  // voice 1 calls while voice 0 is inside
    // Voice 1's slot is the second one. It holds 20, the offset just after the CALL at 17.
    EXPECT_EQ(song_peek16(*e, sub + 2), 14 + 6);
    seq_tick(*e, 0, nullptr);  // voice 0 returns to its REST
    EXPECT_EQ(e->voice_pc[0], 5 + 6);
    EXPECT_EQ(e->voices[0].env_state, ENV_RELEASE);
    seq_tick(*e, 0, nullptr);  // voice 1 returns to its STOP
    EXPECT_EQ(e->voice_pc[1], 14 + 6);
}

TEST(SeqTick, EndInVoiceZeroEndsTheSongAfterAllVoicesRan) {
    SongBuilder s(6);
    s.voice(0).rest(2).done();
    for (int v = 1; v < 6; ++v) s.voice(v).cmd(SONG_OP_GAP, 7).note(40, 100).done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    double t = 0;
    EXPECT_EQ(seq_tick(*e, 0, &t), 1);
    EXPECT_EQ(seq_tick(*e, 0, &t), 1);
    const double before = t;
    // Makes voices 1 to 5 fetch their DONE in the same tick as voice 0, to show that voice 0's end
    // does not cut the others short.
    for (int v = 1; v < 6; ++v) e->voices[v].duration = 0;  // all due in the last tick
    EXPECT_EQ(seq_tick(*e, 0, &t), 0);
    EXPECT_EQ(e->playing, 0);
    EXPECT_EQ(t, before) << "the ending tick adds no time";
    for (int v = 1; v < 6; ++v) {
        SCOPED_TRACE(v);
        // Voice v's stream starts at 19 + 9 * (v - 1). GAP and NOTE take 6 bytes and DONE moves on
        // by 1.
        EXPECT_EQ(e->voice_pc[v], 19 + 9 * (v - 1) + 7) << "ran its DONE too";
    }
}

TEST(SeqTick, NoVoicesNeverEnds) {
    auto e = fresh_engine();
    double t = 0;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seq_tick(*e, 0, &t), 1);
    // A tick lasts tempo / 1017450 seconds, about 2 ms at the starting tempo of 2048.
    EXPECT_NEAR(t, 1000 * 2048 / 1017450.0, 1e-9);
}

TEST(SeqTick, EnvelopeCornerCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint16_t>> setup;
        int ticks;
        int level, state;
    };
    // The peak must be passed, not just met, to leave attack: two steps of 0x3000 land on 0x6000
    // and stay, and the third is cut back to 0x6000 and enters decay. In the last row the level
    // meets 0x2000 on the sixth tick, so nine ticks leave time for the change to sustain.
    const Case cases[] = {
        {"defaults make a silent note held at 13", {}, 20, 13, ENV_DECAY},
        {"attack 0 below the peak stays attacking", {{SONG_OP_ATTACK, 0}, {SONG_OP_VOLUME, 0x9000}}, 10, 0, ENV_ATTACK},
        {"landing on the peak stays in attack one tick", {{SONG_OP_ATTACK, 0x3000}, {SONG_OP_VOLUME, 0x6000}}, 2, 0x6000, ENV_ATTACK},
        {"then passes it", {{SONG_OP_ATTACK, 0x3000}, {SONG_OP_VOLUME, 0x6000}}, 3, 0x6000, ENV_DECAY},
        {"decay 0 holds the peak", {{SONG_OP_ATTACK, 0x8000}, {SONG_OP_VOLUME, 0x7000}, {SONG_OP_SUSTAIN, 0x1000}}, 50, 0x7000, ENV_DECAY},
        {"sustain reached", {{SONG_OP_ATTACK, 0x8000}, {SONG_OP_VOLUME, 0x7000}, {SONG_OP_DECAY, 0x1000}, {SONG_OP_SUSTAIN, 0x2000}}, 9, 0x2000, ENV_SUSTAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongBuilder s(1);
        s.voice(0);
        for (auto& [op, val] : c.setup) s.cmd(op, val);
        // Lasts longer than the 50 ticks of the longest row, so no later command disturbs the
        // envelope.
        s.note(30, 1000).done();
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, s), 0);
        for (int i = 0; i < c.ticks; ++i) seq_tick(*e, 0, nullptr);
        EXPECT_EQ(e->voices[0].level, c.level);
        EXPECT_EQ(e->voices[0].env_state, c.state);
    }
}

TEST(SeqTick, ReleaseZeroHoldsAndNoteAttacksFromTheReleaseLevel) {
    SongBuilder s(1);
    s.voice(0)
        .cmd(SONG_OP_ATTACK, 0x8000)
        .cmd(SONG_OP_VOLUME, 0x8000)
        .cmd(SONG_OP_RELEASE, 0)
        .note(30, 2)
        .rest(5)
        .cmd(SONG_OP_RELEASE, 0x1000)
        .cmd(SONG_OP_ATTACK, 0x100)
        .rest(2)
        .note(32, 10)
        .done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    // Two ticks of NOTE and five of REST. The next tick is the first to use the new release rate.
    for (int i = 0; i < 7; ++i) seq_tick(*e, 0, nullptr);
    EXPECT_EQ(e->voices[0].level, 0x8000) << "release 0 holds";
    EXPECT_EQ(e->voices[0].env_state, ENV_RELEASE);
    seq_tick(*e, 0, nullptr);  // release 0x1000 per tick
    seq_tick(*e, 0, nullptr);
    EXPECT_EQ(e->voices[0].level, 0x6000);
    seq_tick(*e, 0, nullptr);  // the NOTE: attack from 0x6000, not from 0
    EXPECT_EQ(e->voices[0].level, 0x6100);
    EXPECT_EQ(e->voices[0].env_state, ENV_ATTACK);
}

TEST(SeqTick, TempoTakesEffectInItsOwnTick) {
    SongBuilder s(1);
    s.voice(0).rest(1).cmd(SONG_OP_TEMPO, 2 * 969).rest(1).rest(1).done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    double t = 0;
    seq_tick(*e, 0, &t);
    EXPECT_EQ(seq_tick_frames(*e), 88);
    const double first = t;
    seq_tick(*e, 0, &t);
    EXPECT_EQ(e->tempo, 969);
    // The TEMPO is fetched at the start of the second tick, and that same tick already adds time
    // at the new tempo.
    EXPECT_NEAR(t - first, 969 / 1017450.0, 1e-15);
    EXPECT_EQ(seq_tick_frames(*e), VARIANT_PLUGIN ? 41 : 42);
}

TEST(SeqTick, FramesPerTickInThisBuildsArithmetic) {
    // Console: tempo / 23.071428571428573; plug-in: tempo * 0.04334365325077399.
    // At multiples of 323 the exact quotient is whole and the two roundings differ.
    struct Case { uint16_t tempo; int console, plugin; };
    // A frame count is the time of a tick at 44100 Hz, rounded down: 1017450 / 44100 is 23.0714,
    // or 323 / 14, so 2048 gives 88.77 and then 88. For 969 the exact answer is 42; a result a
    // hair below it loses a whole frame and gives 41.
    const Case cases[] = {
        {2048, 88, 88}, {323, 13, 13}, {646, 27, 27}, {969, 42, 41}, {1615, 70, 69}, {1938, 84, 83},
        {32767, 1420, 1420}, {23, 0, 0}, {24, 1, 1}, {0, 0, 0}, {13313, 577, 577}, {13866, 601, 601},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        EXPECT_EQ(variant_tick_frames(c.tempo), VARIANT_PLUGIN ? c.plugin : c.console);
    }
}

TEST(SeqTick, FetchLimitStallsAVoiceThatNeverRests) {
    // Voice 0 loops through CALL without a note; voice 1 is a run of zero
    // bytes (NOTEs of duration 0); voice 2 plays on and ends the song.
    SongBuilder s(3);
    // The three return slots take bytes 7 to 12, so the CALL emitted next is at 13, just where a
    // call to this subroutine lands.
    const uint16_t loop = s.subroutine();
    s.voice(0).cmd(SONG_OP_CALL, loop);  // its own target: T + 2N is this CALL
    s.voice(2).note(40, 30).done();
    // Starts voice 1 well inside the zero padding added next. A NOTE of duration 0 does not end
    // the tick, so the voice keeps fetching.
    s.voice_at(1, static_cast<uint16_t>(s.here() + 600));
    s.pad_to(s.here() + 2000);
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    double t = 0;
    int ticks = 0;
    while (seq_tick(*e, 0, &t)) ++ticks;
    // Voice 2's NOTE fills 30 ticks, and its DONE makes the next call return 0.
    EXPECT_EQ(ticks, 30);
    EXPECT_NE(e->voices[0].stalled, 0);
    EXPECT_NE(e->voices[1].stalled, 0);
    EXPECT_EQ(e->voices[2].stalled, 0);
    // Room for one full limit for each of the two runaway voices and a few fetches more, so a
    // stalled voice must not spend its limit again.
    EXPECT_LE(e->fetched, 2u * SEQ_FETCH_LIMIT + 2 + 31);
}

TEST(SeqTick, OffsetsWrapAndReadZeroBeyondTheImage) {
    // A CALL to 65534 with one voice: slot at 65534..65535 (second byte
    // dropped), commands from 65536 = 0 wrapping to the image start.
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_CALL, 65534).done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    // Called directly, since a tick would go on to fetch from the new position and hide it.
    EXPECT_EQ(seq_execute(*e, 0, SONG_OP_CALL), 0);
    EXPECT_EQ(e->voice_pc[0], 0);
    // The low byte of the return offset: the CALL is at 3, so the voice would come back to 6.
    EXPECT_EQ(e->image.bytes[65534], 6);
    EXPECT_EQ(song_peek(*e, 65535), 0);
    e->voice_pc[0] = 65534;
    EXPECT_EQ(seq_execute(*e, 0, SONG_OP_RETURN), 0);  // operand bytes at 65535 (0) and 0 (voice count 1)
    // The two operand bytes, 0 and 1, make 256, and voice 0's slot is the first one there.
    EXPECT_EQ(e->voice_pc[0], song_peek16(*e, 256));
}

// The trace text of `ticks` ticks with tracing on.
std::string trace_ticks(Engine& e, int ticks) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    e.trace_file = out;
    for (int i = 0; i < ticks; ++i) seq_tick(e, 1, nullptr);
    // The buffer and length from open_memstream can be relied on only after a flush or close, so
    // this must come before the text is copied. The buffer then belongs to the caller, hence the
    // free below.
    std::fclose(out);
    // The stream is closed, so the engine must not keep a pointer to it for later ticks.
    e.trace_file = nullptr;
    const std::string text(buf, len);
    free(buf);
    return text;
}

TEST(SeqTrace, LinesForEveryCommandFetched) {
    if constexpr (!VARIANT_TRACE) {
        GTEST_SKIP() << "only the console build prints trace lines";
    } else {
        SongBuilder s(2);
        s.voice(0).cmd(SONG_OP_TEMPO, 0x1000).note(0x41, 2).stop();
        s.voice(1).raw(210, 0xAB, 0xCD).rest(3).done();
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, s), 0);
        EXPECT_EQ(trace_ticks(*e, 4),
                  "\nV0:(0X0005)\tTEMPO\t(CC)00 10"
                  "\nV0:(0X0008)\tNOTE\t(41)02 00"
                  "\nV1:(0X000E)\t???\t(D2)AB CD"
                  "\nV1:(0X0011)\tREST\t(C0)03 00"
                  "\nV0:(0X000B)\tSTOP\t(CB)00 00"
                  "\nV0:(0X000B)\tSTOP\t(CB)00 00"
                  "\nV1:(0X0014)\tDONE\t(FF)00 00");
    }
}

TEST(SeqTrace, OffsetZeroPrintsWithoutPrefix) {
    if constexpr (!VARIANT_TRACE) {
        GTEST_SKIP() << "only the console build prints trace lines";
    } else {
        SongBuilder s(1);
        // Points the voice at the header itself, the way to get a command fetched at offset 0.
        s.voice_at(0, 0);
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, s), 0);
        const std::string text = trace_ticks(*e, 1);
        // Byte 0 is the voice count 1: a NOTE of duration 0 (bytes 0, 0), then on.
        const std::string first = "\nV0:(0000)\tNOTE\t(01)00 00\nV0:(0X0003)\tNOTE\t(00)00 00";
        // Only the start is compared, because the voice goes on through zero bytes, printing more
        // NOTE lines in the same tick.
        EXPECT_EQ(text.substr(0, first.size()), first);
    }
}

}  // namespace
