// SPDX-License-Identifier: MIT
// Time ranges and fades of the output.
#include "console/con_range.h"

#include <cstdio>

#include "vmus/vmus.h"

// Digit runs longer than these are refused, so that no value can overflow:
// at most 10^9 s (some 31 years), 4.4e13 frames, which a fade multiplies by
// a sample of at most 2^15 within int64_t.
static constexpr int MAX_DIGITS = 9;         // seconds alone
static constexpr int MAX_MINUTE_DIGITS = 7;  // minutes before a colon

int64_t con_range_ms_to_frames(int64_t ms, int32_t rate_hz) { return ms * rate_hz / 1000; }

void con_range_format_ms(int64_t ms, char* out, size_t cap) {
    if (ms < 0) ms = 0;
    std::snprintf(out, cap, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
}

// Reads 1..max_digits decimal digits at *p. -1 when there are none or too many.
static int64_t digits(const char*& p, int max_digits, int* count) {
    int64_t v = 0;
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (++n > max_digits) return -1;
        v = v * 10 + (*p++ - '0');
    }
    if (count) *count = n;
    return n == 0 ? -1 : v;
}

// ".mmm" (1 to 3 digits) at *p, as ms; 0 when there is no '.'; -1 when malformed.
static int64_t fraction_ms(const char*& p) {
    if (*p != '.') return 0;
    ++p;
    int n = 0;
    const int64_t v = digits(p, 3, &n);
    if (v < 0) return -1;
    return n == 1 ? v * 100 : n == 2 ? v * 10 : v;
}

int con_range_parse_time(const char* text, int64_t* ms) {
    if (!text) return 1;
    const char* p = text;
    int count = 0;
    const int64_t first = digits(p, MAX_DIGITS, &count);
    if (first < 0) return 1;
    int64_t seconds = first;
    if (*p == ':') {
        if (count > MAX_MINUTE_DIGITS) return 1;
        ++p;
        int n = 0;
        const int64_t ss = digits(p, 2, &n);
        if (ss < 0 || ss >= 60) return 1;
        seconds = first * 60 + ss;
    }
    const int64_t frac = fraction_ms(p);
    if (frac < 0 || *p != 0) return 1;
    *ms = seconds * 1000 + frac;
    return 0;
}

int con_range_parse_seconds(const char* text, int64_t* ms) {
    if (!text) return 1;
    const char* p = text;
    const int64_t seconds = digits(p, MAX_DIGITS, nullptr);
    if (seconds < 0) return 1;
    const int64_t frac = fraction_ms(p);
    if (frac < 0 || *p != 0) return 1;
    *ms = seconds * 1000 + frac;
    return 0;
}

int con_range_make(const ConRangeRequest& q, int64_t length_frames, ConRange& r, char* error, size_t cap,
                   int32_t rate_hz) {
    if (cap > 0) error[0] = 0;
    r.start = q.start_ms > 0 ? con_range_ms_to_frames(q.start_ms, rate_hz) : 0;
    r.end = q.end_ms >= 0 ? con_range_ms_to_frames(q.end_ms, rate_hz) : -1;
    r.fade = 0;
    if (length_frames >= 0 && q.start_ms > 0 && r.start >= length_frames) {
        // Nothing would be played or written: said, rather than an empty output.
        char start[32], length[32];
        con_range_format_ms(q.start_ms, start, sizeof start);
        con_range_format_ms(length_frames * 1000 / rate_hz, length, sizeof length);
        std::snprintf(error, cap, "--start %s is not before the song's end at %s: nothing to play", start, length);
        return 1;
    }
    if (length_frames >= 0 && (r.end < 0 || r.end > length_frames)) r.end = length_frames;
    if (r.end >= 0 && r.end < r.start) r.end = r.start;
    if (q.fade_ms > 0) {
        if (r.end < 0) {
            std::snprintf(error, cap, "the song does not end: --fade needs --end");
            return 1;
        }
        r.fade = con_range_ms_to_frames(q.fade_ms, rate_hz);
    }
    return 0;
}

void con_range_fade(ConFrame* frames, int n, int64_t first_frame, const ConRange& r) {
    if (r.fade <= 0 || r.end < 0) return;
    const int64_t fade_start = r.end - r.fade;
    if (first_frame + n <= fade_start) return;  // the common case: the whole block before the fade
    for (int i = 0; i < n; ++i) {
        const int64_t f = first_frame + i;
        if (f < fade_start) continue;
        if (f >= r.end) break;
        // k - 1 of fade: fade - 1 for the fade's first frame down to 0 for the last.
        const int64_t gain = r.end - 1 - f;
        frames[i].left = static_cast<int16_t>(frames[i].left * gain / r.fade);
        frames[i].right = static_cast<int16_t>(frames[i].right * gain / r.fade);
    }
}
