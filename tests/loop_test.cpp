// SPDX-License-Identifier: MIT
// Loop and silence finding on small songs written for it, each with the loop
// (or the silence) it was written with.
//
// The songs loop the way VMUS songs do, through a CALL that is never
// returned from: a voice's loop begins with CALL J, where J is a subroutine
// whose only command is RETURN J. The CALL stores the address after itself
// (the loop's first command) in the voice's slot of J, and the RETURN J at
// the loop's end jumps there. The state before the tick that runs that CALL
// has the counter on it, the state a round later on the RETURN; so a loop
// entered after I ticks of intro repeats from the boundary I + 1 on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/test_util.h"

namespace {

constexpr uint8_t C4 = 96;

// Envelope commands that reach their levels in one step each, so that the
// envelope after a note does not depend on what played before it.
void snappy_envelope(SongBuilder& s, uint16_t sustain, uint16_t release) {
    s.cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_DECAY, 0xFFFF);
    s.cmd(SONG_OP_SUSTAIN, sustain).cmd(SONG_OP_RELEASE, release);
}

// A song and what it was written to do.
struct LoopCase {
    const char* name;
    SongBuilder song;
    int64_t loop_start, loop_ticks;  // -1: no loop
    int64_t plugin_loop_start;       // the plug-in build's, whose load has run the song once
    int64_t silent_tick;             // -1: does not fall silent
    int ended;
};

