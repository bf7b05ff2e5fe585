/* A tiny C host of the installed library: writes a second of a stereo tone as WAV, converts it
 * through WAVtoMP3 and checks that an MP3 stream came out. Built against the install with
 * pkg-config and with find_package(SVsound).
 *
 *   host WORKDIR */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <svsound.h>

static void put(FILE *f, unsigned long v, int bytes) {
    for (int i = 0; i < bytes; i++) fputc((int)((v >> (8 * i)) & 0xff), f);
}

int main(int argc, char **argv) {
    char in[4096], out[4096];
    if (argc != 2) return 2;
    snprintf(in, sizeof in, "%s/host.wav", argv[1]);
    snprintf(out, sizeof out, "%s/host.mp3", argv[1]);
    FILE *f = fopen(in, "wb");
    if (!f) return 2;
    const unsigned long frames = 44100, data = frames * 4;
    fputs("RIFF", f), put(f, 36 + data, 4), fputs("WAVEfmt ", f), put(f, 16, 4), put(f, 1, 2);
    put(f, 2, 2), put(f, 44100, 4), put(f, 44100 * 4, 4), put(f, 4, 2), put(f, 16, 2);
    fputs("data", f), put(f, data, 4);
    for (unsigned long i = 0; i < frames; i++) {
        const long v = (long)(12000.0 * sin(2.0 * 3.14159265358979 * 440.0 * (double)i / 44100.0));
        put(f, (unsigned long)v & 0xffff, 2), put(f, (unsigned long)(-v) & 0xffff, 2);
    }
    fclose(f);

    char *words[] = {"host", "-BR", "160", NULL};
    const int result = WAVtoMP3(NULL, in, out, 3, words);
    f = fopen(out, "rb");
    unsigned char head[2] = {0, 0};
    long size = 0;
    if (f) {
        if (fread(head, 1, 2, f) != 2) head[0] = 0;
        fseek(f, 0, SEEK_END);
        size = ftell(f);
        fclose(f);
    }
    if (result != SVS_OK || size < 1000 || head[0] != 0xFF || (head[1] & 0xFE) != 0xFA) {
        printf("host: result %d, %ld bytes\n", result, size);
        return 1;
    }
    printf("host: converted, %ld bytes\n", size);
    return 0;
}
