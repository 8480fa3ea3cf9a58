// SPDX-License-Identifier: MIT
// Play, Stop, GetOutputTime and the decode thread, against the fake host.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "plugin_songs.h"

namespace {

// Runs songs through the plug-in's decode thread and checks what reaches the output, byte for byte
// and call for call. A typical test sets how the fake host will answer, starts a song with play,
// waits for the end or for a condition on the host, and then compares the recorded calls, block
// sizes, timestamps and PCM. Settings that shape the first block have to be in place before play,
// because the thread soon starts calling the host. Tests that loop over cases replace the object
// behind fake_host in each round, so they fetch m again and call Stop before the next round.
class PluginDecode : public PluginTest {
protected:
    // The calls after the last Write, without the visualisation's.
    std::vector<std::string> calls_after_last_write() {
        const std::vector<std::string> all = calls();
        // If no Write was recorded, last stays 0 and only the first call is dropped. At least one
        // call must have been recorded, because the result starts at begin() + 1.
        size_t last = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind("Write", 0) == 0) last = i;
        return std::vector<std::string>(all.begin() + static_cast<long>(last) + 1, all.end());
    }
};

TEST_F(PluginDecode, PlayOpensAndAnnouncesInOrder) {
    ASSERT_EQ(play(write_song_file(tune_song(), "order.vmus")), 0);
    ASSERT_TRUE(wait_end());
    const std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 5u);
    // The 25 in SAVSAInit is the fake output's default open_result, so this also checks that the
    // latency returned by Open is passed on. In SetInfo, 1411 is 44100 * 2 * 16 / 1000 truncated,
    // and 44 is the rate in kHz.
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 5),
              (std::vector<std::string>{"Open(44100,2,16,-1,-1)", "SetInfo(1411,44,2,-1)", "SAVSAInit(25,44100)",
                                        "VSASetInfo(44100,2)", "SetVolume(-666)"}));
    // One block's calls, in order.
    EXPECT_EQ(std::vector<std::string>(c.begin() + 5, c.begin() + 11),
              (std::vector<std::string>{"dsp_isactive", "CanWrite", "SAAddPCMData(2,16)", "VSAAddPCMData(2,16)",
                                        "dsp_dosamples(16,2,44100)", "Write(2464)"}));
}

// A block gathers whole ticks until it holds at least 576 frames: six ticks give 528, so a seventh
// makes it 616. The 60 sounding ticks split into 8 * 7 + 4, and the end is found while the ninth
// block is still gathering, so its 352 frames go out with no empty block after them.
TEST_F(PluginDecode, PlaysTheSongInBlocksOfWholeTicks) {
    const SongBuilder song = tune_song();
    ASSERT_EQ(play(write_song_file(song, "blocks.vmus")), 0);
    ASSERT_TRUE(wait_end());
    // 88 frames a tick: blocks of 7 ticks, then the last 4 ticks; the 61st tick
    // finds the end and renders nothing.
    EXPECT_EQ(fake_host->dsp_frames, (std::vector<int>{616, 616, 616, 616, 616, 616, 616, 616, 352}));
    // Each timestamp is the song time after the block's last tick, truncated to milliseconds. It
    // comes from the ticks and not from the frames: a tick lasts about 2.013 ms, so seven give
    // 14.09 and thus 14, while 616 frames at 44100 Hz last 13.97 ms and would give 13.
    EXPECT_EQ(fake_host->sa_times_ms, (std::vector<int>{14, 28, 42, 56, 70, 84, 98, 112, 120}));
    EXPECT_EQ(fake_host->vsa_times_ms, fake_host->sa_times_ms);
    EXPECT_EQ(fake_host->pcm.size(), 5280u * 4);
    EXPECT_TRUE(fake_host->pcm == reference_pcm(song));
    // posts keeps only the message number; the recorded call text checked next also shows that
    // both parameters are 0.
    EXPECT_EQ(fake_host->posts, (std::vector<uint32_t>{1026}));
    EXPECT_EQ(fake_host->count("post(1026,0,0)"), 1);
}