std::vector<LoopCase> loop_cases() {
    std::vector<LoopCase> cases;
    {
        // Intro of 12 ticks, then a loop of 16 entered through CALL J.
        SongBuilder s(1);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        s.voice(0).note(C4, 7).note(C4 + 4, 5).cmd(SONG_OP_CALL, j);
        s.note(C4 + 7, 10).note(C4 + 2, 6).cmd(SONG_OP_RETURN, j);
        cases.push_back({"intro then a call back", s, 13, 16, 13, -1, 0});
    }
    {
        // Loops of 12 (from boundary 1), 18 (after an intro of 5: from 6)
        // and 8 ticks: the song's loop is 72, from boundary 6.
        SongBuilder s(3);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        s.voice(0).cmd(SONG_OP_CALL, j).note(C4, 12).cmd(SONG_OP_RETURN, j);
        s.voice(1).note(C4, 5).cmd(SONG_OP_CALL, j).note(C4 + 3, 9).note(C4 + 5, 9).cmd(SONG_OP_RETURN, j);
        s.voice(2).cmd(SONG_OP_CALL, j).note(C4 - 24, 3).note(C4 - 12, 5).cmd(SONG_OP_RETURN, j);
        cases.push_back({"voices whose loops differ in length", s, 6, 72, 6, -1, 0});
    }
    {
        // Each round calls S twice from two places, so its return slot holds
        // one address after tick 4 and the other after tick 13 of a round:
        // the first round's boundaries 1..4 (the slot still 0) are not seen
        // again, and the state repeats from boundary 5. The plug-in's dry run
        // stopped after tick 262143, the 13th of a round, so its slot already
        // holds the second address: the state repeats from boundary 1.
        SongBuilder s(1);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        const uint16_t sub = s.subroutine();
        s.note(C4 + 12, 3).cmd(SONG_OP_RETURN, sub);
        s.voice(0).cmd(SONG_OP_CALL, j).note(C4, 4).cmd(SONG_OP_CALL, sub).note(C4 + 2, 6).cmd(SONG_OP_CALL, sub);
        s.cmd(SONG_OP_RETURN, j);
        cases.push_back({"a loop that rewrites a return slot each time round", s, 5, 16, 1, -1, 0});
    }
    {
        // Tempo 3000 for a note of 5, tempo 2048 for a note of 7.
        SongBuilder s(1);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        s.voice(0).note(C4, 4).cmd(SONG_OP_CALL, j).cmd(SONG_OP_TEMPO, 6000).note(C4, 5);
        s.cmd(SONG_OP_TEMPO, 4096).note(C4 + 1, 7).cmd(SONG_OP_RETURN, j);
        cases.push_back({"a loop that changes tempo", s, 5, 12, 5, -1, 0});
    }
    {
        // Voice 0 loops every 8 ticks from boundary 1. Voice 1 plays a note of
        // 20 and rests on STOP: its release (gap 0) starts in tick 20 at
        // 0x8000 and falls 0x1000 a tick to 0 in tick 27; tick 28 switches the
        // envelope off, so voice 1 stands still from boundary 29 on.
        SongBuilder s(2);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        s.voice(0).cmd(SONG_OP_CALL, j).note(C4, 4).note(C4 + 7, 4).cmd(SONG_OP_RETURN, j);
        s.voice(1);
        snappy_envelope(s, 0x8000, 0x1000);
        s.note(C4 + 4, 20).stop();
        cases.push_back({"a loop beside a voice resting on STOP", s, 29, 8, 29, -1, 0});
    }
    {
        // Voice 1 calls itself for ever without a note: it stalls in tick 0
        // at the fetch bound and rests from then on, its duration falling.
        SongBuilder s(2);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        const uint16_t k = s.subroutine();
        s.cmd(SONG_OP_CALL, k);
        s.voice(0).cmd(SONG_OP_CALL, j).note(C4, 4).note(C4 + 7, 4).cmd(SONG_OP_RETURN, j);
        s.voice(1).cmd(SONG_OP_CALL, k);
        cases.push_back({"a loop beside a voice stalled at the fetch bound", s, 1, 8, 1, -1, 0});
    }
    {
        // A note of 10 held for ever: a gap the duration never meets, so no
        // release; the voice reaches STOP in tick 10 and sustains at 0x8000.
        SongBuilder s(1);
        s.voice(0).cmd(SONG_OP_GAP, 0xFFFF);
        snappy_envelope(s, 0x8000, 0x1000);
        s.note(C4, 10).stop();
        cases.push_back({"a note held on STOP", s, 11, 1, 11, -1, 0});
    }
    {
        // 10000 ticks of intro: the loop's check runs from a snapshot thinned out.
        SongBuilder s(1);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        s.voice(0).note(C4, 10000).cmd(SONG_OP_CALL, j).note(C4, 3).note(C4 + 1, 5).cmd(SONG_OP_RETURN, j);
        cases.push_back({"a loop after a long intro", s, 10001, 8, 10001, -1, 0});
    }
    {
        SongBuilder s(2);
        s.voice(0).note(C4, 5).note(C4 + 2, 5).done();
        s.voice(1).note(C4 + 4, 20).stop();
        cases.push_back({"a song that ends", s, -1, -1, -1, -1, 1});
    }
    {
        // Voice 0's release from 0x8000 at 0x2000 a tick starts in tick 6 and
        // reaches level 0 (volume 0) in tick 9; voice 1 rests on STOP from
        // tick 3 at volume 0; voice 2 stalls in tick 0.
        SongBuilder s(3);
        const uint16_t k = s.subroutine();
        s.cmd(SONG_OP_CALL, k);
        s.voice(0);
        snappy_envelope(s, 0x8000, 0x2000);
        s.note(C4, 6).stop();
        s.voice(1).note(C4 + 4, 3).stop();
        s.voice(2).cmd(SONG_OP_CALL, k);
        cases.push_back({"a song that falls silent", s, -1, -1, -1, 9, 0});
    }
    {
        // Notes of 65535 ticks: the durations differ at every boundary up to
        // the run's bound.
        SongBuilder s(1);
        s.voice(0);
        for (int i = 0; i < 5; ++i) s.note(C4, 0xFFFF);
        s.stop();
        cases.push_back({"no loop within the bound", s, -1, -1, -1, -1, 0});
    }
    return cases;
}

// Runs e on by ticks ticks.
void run_ticks(Engine& e, int64_t ticks) {
    for (int64_t i = 0; i < ticks; ++i) seq_tick(e, 0, nullptr);
}

