// SPDX-License-Identifier: MIT
// Standard MIDI Files: the reader (hostile input, every read bounded by the
// chunk it belongs to) and the format 1 writer.
#include "tools/midi_file.h"

#include <cstdio>

namespace {

// Offsets passed here count from the start of the whole file, also from inside a track, so a
// message points at the same byte a hex viewer shows.
std::string at(size_t offset, const std::string& what) { return "byte " + std::to_string(offset) + ": " + what; }

// The caller must have checked that four bytes are there. Each byte is widened before its shift: a
// plain p[0] << 24 would be done in signed int and overflow from 0x80 up.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Data bytes that follow a channel message's status: 1 for program change
// and channel pressure, 2 for the others.
int channel_data_bytes(uint8_t status) {
    // The low four bits are the channel and do not affect the length: 0xC5 masks to 0xC0 and takes
    // one data byte, 0x95 masks to 0x90 and takes two.
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Reads the events of one track chunk, data[begin, end). 0 on success; 1 with
// *error set.
struct TrackReader {
    // The whole file, not the chunk; pos and end are offsets into it, with pos never beyond end.
    const uint8_t* data;
    size_t pos;
    size_t end;
    MidiTrack* track;
    std::vector<std::string>* warnings;
    std::string* error;

    // The false result lets callers report and leave in one statement.
    bool fail(size_t offset, const std::string& what) {
        *error = at(offset, what);
        return false;
    }

    // A variable-length quantity: at most four bytes, seven bits each.
    bool vlq(uint32_t* out, const char* what) {
        const size_t start = pos;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos >= end) return fail(start, std::string(what) + " cut short by the end of the track");
            const uint8_t b = data[pos++];
            // The bytes 0x81 0x48 give 1, then 1 << 7 | 0x48 = 200. Four groups make at most 28
            // bits, so v cannot overflow.
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) {
                *out = v;
                return true;
            }
        }
        return fail(start, std::string(what) + " longer than four bytes");
    }

    // The length, then that many bytes, all inside the chunk.
    bool payload(MidiEvent* ev, const char* what) {
        uint32_t len;
        const size_t len_at = pos;
        if (!vlq(&len, what)) return false;
        // The length is compared with what is left instead of adding it to pos, so a huge value
        // cannot wrap. vlq leaves pos at or below end, so the subtraction cannot wrap either.
        if (len > end - pos)
            return fail(len_at, std::string(what) + " of " + std::to_string(len) + " bytes runs past the end of the track (" +
                                    std::to_string(end - pos) + " left)");
        ev->payload.assign(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
        return true;
    }

    bool run() {
        uint64_t tick = 0;
        uint8_t running = 0;  // the last channel status, 0 before any
        while (pos < end) {
            uint32_t delta;
            if (!vlq(&delta, "delta time")) return false;
            // Summed in 64 bits, because seventeen of the largest deltas would already exceed 32.
            tick += delta;
            if (pos >= end) return fail(pos, "event missing after its delta time (the track ends)");
            MidiEvent ev{};
            ev.tick = tick;
            ev.offset = pos;
            // Only peeked at: under running status this byte is the first data byte, and the loop
            // below must still read it.
            const uint8_t first = data[pos];
            if (first == MIDI_META) {
                ++pos;
                if (pos >= end) return fail(ev.offset, "meta event cut short by the end of the track");
                ev.status = MIDI_META;
                ev.data1 = data[pos++];
                // pos has already moved past the type byte, hence pos - 1.
                if (ev.data1 & 0x80) return fail(pos - 1, "meta event type above 127");
                if (!payload(&ev, "meta event")) return false;
                if (ev.data1 == MIDI_META_END_OF_TRACK) {
                    // End of Track is stored like other events, which is how midi_write knows that
                    // a track already has one.
                    track->events.push_back(std::move(ev));
                    if (pos < end)
                        warnings->push_back(at(pos, std::to_string(end - pos) + " bytes after End of Track ignored"));
                    return true;
                }
                track->events.push_back(std::move(ev));
                continue;
            }
            if (first == MIDI_SYSEX || first == MIDI_SYSEX_CONTINUE) {
                ++pos;
                ev.status = first;
                if (!payload(&ev, "system-exclusive event")) return false;
                track->events.push_back(std::move(ev));
                continue;
            }
            if (first > 0xF0) return fail(pos, "status byte " + hex(first) + " has no place in a file");
            if (first & 0x80) {
                // Meta, system-exclusive and refused statuses have left by now, so running only
                // holds 0x80 to 0xEF, and 0 is free to mean that no status was seen.
                running = first;
                ++pos;
            } else if (!running) {
                return fail(pos, "data byte " + hex(first) + " without a status");
            }
            // After 90 3C 40, the bytes 00 3E 40 are a delta of 0 and another 0x90 event: 0x3E has
            // no top bit, so pos stays on it and it becomes data1, with 0x40 as data2.
            ev.status = running;
            const int n = channel_data_bytes(running);
            for (int i = 0; i < n; ++i) {
                if (pos >= end) return fail(ev.offset, "channel message cut short by the end of the track");
                const uint8_t b = data[pos];
                if (b & 0x80) return fail(pos, "status byte " + hex(b) + " where a data byte belongs");
                (i == 0 ? ev.data1 : ev.data2) = b;
                ++pos;
            }
            track->events.push_back(std::move(ev));
        }
        // Reached when the events end exactly at the chunk's end; the track is still accepted.
        warnings->push_back(at(end, "track without End of Track"));
        return true;
    }

    static std::string hex(uint8_t b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", b);
        return buf;
    }
};

}  // namespace

