// SPDX-License-Identifier: MIT
// File kinds by magic bytes, and the refusal's wording.
#include <gtest/gtest.h>

#include <string>

#include "format/file_kind.h"

namespace {

// Gives file_kind_name the first bytes of many formats and expects a readable kind, or null where
// none is recognised, then checks how file_kind_refusal joins such a kind with the loader's
// reason. The size is passed along with the bytes, so a NUL inside them counts as data.
const char* kind(const std::string& bytes) {
    return file_kind_name(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(FileKind, KnownKindsByTheirFirstBytes) {
    struct Case { std::string bytes; const char* kind; };
    // A string made from a bare literal ends at its first NUL, so rows that need one inside give
    // their length; "OggS\x00" arrives as four bytes. RIFF files are told apart by the four
    // letters at offset 8, after the size.
    const Case cases[] = {
        {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "a PNG image"},
        {"\xff\xd8\xff\xe0", "a JPEG image"},
        {"GIF89a..", "a GIF image"},
        {"GIF87a", "a GIF image"},
        {"ID3\x03", "an MP3 file"},
        {"\xff\xfb\x90\x64", "an MP3 file"},   // MPEG-1 layer III frame
        {"\xff\xf3\x40\xc4", "an MP3 file"},   // MPEG-2 layer III
        {std::string("\xff\xe8\x00", 3), nullptr},  // reserved version: no frame
        {"\xff\xff\xff\xff", nullptr},               // a reserved bit rate and sample rate: no frame
        {"OggS\x00", "an Ogg file"},
        {"fLaC\x00", "a FLAC file"},
        {std::string("RIFF\x24\x08\x00\x00WAVEfmt ", 16), "a WAV file"},
        {std::string("RIFF\x24\x08\x00\x00AVI ", 12), "a RIFF file"},
        {"PK\x03\x04\x14", "a ZIP archive"},
        {"%PDF-1.7\n", "a PDF document"},
        {std::string("MThd\0\0\0\x06", 8), "a MIDI file"},
        {"title \"X\"\n\tvoice 0\r\n", "text"},
        {"caf\xc3\xa9 \xe2\x99\xaa\n", "text"},     // UTF-8 beyond ASCII
        {"caf\xe9\n", nullptr},                     // Latin-1: not UTF-8
        {std::string("ab\0cd", 5), nullptr},        // a NUL
        {std::string("\x02\x05\x00\x06\x00", 5), nullptr},  // a song's voice table
        {"", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bytes);
        const char* got = kind(k.bytes);
        // The message streams got only when the check fails, and then it is not null.
        if (k.kind)
            EXPECT_STREQ(got, k.kind);
        else
            EXPECT_EQ(got, nullptr) << got;
    }
}

TEST(FileKind, TheRefusalSaysNotASongOnlyWhereThatIsPlain) {
    struct Case { std::string bytes; const char* reason; const char* said; };
    // A recognised kind goes in front of the reason. Without one, a first byte of 13, over the
    // limit of 12 voices, still gets "not a VMUS song", while 0 or 12 leaves the reason to stand
    // alone, as the file may be a damaged song.
    const Case cases[] = {
        {"\x89PNG\r\n\x1a\n", "song has more than 12 voices", "not a VMUS song (a PNG image: song has more than 12 voices)"},
        {"\n", "voice table is cut short", "not a VMUS song (text: voice table is cut short)"},
        {std::string("\x0d\x80\x00", 3), "song has more than 12 voices", "not a VMUS song (song has more than 12 voices)"},
        {std::string("\x00\x80\x01", 3), "song has no voices", "song has no voices"},
        {std::string("\x0c\x80", 2), "voice table is cut short", "voice table is cut short"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.said);
        char out[128];
        file_kind_refusal(reinterpret_cast<const uint8_t*>(k.bytes.data()), k.bytes.size(), k.reason, out, sizeof out);
        EXPECT_STREQ(out, k.said);
    }
}