// The block sizes tell truncation from rounding. With 41 frames, 14 ticks give 574, just short of
// 576, so a fifteenth is needed; with 42, 14 ticks would already give 588 and the blocks would be
// 588 and 252.
TEST_F(PluginDecode, TickFramesAreTheTruncatedDoubleProduct) {
    const SongBuilder song = tempo_969_song();
    ASSERT_EQ(play(write_song_file(song, "t969.vmus")), 0);
    ASSERT_TRUE(wait_end());
    // 41 frames a tick (not 42): 15 ticks to reach 576, then the other 5.
    EXPECT_EQ(fake_host->dsp_frames, (std::vector<int>{615, 205}));
    EXPECT_TRUE(fake_host->pcm == reference_pcm(song));
}

TEST_F(PluginDecode, NoiseSwitchedByPercussionPlaysAsTheEngineRendersIt) {
    const SongBuilder song = perc_song();
    ASSERT_EQ(play(write_song_file(song, "perc.vmus")), 0);
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(fake_host->pcm.size(), 60u * 88 * 4);
    EXPECT_TRUE(fake_host->pcm == reference_pcm(song));
}

// A tick of no frames adds song time but does not bring the block closer to its 576 frames, so
// gathering runs on through all of them. The last sounding tick fills the first block exactly as
// the song runs out, so the end is only found at the start of the next block, which still passes
// through the DSP, the visualisation and Write with 0 bytes.
TEST_F(PluginDecode, TicksOfNoFramesStillAdvanceTheSong) {
    const SongBuilder song = silent_ticks_song();
    ASSERT_EQ(play(write_song_file(song, "silent.vmus")), 0);
    ASSERT_TRUE(wait_end());
    // The first block gathers all 100 silent ticks and 7 of 88 frames; the end
    // tick makes an empty block of its own.
    EXPECT_EQ(fake_host->dsp_frames, (std::vector<int>{616, 0}));
    EXPECT_EQ(fake_host->sa_times_ms, (std::vector<int>{15, 15}));  // 15.073 ms
    EXPECT_EQ(fake_host->write_attempts, (std::vector<int>{2464, 0}));
    EXPECT_TRUE(fake_host->pcm == reference_pcm(song));
}

TEST_F(PluginDecode, LongTicksAndADoublingDspGoOutInPieces) {
    const SongBuilder song = fast_song();
    const std::string path = write_song_file(song, "fast.vmus");
    const std::vector<uint8_t> ref = reference_pcm(song);
    ASSERT_EQ(ref.size(), 3u * 1420 * 4);
    for (bool doubles : {false, true}) {
        SCOPED_TRACE(doubles ? "DSP doubles the frames" : "DSP keeps the frames");
        // Counters, PCM and posts start from zero in each round, while path and ref stay valid
        // because they do not belong to the host.
        m = &fake_host_start();
        fake_host->dsp_doubles = doubles;
        ASSERT_EQ(play(path), 0);
        ASSERT_TRUE(wait_end());
        // One tick a block; the end is found on the first tick of the fourth block.
        EXPECT_EQ(fake_host->dsp_frames, (std::vector<int>{1420, 1420, 1420, 0}));
        EXPECT_EQ(fake_host->sa_times_ms, (std::vector<int>{32, 64, 96, 96}));
        std::vector<uint8_t> expected = ref;
        if (doubles) {
            expected.clear();
            // Builds what dsp_do_samples makes of the song: f steps over 4-byte stereo frames, and
            // each frame is appended twice before the next one.
            for (size_t f = 0; f < ref.size(); f += 4)
                for (int twice = 0; twice < 2; ++twice) expected.insert(expected.end(), &ref[f], &ref[f] + 4);
            // A doubled tick is 2840 frames or 11360 bytes, which goes out as 8192 and the
            // remaining 3168. Undoubled, its 5680 bytes fit in a single Write.
            EXPECT_EQ(fake_host->write_attempts, (std::vector<int>{8192, 3168, 8192, 3168, 8192, 3168, 0}));
        } else {
            EXPECT_EQ(fake_host->write_attempts, (std::vector<int>{5680, 5680, 5680, 0}));
        }
        EXPECT_TRUE(fake_host->pcm == expected);
        EXPECT_EQ(fake_host->posts.size(), 1u);
        // The next round deletes this host, and a thread still running would go on recording into
        // it.
        m->Stop();
    }
}