int midi_smpte_fps(uint16_t division) {
    if (!(division & 0x8000)) return 0;
    // The high byte is the negated frame rate: in 0xE728, 0xE7 is -25 as a signed byte, giving 25,
    // and the low byte 0x28 gives 40 ticks per frame.
    return -static_cast<int8_t>(division >> 8);
}

int midi_smpte_ticks_per_frame(uint16_t division) { return division & 0x8000 ? division & 0xFF : 0; }

int midi_read(const uint8_t* data, size_t size, MidiFile* out, std::string* error) {
    *out = MidiFile{};
    // Everything is built here and moved to *out only at the very end, so a failure halfway leaves
    // no partial tracks with the caller.
    MidiFile f{};
    auto fail = [&](size_t offset, const std::string& what) {
        *error = at(offset, what);
        return 1;
    };
    if (size == 0) return fail(0, "the file is empty");
    if (size < 4 || data[0] != 'M' || data[1] != 'T' || data[2] != 'h' || data[3] != 'd')
        return fail(0, "not a MIDI file (no MThd header)");
    // Eight bytes of chunk header plus three two-byte fields. This check keeps the fixed reads
    // below in bounds and size - 8 from wrapping.
    if (size < 14) return fail(size, "header cut short (" + std::to_string(size) + " of 14 bytes)");
    const uint32_t header_len = be32(data + 4);
    if (header_len < 6) return fail(4, "header length " + std::to_string(header_len) + " is below 6");
    if (header_len > size - 8) return fail(4, "header of " + std::to_string(header_len) + " bytes runs past the end of the file");
    f.format = be16(data + 8);
    const uint16_t declared_tracks = be16(data + 10);
    f.division = be16(data + 12);
    if (f.format > 2) return fail(8, "format " + std::to_string(f.format) + " is not 0, 1 or 2");
    if (f.division & 0x8000) {
        const int fps = midi_smpte_fps(f.division);
        if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
            return fail(12, "SMPTE time division of " + std::to_string(fps) + " frames per second (24, 25, 29 or 30)");
        if (midi_smpte_ticks_per_frame(f.division) == 0) return fail(13, "SMPTE time division of 0 ticks per frame");
    } else if (f.division == 0) {
        return fail(12, "time division of 0 ticks per quarter note");
    }
    if (header_len > 6) f.warnings.push_back(at(14, std::to_string(header_len - 6) + " extra header bytes ignored"));

    // The declared length is used rather than 6, so a longer header still leads to the first
    // chunk.
    size_t pos = 8 + static_cast<size_t>(header_len);
    while (pos < size) {
        if (size - pos < 8) {
            f.warnings.push_back(at(pos, std::to_string(size - pos) + " bytes after the last chunk ignored"));
            break;
        }
        const uint8_t* id = data + pos;
        const uint32_t len = be32(data + pos + 4);
        const bool is_track = id[0] == 'M' && id[1] == 'T' && id[2] == 'r' && id[3] == 'k';
        // At least eight bytes remain here, so the subtraction cannot wrap.
        if (len > size - pos - 8)
            return fail(pos + 4, std::string(is_track ? "track chunk" : "chunk") + " of " + std::to_string(len) +
                                     " bytes runs past the end of the file (" + std::to_string(size - pos - 8) +
                                     " left)");
        if (!is_track) {
            f.warnings.push_back(at(pos, "chunk that is not a track skipped"));
        } else {
            f.tracks.emplace_back();
            // The reader borrows a pointer to the newest track. It is made after emplace_back and
            // dropped before the next one, which may move the tracks in memory.
            TrackReader r{data, pos + 8, pos + 8 + len, &f.tracks.back(), &f.warnings, error};
            // run has already set *error.
            if (!r.run()) return 1;
        }
        // The step follows the chunk's length, not where the reader stopped, so bytes after End of
        // Track do not shift the next chunk.
        pos += 8 + static_cast<size_t>(len);
    }
    if (f.tracks.size() != declared_tracks)
        f.warnings.push_back("the header declares " + std::to_string(declared_tracks) + " tracks, the file holds " +
                             std::to_string(f.tracks.size()));
    if (f.format == 0 && f.tracks.size() > 1)
        f.warnings.push_back("format 0 with " + std::to_string(f.tracks.size()) + " tracks");
    *out = std::move(f);
    return 0;
}