TEST(LoopFind, TheLoopEachSongWasWrittenWith) {
    for (const LoopCase& c : loop_cases()) {
        SCOPED_TRACE(c.name);
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, c.song), 0);
        LoopFinder f{};
        SongRun run;
        loop_find_run(*e, run, f, 0);
        const int64_t start = VARIANT_REWIND_RESET ? c.plugin_loop_start : c.loop_start;
        EXPECT_EQ(f.loop_start, start);
        EXPECT_EQ(f.loop_ticks, c.loop_ticks);
        EXPECT_EQ(f.silent_tick, c.silent_tick);
        EXPECT_EQ(run.ended, c.ended);
        EXPECT_EQ(f.finished, start >= 0 || c.silent_tick >= 0 || c.ended ? 1 : 0) << "a bound leaves it unfinished";
        EXPECT_EQ(f.out_of_memory, 0);
        EXPECT_EQ(f.slots, nullptr) << "freed at the run's end";
        if (start < 0) continue;

        // Stopping at the find gives the same loop, after t + L ticks.
        auto again = fresh_engine();
        ASSERT_EQ(load(*again, c.song), 0);
        LoopFinder g{};
        loop_find_run(*again, run, g, 1);
        EXPECT_EQ(g.loop_start, start);
        EXPECT_EQ(g.loop_ticks, c.loop_ticks);
        EXPECT_EQ(run.ticks, start + c.loop_ticks);
        // The same from a first snapshot read in place: a loaded copy, with
        // a hook that must not be called by the checks run from it.
        auto origin = fresh_engine();
        ASSERT_EQ(load(*origin, c.song), 0);
        origin->seq_note_hook = [](void*, int) { ADD_FAILURE() << "a check ran the origin's hook"; };
        auto third = fresh_engine();
        ASSERT_EQ(load(*third, c.song), 0);
        LoopFinder h{};
        loop_find_run(*third, run, h, 1, origin.get());
        EXPECT_EQ(h.loop_start, start);
        EXPECT_EQ(h.loop_ticks, c.loop_ticks);

        // From t on, every L ticks fetch the same commands and write the
        // same registers: counters, tempo and register files agree a loop
        // apart over three loops.
        auto a = fresh_engine();
        auto b = fresh_engine();
        ASSERT_EQ(load(*a, c.song), 0);
        ASSERT_EQ(load(*b, c.song), 0);
        run_ticks(*a, start);
        run_ticks(*b, start + c.loop_ticks);
        for (int64_t k = 0; k < 3 * c.loop_ticks; ++k) {
            ASSERT_EQ(std::vector<uint16_t>(a->voice_pc, a->voice_pc + SEQ_VOICES),
                      std::vector<uint16_t>(b->voice_pc, b->voice_pc + SEQ_VOICES))
                << "boundary " << start + k;
            ASSERT_EQ(a->tempo, b->tempo);
            for (int chip = 0; chip < MIX_CHIPS; ++chip)
                ASSERT_EQ(std::vector<uint8_t>(a->chips[chip].regs, a->chips[chip].regs + PSG_REGISTERS),
                          std::vector<uint8_t>(b->chips[chip].regs, b->chips[chip].regs + PSG_REGISTERS));
            seq_tick(*a, 0, nullptr);
            seq_tick(*b, 0, nullptr);
        }
    }
}

// The finder keeps each voice's share of the hash from the fields its
// commands set, recomputed only for the voices that executed a command: at
// every boundary its hash is the one computed from the whole state, for the
// songs above and one whose loop runs every command that sets such a field
// (its settings change at boundaries where the counters stand still, and a
// voice whose rates change while the other one only counts down).
TEST(LoopFind, TheKeptHashIsTheWholeStatesAtEveryBoundary) {
    std::vector<LoopCase> cases = loop_cases();
    {
        SongBuilder s(2);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        s.voice(0).cmd(SONG_OP_CALL, j).cmd(SONG_OP_ATTACK, 0x1000).cmd(SONG_OP_DECAY, 0x0800);
        s.cmd(SONG_OP_VOLUME, 0xC000).cmd(SONG_OP_SUSTAIN, 0x6000).cmd(SONG_OP_RELEASE, 0x0400).cmd(SONG_OP_GAP, 2);
        s.note(C4, 9).raw(SONG_OP_TRANS, 12, 0x7F).note(C4, 3).raw(SONG_OP_VOICE, 0, 0x06).raw(SONG_OP_PERC, 0, 0x60);
        s.note(C4 + 1, 5).raw(SONG_OP_PERC, 0, 0x00).raw(SONG_OP_VOICE, 0, 0x00).raw(SONG_OP_TRANS, 0, 0xFF);
        s.cmd(SONG_OP_ATTACK, 0x2000).note(C4 + 2, 4).cmd(SONG_OP_RETURN, j);
        s.voice(1).note(C4 - 12, 40).stop();
        cases.push_back({"every command that sets a voice's fields", s, 0, 0, 0, -1, 0});
    }
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, c.song), 0);
        LoopFinder f{};
        loop_find_start(f, *e);
        ASSERT_EQ(f.hash, loop_state_hash(*e));
        for (int tick = 0; tick < 3000 && !f.finished; ++tick) {
            const int going = seq_tick(*e, 0, nullptr);
            loop_find_tick(f, *e, going);
            if (!f.finished) {
                ASSERT_EQ(f.hash, loop_state_hash(*e)) << "before tick " << tick + 1;
            }
        }
        loop_find_free(f);
    }
}