TEST_F(PluginDecode, WaitsForRoomForTwiceTheBlockWhileADspIsActive) {
    fake_host->dsp_active = true;
    fake_host->can_write_bytes = 2 * 2464 - 1;  // room for the block, not for its double
    const SongBuilder song = tune_song();
    ASSERT_EQ(play(write_song_file(song, "room.vmus")), 0);
    ASSERT_TRUE(fake_host->wait_for([] { return fake_host->can_write_polls >= 3; }));
    {
        // The decode thread is still polling, so the check and the change are made under the lock
        // that CanWrite holds while it reads can_write_bytes.
        std::lock_guard<std::mutex> lock(fake_host->mu);
        EXPECT_TRUE(fake_host->write_attempts.empty());
        fake_host->can_write_bytes = 2 * 2464;
    }
    ASSERT_TRUE(wait_end());
    EXPECT_TRUE(fake_host->pcm == reference_pcm(song));
    // Each poll asks the DSP first, then the output: from the thread's first
    // call to the first block's visualisation, nothing but such pairs.
    const std::vector<std::string> c = calls();
    const auto first_block = std::find(c.begin(), c.end(), "SAAddPCMData(2,16)");
    ASSERT_NE(first_block, c.end());
    const size_t polls_from = 5;  // after Open, SetInfo, SAVSAInit, VSASetInfo, SetVolume
    // Counts the calls between the five of the start and the first block's visualisation. An odd
    // number would mean that a poll was cut in half or that some other call slipped in.
    const size_t polled = static_cast<size_t>(first_block - c.begin()) - polls_from;
    EXPECT_EQ(polled % 2, 0u);
    // Only a lower bound can be checked, since the thread may poll again between the wait above
    // and the moment room is given.
    EXPECT_GE(polled / 2, 3u);
    for (size_t i = polls_from; i + 1 < polls_from + polled; i += 2) {
        EXPECT_EQ(c[i], "dsp_isactive");
        EXPECT_EQ(c[i + 1], "CanWrite");
    }
}

TEST_F(PluginDecode, RefusedWritesAreRetriedWithTheSameBytes) {
    const SongBuilder song = tune_song();
    const std::string path = write_song_file(song, "refused.vmus");
    // The long run of 500 refusals shows that the thread does not give up or skip the block after
    // a modest number of tries.
    for (int refusals : {3, 500}) {
        SCOPED_TRACE(refusals);
        m = &fake_host_start();
        fake_host->refusals = refusals;
        ASSERT_EQ(play(path), 0);
        ASSERT_TRUE(wait_end());
        const std::vector<int>& w = fake_host->write_attempts;
        // The song takes nine accepted writes, eight of 2464 bytes and one of 1408, and each
        // refusal adds one attempt.
        ASSERT_EQ(w.size(), static_cast<size_t>(refusals) + 9);
        // The refusals all fall on the first block, so the first refusals + 1 attempts must have
        // its size: the refused ones and the one that is accepted.
        EXPECT_TRUE(std::all_of(w.begin(), w.begin() + refusals + 1, [](int n) { return n == 2464; }));
        EXPECT_EQ(fake_host->accepted_writes, 9);
        EXPECT_TRUE(fake_host->pcm == reference_pcm(song));
        m->Stop();
    }
}