namespace {

void put_vlq(std::vector<uint8_t>& out, uint32_t v) {
    // A 32-bit value needs up to five groups of seven bits.
    uint8_t buf[5];
    int n = 0;
    // Groups are collected lowest first and written in reverse. The lowest goes out last and so
    // has no continuation bit: 200 is stored as 0x48, 0x81 and written as 81 48.
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

void put_be(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> midi_write(const MidiFile& file) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put_be(out, 6, 4);
    put_be(out, static_cast<uint32_t>(file.format), 2);
    put_be(out, static_cast<uint32_t>(file.tracks.size()), 2);
    put_be(out, file.division, 2);
    for (const MidiTrack& t : file.tracks) {
        // Built apart from out because the chunk's length is written ahead of its events.
        std::vector<uint8_t> body;
        uint64_t tick = 0;
        bool ended = false;
        for (const MidiEvent& ev : t.events) {
            if (ended) break;
            // Ticks 100 then 90 give 100 both times, so the delta is 0 instead of wrapping to a
            // huge unsigned value.
            const uint64_t at_tick = ev.tick > tick ? ev.tick : tick;
            // A delta time holds 28 bits: a longer gap is bridged by empty text events.
            uint64_t delta = at_tick - tick;
            // A gap of 300000000 takes one filler event after 268435455 ticks and leaves 31564545
            // for the real event.
            while (delta > 0x0FFFFFFF) {
                put_vlq(body, 0x0FFFFFFF);
                body.insert(body.end(), {MIDI_META, MIDI_META_TEXT, 0});
                delta -= 0x0FFFFFFF;
            }
            put_vlq(body, static_cast<uint32_t>(delta));
            tick = at_tick;
            if (ev.status == MIDI_META || ev.status == MIDI_SYSEX || ev.status == MIDI_SYSEX_CONTINUE) {
                body.push_back(ev.status);
                // Only meta events have a type byte; for system-exclusive ones the length follows
                // the status directly.
                if (ev.status == MIDI_META) body.push_back(ev.data1 & 0x7F);
                put_vlq(body, static_cast<uint32_t>(ev.payload.size()));
                body.insert(body.end(), ev.payload.begin(), ev.payload.end());
                ended = ev.status == MIDI_META && ev.data1 == MIDI_META_END_OF_TRACK;
            } else {
                body.push_back(ev.status);
                body.push_back(ev.data1 & 0x7F);
                if (channel_data_bytes(ev.status) == 2) body.push_back(ev.data2 & 0x7F);
            }
        }
        // The leading 0 is the delta time, so the track ends on its last event's tick. A track
        // with no events becomes just these four bytes.
        if (!ended) body.insert(body.end(), {0, MIDI_META, MIDI_META_END_OF_TRACK, 0});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, static_cast<uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}