TEST(LoopFind, SilenceStartsAtItsTickAndStaysSilent) {
    for (const LoopCase& c : loop_cases()) {
        if (c.silent_tick < 0) continue;
        SCOPED_TRACE(c.name);
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, c.song), 0);
        // Every tick from s on renders nothing but zero frames; tick s - 1 does not.
        for (int64_t t = 0; t < c.silent_tick + 200; ++t) {
            seq_tick(*e, 0, nullptr);
            EXPECT_EQ(loop_silent(*e), t >= c.silent_tick) << "after tick " << t;
            StereoFrame out[MIX_BUFFER_FRAMES];
            const int n = mix_render_pieces(*e, out, seq_tick_frames(*e));
            bool zero = true;
            for (int i = 0; i < n; ++i) zero = zero && out[i].left == 0 && out[i].right == 0;
            if (t >= c.silent_tick) {
                EXPECT_TRUE(zero) << "tick " << t;
            } else if (t == c.silent_tick - 1) {
                EXPECT_FALSE(zero) << "the last tick heard";
            }
        }
    }
}

// One voice resting on STOP after a note, then changed field by field: each
// row says whether the song still counts as silent.
TEST(LoopSilent, EachConditionOfTheRule) {
    SongBuilder s(1);
    s.voice(0).note(C4, 2).stop();
    auto base = fresh_engine();
    ASSERT_EQ(load(*base, s), 0);
    run_ticks(*base, 3);
    ASSERT_TRUE(loop_silent(*base)) << "a silent note resting on STOP (default envelope: level 13, released at gap 0)";
    const struct {
        const char* name;
        void (*change)(Engine&);
        bool silent;
    } rows[] = {
        {"attack: may still rise", [](Engine& e) { e.voices[0].env_state = ENV_ATTACK; }, false},
        {"sustain below 4096", [](Engine& e) { e.voices[0].env_state = ENV_SUSTAIN, e.voices[0].sustain_level = 4095; }, true},
        {"sustain at 4096", [](Engine& e) { e.voices[0].env_state = ENV_SUSTAIN, e.voices[0].sustain_level = 4096; }, false},
        {"decay toward 4095", [](Engine& e) { e.voices[0].env_state = ENV_DECAY, e.voices[0].sustain_level = 4095; }, true},
        {"decay toward 4096", [](Engine& e) { e.voices[0].env_state = ENV_DECAY, e.voices[0].sustain_level = 4096; }, false},
        {"release", [](Engine& e) { e.voices[0].env_state = ENV_RELEASE, e.voices[0].sustain_level = 0xF000; }, true},
        {"off", [](Engine& e) { e.voices[0].env_state = 7, e.voices[0].sustain_level = 0xF000; }, true},
        {"volume 1", [](Engine& e) { e.voices[0].volume = 1; }, false},
        {"volume 15 on channel 3", [](Engine& e) { e.voices[0].volume = 15, e.voices[0].channel = 3, e.voices[0].env_state = ENV_ATTACK; }, true},
        {"an amplitude register of another chip", [](Engine& e) { psg_write(e.chips[3], 10, 1); }, false},
        {"an amplitude register in envelope mode", [](Engine& e) { psg_write(e.chips[0], 8, 0x10); }, false},
        {"a period register", [](Engine& e) { psg_write(e.chips[2], 0, 0x55); }, true},
        {"duration 0: not yet resting", [](Engine& e) { e.voices[0].duration = 0; }, false},
        {"counter off the STOP", [](Engine& e) { e.voice_pc[0] = static_cast<uint16_t>(e.voice_pc[0] - 3); }, false},
        {"stalled off the STOP", [](Engine& e) { e.voice_pc[0] = static_cast<uint16_t>(e.voice_pc[0] - 3), e.voices[0].stalled = 1; }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, s), 0);
        run_ticks(*e, 3);
        row.change(*e);
        EXPECT_EQ(loop_silent(*e), row.silent);
    }
}