// IsPlaying answers 1 three times and then 0, which makes four pairs of CanWrite and IsPlaying.
// The output is closed before the end message is posted, so a host that reacts to the message
// finds it already closed.
TEST_F(PluginDecode, DrainPollsUntilTheOutputHasPlayedEverything) {
    fake_host->still_playing = 3;
    ASSERT_EQ(play(write_song_file(tune_song(), "drain.vmus")), 0);
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(calls_after_last_write(),
              (std::vector<std::string>{"CanWrite", "IsPlaying", "CanWrite", "IsPlaying", "CanWrite", "IsPlaying",
                                        "CanWrite", "IsPlaying", "Close", "SAVSADeInit", "post(1026,0,0)"}));
}

TEST_F(PluginDecode, StopInEveryState) {
    struct Case {
        const char* what;
        SongBuilder song;
        // Runs on the new host before play, so the thread meets these settings from its first
        // call.
        void (*arrange)(FakeHost&);
        // Evaluated by wait_for with the host's lock held, so it reads the fields directly and
        // must not call count, which takes the same lock.
        bool (*reached)();
        int posts;        // 1026 posted
        // After a natural end this is 2: the output was closed once before the end message, and
        // Stop closes it again.
        int closes;       // Close calls in all
    } cases[] = {
        {"while playing", endless_song(), [](FakeHost&) {},
         [] { return fake_host->accepted_writes >= 3; }, 0, 1},
        {"while the output refuses every write", endless_song(), [](FakeHost& h) { h.refuse_forever = true; },
         [] { return fake_host->write_attempts.size() >= 200; }, 0, 1},
        {"while draining", tune_song(), [](FakeHost& h) { h.playing_forever = true; },
         [] { return fake_host->is_playing_polls >= 3; }, 0, 1},
        {"after the end", tune_song(), [](FakeHost&) {}, [] { return !fake_host->posts.empty(); }, 1, 2},
    };
    int n = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        m = &fake_host_start();
        c.arrange(*fake_host);
        ASSERT_EQ(play(write_song_file(c.song, "stop" + std::to_string(n++) + ".vmus")), 0);
        ASSERT_TRUE(fake_host->wait_for(c.reached));
        m->Stop();
        EXPECT_FALSE(plugin_thread.started);
        EXPECT_EQ(fake_host->count("post(1026,0,0)"), c.posts);
        EXPECT_EQ(fake_host->count("Close"), c.closes);
        EXPECT_EQ(fake_host->count("SAVSADeInit"), c.closes);
        const std::vector<std::string> all = calls();
        // Indexes back from the end: the closing pair must be the last thing recorded, so the
        // thread made no host call after it.
        EXPECT_EQ(all.end()[-2], "Close");
        EXPECT_EQ(all.end()[-1], "SAVSADeInit");
    }
}

