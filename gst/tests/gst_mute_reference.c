/* SPDX-License-Identifier: MIT */
/* gst_mute_reference SONG LIST OUT.raw: the reference for vmusdec's mute
 * property. Writes the song's frames as S16LE, rendered by libvmus with the
 * voices of LIST (vmus_parse_voice_list) muted from the start, as
 * `vmusplay -q SONG OUT.raw` writes them unmuted. Status 1 with the reason for
 * a song or list the library refuses. */
#include <stdio.h>
#include <vmus/vmus.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: gst_mute_reference SONG LIST OUT.raw\n");
        return 2;
    }
    uint32_t mask = 0;
    const char* reason = NULL;
    if (vmus_parse_voice_list(argv[2], &mask, &reason) != VMUS_OK) {
        fprintf(stderr, "gst_mute_reference: %s: %s\n", argv[2], reason);
        return 1;
    }
    vmus_song* song = NULL;
    const vmus_result r = vmus_open_file(argv[1], NULL, &song);
    if (r != VMUS_OK) {
        fprintf(stderr, "gst_mute_reference: %s: %s\n", argv[1], vmus_error_string(r));
        return 1;
    }
    vmus_set_muted_voices(song, mask);
    FILE* out = fopen(argv[3], "wb");
    if (!out) {
        perror(argv[3]);
        vmus_close(song);
        return 1;
    }
    int16_t block[2 * 4096];
    unsigned char bytes[4 * 4096];
    size_t n;
    int failed = 0;
    while (!failed && (n = vmus_render(song, block, 4096)) > 0) {
        for (size_t i = 0; i < 2 * n; ++i) { /* little-endian whatever the host */
            bytes[2 * i] = (unsigned char)((uint16_t)block[i] & 0xFF);
            bytes[2 * i + 1] = (unsigned char)((uint16_t)block[i] >> 8);
        }
        failed = fwrite(bytes, 4, n, out) != n;
    }
    vmus_close(song);
    if (fclose(out) != 0 || failed) {
        perror(argv[3]);
        return 1;
    }
    return 0;
}