// What the state at a boundary holds and what it leaves out: each row
// changes one thing in a copy of a playing engine.
TEST(LoopState, WhatCountsAndWhatDoesNot) {
    SongBuilder s(2);
    s.voice(0).note(C4, 6).stop();
    s.voice(1).note(C4, 30).stop();
    auto base = fresh_engine();
    ASSERT_EQ(load(*base, s), 0);
    run_ticks(*base, 10);  // voice 0 on its STOP, duration -4; voice 1 playing
    const struct {
        const char* name;
        void (*change)(Engine&);
        bool same;
    } rows[] = {
        {"nothing", [](Engine&) {}, true},
        {"display fields", [](Engine& e) { e.voices[0].display_base = 5, e.voices[1].display_column = 9; }, true},
        {"a PSG counter and phase", [](Engine& e) { e.chips[0].tone_count[0] = 7, e.chips[1].tone_level[1] ^= 1; }, true},
        {"a resting duration further below 0", [](Engine& e) { e.voices[0].duration = -4000; }, true},
        {"the commands fetched", [](Engine& e) { e.fetched += 100; }, true},
        {"a resting duration at its gap", [](Engine& e) { e.voices[0].gap = 0, e.voices[0].duration = 0; }, false},
        {"a playing duration", [](Engine& e) { e.voices[1].duration -= 1; }, false},
        {"a counter", [](Engine& e) { e.voice_pc[1] += 3; }, false},
        {"an envelope level", [](Engine& e) { e.voices[1].level += 1; }, false},
        {"a rate", [](Engine& e) { e.voices[0].release_rate = 9; }, false},
        {"the stalled flag", [](Engine& e) { e.voices[0].stalled = 1; }, false},
        {"tempo", [](Engine& e) { e.tempo = 2049; }, false},
        {"note_started", [](Engine& e) { e.note_started = !e.note_started; }, false},
        {"a register value", [](Engine& e) { psg_write(e.chips[2], 6, 3); }, false},
        {"an image byte", [](Engine& e) { song_poke(e, 40000, 1); }, false},
        {"an image byte written and put back", [](Engine& e) { song_poke(e, 40000, 1), song_poke(e, 40000, 0); }, true},
    };
    const uint64_t base_hash = loop_state_hash(*base);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto e = fresh_engine();
        ASSERT_EQ(load(*e, s), 0);
        run_ticks(*e, 10);
        row.change(*e);
        EXPECT_EQ(loop_state_equal(*base, *e), row.same);
        EXPECT_EQ(loop_state_equal(*e, *base), row.same);
        if (row.same) EXPECT_EQ(loop_state_hash(*e), base_hash);
        else EXPECT_NE(loop_state_hash(*e), base_hash);
    }
}

TEST(LoopState, TheImageHashFollowsWritesAndCountsFromTheLoad) {
    SongBuilder s(1);
    s.voice(0).note(C4, 6).stop();
    auto a = fresh_engine();
    auto b = fresh_engine();
    ASSERT_EQ(load(*a, s), 0);
    ASSERT_EQ(load(*b, s), 0);
    EXPECT_EQ(a->image_hash, 0u) << "the image as read is the origin";
    song_poke(*a, 100, 7);
    song_poke(*a, 200, 9);
    song_poke(*b, 200, 9);
    song_poke(*b, 100, 3);
    song_poke(*b, 100, 7);
    EXPECT_EQ(a->image_hash, b->image_hash) << "the same bytes by other writes";
    EXPECT_NE(a->image_hash, 0u);
    song_poke(*a, 65535, 1);  // beyond the image: dropped
    EXPECT_EQ(a->image_hash, b->image_hash);
    ASSERT_EQ(load(*a, s), 0);
    EXPECT_EQ(a->image_hash, 0u) << "a load starts again";
}

}  // namespace