TEST_F(PluginDecode, AStopThatMeetsTheEndOfTheSongPostsNoEndMessage) {
    // tune_song's last block is 352 frames: Write(1408).
    struct Case {
        const char* what;
        // The stop request is set as the matching call begins, before the fake output answers it.
        // This places the stop at an exact point that a Stop from the test thread could not hit
        // reliably.
        const char* stop_at_call;
        int stop_at_count;
        int still_playing;
        std::vector<std::string> after_last_write;
    } cases[] = {
        {"the stop comes with the song's last write", "Write(1408)", 1, 0, {"Close", "SAVSADeInit"}},
        {"the output has played everything as the stop comes", "IsPlaying", 1, 0,
         {"CanWrite", "IsPlaying", "Close", "SAVSADeInit"}},
        {"the stop comes while the output still plays", "IsPlaying", 2, 5,
         {"CanWrite", "IsPlaying", "CanWrite", "IsPlaying", "Close", "SAVSADeInit"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m = &fake_host_start();
        fake_host->stop_at_call = c.stop_at_call;
        fake_host->stop_at_count = c.stop_at_count;
        fake_host->still_playing = c.still_playing;
        ASSERT_EQ(play(write_song_file(tune_song(), "meet" + std::to_string(n++) + ".vmus")), 0);
        // The count reaches 0 under the same lock in which the stop request is stored, so once
        // this wait succeeds the request is in place.
        ASSERT_TRUE(fake_host->wait_for([] { return fake_host->stop_at_count == 0; }));
        m->Stop();
        EXPECT_TRUE(fake_host->posts.empty());
        // The last block still counts as accepted in the first case, because the write in which
        // the stop arrives is completed.
        EXPECT_EQ(fake_host->accepted_writes, 9);
        EXPECT_EQ(calls_after_last_write(), c.after_last_write);
    }
}

TEST_F(PluginDecode, StopWhilePausedReturns) {
    ASSERT_EQ(play(write_song_file(endless_song(), "paused.vmus")), 0);
    ASSERT_TRUE(fake_host->wait_for([] { return fake_host->accepted_writes >= 2; }));
    m->Pause();
    EXPECT_EQ(m->IsPaused(), 1);
    // The paused output reports no room; the thread waits for it.
    ASSERT_TRUE(fake_host->wait_for([] { return fake_host->paused && fake_host->can_write_polls >= 10; }));
    // Nothing resumes the output, so CanWrite would answer 0 for good; Stop returns only if the
    // wait for room also ends on the stop request.
    m->Stop();
    EXPECT_FALSE(plugin_thread.started);
    EXPECT_EQ(fake_host->count("Close"), 1);
    EXPECT_TRUE(fake_host->posts.empty());
}

// Stop closes the output and the visualisation even when no thread was started.
TEST_F(PluginDecode, StopWithNothingPlaying) {
    m->Stop();
    EXPECT_EQ(calls(), (std::vector<std::string>{"Close", "SAVSADeInit"}));
}

TEST_F(PluginDecode, PlayFailures) {
    // A file that cannot be opened: nothing of the host is touched.
    EXPECT_EQ(play(song_dir() + "nowhere.vmus"), 1);
    EXPECT_TRUE(calls().empty());
    // An output that cannot open: the song stays loaded and named, nothing starts.
    fake_host->open_result = -1;
    // Backslashes are ordinary file name characters on a POSIX system, so this file lies directly
    // in song_dir(). The plug-in must still treat them as separators and report only the part
    // after the last one.
    const std::string path = write_song_file(long_song(), "C:\\dir\\noout.vmus");
    // Sets the paused state beforehand, so that IsPaused giving 0 below shows that play clears it
    // even when the output fails to open.
    m->Pause();
    EXPECT_EQ(play(path), 1);
    // No Close follows the failed Open, since there is no open output to close.
    EXPECT_EQ(calls(), (std::vector<std::string>{"Pause(1)", "Open(44100,2,16,-1,-1)"}));
    EXPECT_FALSE(plugin_thread.started);
    EXPECT_EQ(m->IsPaused(), 0);
    char title[PLUGIN_TITLE_CAPACITY];
    int length = 0;
    m->GetFileInfo(nullptr, title, &length);
    EXPECT_STREQ(title, "noout.vmus");
    EXPECT_EQ(length, 2000);
}

TEST_F(PluginDecode, AThreadThatCannotBeCreatedClosesTheOutput) {
    fake_thread_create_fails = true;
    EXPECT_EQ(play(write_song_file(tune_song(), "nothread.vmus")), 1);
    EXPECT_FALSE(plugin_thread.started);
    const std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c.end()[-2], "Close");
    EXPECT_EQ(c.end()[-1], "SAVSADeInit");
    fake_thread_create_fails = false;
    // The same file plays once threads can be created again, so the failed attempt left no state
    // that blocks a new start.
    EXPECT_EQ(play(write_song_file(tune_song(), "nothread.vmus")), 0);
    EXPECT_TRUE(wait_end());
}

TEST_F(PluginDecode, PlayWhilePlayingStopsTheRunningThreadFirst) {
    ASSERT_EQ(play(write_song_file(endless_song(), "first.vmus")), 0);
    ASSERT_TRUE(fake_host->wait_for([] { return fake_host->accepted_writes >= 2; }));
    const SongBuilder song = tune_song();
    ASSERT_EQ(play(write_song_file(song, "second.vmus")), 0);
    ASSERT_TRUE(wait_end());
    const std::vector<std::string> c = calls();
    // The search starts at the second call because the first play's Open is the first one
    // recorded.
    const auto second_open = std::find(c.begin() + 1, c.end(), "Open(44100,2,16,-1,-1)");
    ASSERT_NE(second_open, c.end());
    EXPECT_EQ(second_open[-2], "Close");
    EXPECT_EQ(second_open[-1], "SAVSADeInit");
    // The fake Open clears pcm, so the first song's bytes are gone and only the second song is
    // compared.
    EXPECT_TRUE(fake_host->pcm == reference_pcm(song));
    EXPECT_EQ(fake_host->posts.size(), 1u);
}

TEST_F(PluginDecode, AProbeDuringPlaybackLeavesThePlayingSongAlone) {
    const SongBuilder song = long_song();
    fake_host->can_write_bytes = 0;  // hold the thread at its first block
    ASSERT_EQ(play(write_song_file(song, "C:\\x\\playing.vmus")), 0);
    ASSERT_TRUE(fake_host->wait_for([] { return fake_host->can_write_polls >= 2; }));
    // IsOurFile is given a writable, null-terminated buffer, so the path is copied into a vector
    // and the terminator added by hand.
    std::vector<char> probe_name;
    const std::string probe = write_song_file(endless_song(), "probe.vmus");
    probe_name.assign(probe.begin(), probe.end());
    probe_name.push_back('\0');
    EXPECT_EQ(m->IsOurFile(probe_name.data()), 1);
    // While it plays, the reports are the playing song's.
    EXPECT_EQ(m->GetLength(), 2000);
    fake_host->boxes.clear();
    m->InfoBox(nullptr, &fake_window);
    ASSERT_EQ(fake_host->boxes.size(), 1u);
    // 28 characters cover the caption, the separator added by window_box and the first four
    // letters of the text; the rest of the text is not checked.
    EXPECT_EQ(fake_host->boxes[0].substr(0, 28), "About Veltor MUS Player|LONG");
    char title[PLUGIN_TITLE_CAPACITY];
    int length = 0;
    m->GetFileInfo(nullptr, title, &length);
    EXPECT_STREQ(title, "playing.vmus");
    EXPECT_EQ(length, 2000);
    {
        std::lock_guard<std::mutex> lock(fake_host->mu);
        // Gives the held thread room again, under the lock because it is polling this value at the
        // same time.
        fake_host->can_write_bytes = 1 << 20;
    }
    ASSERT_TRUE(wait_end());
    EXPECT_TRUE(fake_host->pcm == reference_pcm(song));
    m->Stop();
    // Stopped, the reports follow the most recent load: the probe.
    EXPECT_EQ(m->GetLength(), -1);
    fake_host->boxes.clear();
    m->InfoBox(nullptr, &fake_window);
    EXPECT_EQ(fake_host->boxes.at(0).substr(0, 31), "About Veltor MUS Player|ENDLESS");
}

// The result is song time plus output time minus written time, truncated once at the end. Before
// any song it is 300 - 500 = -200. Afterwards it is 120.77 - 200 = -79.23, thus -79; cutting the
// song time to 120 first would give -80.
TEST_F(PluginDecode, GetOutputTimeIsSongTimeLessTheBacklog) {
    fake_host->written_ms = 500;
    fake_host->output_ms = 300;
    EXPECT_EQ(m->GetOutputTime(), -200);
    ASSERT_EQ(play(write_song_file(tune_song(), "time.vmus")), 0);
    ASSERT_TRUE(wait_end());
    // 60 ticks of 2048 units: 120.7725 ms; -200 + 120.77 truncates toward zero.
    EXPECT_EQ(m->GetOutputTime(), -79);
    fake_host->written_ms = fake_host->output_ms = 0;
    EXPECT_EQ(m->GetOutputTime(), 120);
    const std::vector<std::string> c = calls();
    EXPECT_EQ(std::vector<std::string>(c.end() - 2, c.end()),
              (std::vector<std::string>{"GetWrittenTime", "GetOutputTime"}));
}

}  // namespace
