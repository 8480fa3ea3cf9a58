/* vmus2wav SONG.vmus OUT.wav: the song rendered as vmusplay renders it. */
#include <stdio.h>
#include <string.h>
#include <vmus/vmus.h>

/* Shifting sends the low byte first whatever the host's byte order: 44100 in 4 bytes goes out as
   44 AC 00 00 hex. */
static void put(FILE* f, unsigned long v, int bytes) {  /* little-endian */
    for (int i = 0; i < bytes; ++i) fputc((int)(v >> (8 * i)) & 0xff, f);
}

int main(int argc, char** argv) {
    vmus_song* song;
    if (argc != 3) return fprintf(stderr, "usage: vmus2wav SONG.vmus OUT.wav\n"), 2;
    vmus_result r = vmus_open_file(argv[1], NULL, &song);
    if (r != VMUS_OK) return fprintf(stderr, "%s: %s\n", argv[1], vmus_error_string(r)), 1;
    FILE* out = fopen(argv[2], "wb");
    if (!out) return perror(argv[2]), vmus_close(song), 1;
    fwrite("RIFF\0\0\0\0WAVEfmt ", 1, 16, out);  /* sizes filled in below */
    /* The chunk length 16, PCM as format 1, two channels and the rate; then 176400 bytes per
       second, 4 bytes per frame, 16 bits per sample. */
    put(out, 16, 4), put(out, 1, 2), put(out, 2, 2), put(out, 44100, 4);
    put(out, 44100 * 4, 4), put(out, 4, 2), put(out, 16, 2);
    fwrite("data\0\0\0\0", 1, 8, out);
    int16_t pcm[2 * 4096];
    unsigned long frames = 0;
    size_t n;
    while ((n = vmus_render(song, pcm, 4096)) > 0) {
        for (size_t i = 0; i < 2 * n; ++i) put(out, (unsigned long)(uint16_t)pcm[i], 2);
        frames += (unsigned long)n;
    }
    /* The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, so 1000 frames
       give 4036. */
    fseek(out, 4, SEEK_SET), put(out, 36 + 4 * frames, 4);
    fseek(out, 40, SEEK_SET), put(out, 4 * frames, 4);
    const char* title = vmus_title_utf8(song, 0);  /* 40 bytes, padded with spaces */
    int len = (int)strlen(title);
    while (len > 0 && title[len - 1] == ' ') --len;
    while (len > 0 && title[0] == ' ') ++title, --len;
    printf("%.*s: %lu frames, %s\n", len, title, frames, argv[2]);
    vmus_close(song);
    /* fclose flushes what is still buffered, so a full disk may show only here. */
    return fclose(out) == 0 ? 0 : (perror(argv[2]), 1);
}
