// SPDX-License-Identifier: MIT
// The song format's shared readers: the list of voices the front ends take.
#include <gtest/gtest.h>

#include "format/song_format.h"

namespace {

// One row of the table below. A row uses either mask or reason, as result decides; the other field
// is a filler that the loop never compares.
struct ListCase {
    const char* text;
    int result;           // 0 taken, 1 refused
    uint16_t mask;        // the voices when taken
    const char* reason;   // the reason when refused
};

// Voice n is bit n of the mask, and a range includes both ends: "0,3,5-8" sets bits 0, 3, 5, 6, 7
// and 8, which is 0x001 + 0x008 + 0x1E0 = 0x1E9.
TEST(SongVoiceList, TakesListsAndRefusesBadOnes) {
    const ListCase cases[] = {
        {"", 0, 0x000, nullptr},
        {"   ", 0, 0x000, nullptr},
        {"0", 0, 0x001, nullptr},
        {"11", 0, 0x800, nullptr},
        {"0,3,5-8", 0, 0x1E9, nullptr},
        {"0-11", 0, 0xFFF, nullptr},
        {"4-4", 0, 0x010, nullptr},
        {"2,2,1-3", 0, 0x00E, nullptr},  // repeats are the same voice
        {" 1 , 10 - 11 ", 0, 0xC02, nullptr},
        {"007", 0, 0x080, nullptr},
        {"12", 1, 0, SONG_ERROR_VOICE_RANGE},
        {"3-12", 1, 0, SONG_ERROR_VOICE_RANGE},
        {"99999999999999999999", 1, 0, SONG_ERROR_VOICE_RANGE},  // no overflow back into range
        {"8-5", 1, 0, SONG_ERROR_VOICE_BACKWARDS},
        {"1,", 1, 0, SONG_ERROR_VOICE_JUNK},
        {",1", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"1,,2", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"-1", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"1-", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"1-2-3", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"1 2", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"a", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"3x", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"1;2", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"+1", 1, 0, SONG_ERROR_VOICE_JUNK},
        {"0x3", 1, 0, SONG_ERROR_VOICE_JUNK},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The preset matches none of the masks in the table, so an accepted list that forgot to
        // write its mask fails too.
        uint16_t mask = 0xABC;  // left alone on a refusal
        const char* reason = nullptr;
        // A wrong result ends the test here, because the checks below depend on which outcome was
        // expected.
        ASSERT_EQ(song_parse_voice_list(c.text, &mask, &reason), c.result);
        if (c.result == 0) {
            EXPECT_EQ(mask, c.mask);
            EXPECT_EQ(reason, nullptr);
        } else {
            EXPECT_EQ(mask, 0xABC);
            EXPECT_STREQ(reason, c.reason);
        }
    }
}

// A null reason pointer must be tolerated on the refusing path as well as on the accepting one,
// and the refusal must still leave the mask untouched.
TEST(SongVoiceList, ReasonMayBeOmitted) {
    uint16_t mask = 7;
    EXPECT_EQ(song_parse_voice_list("5-2", &mask, nullptr), 1);
    EXPECT_EQ(mask, 7);
    EXPECT_EQ(song_parse_voice_list("5", &mask, nullptr), 0);
    EXPECT_EQ(mask, 1u << 5);
}

}  // namespace
