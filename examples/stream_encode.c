/*
 * stream_encode: a WAV file on the standard input, its MP3 on the standard output, through the
 * streaming encoder of libsvsound.
 *
 *     stream_encode [--no-info] [--chunk N] [WORD...] < IN.wav > OUT.mp3
 *
 * The words are the library's option words (-BR 192, -MONO, -CRC, ...); the samples are handed
 * to the encoder N sample frames at a time (4096 unless --chunk says otherwise). The output is
 * the one `svsound IN.wav OUT.mp3 WORD...` writes, byte for byte, whatever N is: it begins with
 * an Info frame, whose final bytes are written over its placeholder at the end when the
 * standard output is a file (on a pipe the placeholder stays, as the program leaves it);
 * --no-info leaves it out, as the program's --no-info does.
 *
 * The input must be a 16-bit PCM WAV file with one or two channels. The header walk is the
 * least a host needs: "RIFF" ... "WAVE", then chunks up to "fmt " and "data".
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "svsound.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static int read_exact(void *to, size_t n) { return fread(to, 1, n, stdin) == n; }

static uint32_t le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int skip(uint64_t n) {
    unsigned char junk[4096];
    while (n > 0) {
        size_t now = n < sizeof junk ? (size_t)n : sizeof junk;
        if (!read_exact(junk, now)) return 0;
        n -= now;
    }
    return 1;
}

/* Walks to the first sample; fills the rate, the channels and the data size. */
static int read_header(int *rate, int *channels, uint32_t *data_bytes) {
    unsigned char head[12], chunk[8], fmt[16];
    int have_format = 0;
    if (!read_exact(head, 12) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return 0;
    for (;;) {
        if (!read_exact(chunk, 8)) return 0;
        uint64_t size = le32(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || !read_exact(fmt, 16)) return 0;
            if ((fmt[0] | fmt[1] << 8) != 1 || (fmt[14] | fmt[15] << 8) != 16) return 0;
            *channels = fmt[2] | fmt[3] << 8;
            *rate = (int)le32(fmt + 4);
            have_format = 1;
            if (!skip(size - 16 + (size & 1))) return 0;
        } else if (memcmp(chunk, "data", 4) == 0) {
            *data_bytes = (uint32_t)size;
            return have_format;
        } else if (!skip(size + (size & 1))) {
            return 0;
        }
    }
}

static int write_all(const unsigned char *bytes, long n) {
    return n <= 0 || fwrite(bytes, 1, (size_t)n, stdout) == (size_t)n;
}

int main(int argc, char **argv) {
    size_t chunk = 4096;
    int first_word = 1;
    int info = 1;
    if (argc > first_word && strcmp(argv[first_word], "--no-info") == 0) {
        info = 0;
        first_word++;
    }
    if (argc > first_word + 1 && strcmp(argv[first_word], "--chunk") == 0) {
        char *end;
        long n = strtol(argv[first_word + 1], &end, 10);
        if (*end != '\0' || n < 1 || n > 1 << 24) {
            fprintf(stderr, "stream_encode: --chunk takes a count of sample frames from 1 to 16777216\n");
            return 64;
        }
        chunk = (size_t)n;
        first_word += 2;
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    int rate = 0, channels = 0;
    uint32_t data_bytes = 0;
    if (!read_header(&rate, &channels, &data_bytes)) {
        fprintf(stderr, "stream_encode: the standard input is not a 16-bit PCM WAV file\n");
        return 1;
    }

    SvsSettings settings;
    svs_settings_init(&settings);
    settings.sample_rate = rate;
    settings.channels = channels;
    settings.info = info;
    int words = argc - first_word;
    int used = svs_settings_parse(&settings, words, (const char *const *)(argv + first_word));
    if (used < 0) {
        fprintf(stderr, "stream_encode: %s\n", svs_strerror(used));
        return 64;
    }
    if (used < words) {
        fprintf(stderr, "stream_encode: '%s' is not an option word\n", argv[first_word + used]);
        return 64;
    }

    int error = 0;
    SvsEncoder *encoder = svs_encoder_create(&settings, &error);
    if (!encoder) {
        fprintf(stderr, "stream_encode: %s\n", svs_strerror(error));
        return 1;
    }

    /* Room for the samples of one chunk and for the bytes the encoder may write for it. */
    const size_t frame_bytes = 2 * (size_t)channels;
    short *pcm = malloc(chunk * frame_bytes);
    size_t out_size = svs_encode_bound(encoder, chunk + 1152);
    if (out_size < SVS_FLUSH_BOUND + SVS_INFO_FRAME_BOUND) out_size = SVS_FLUSH_BOUND + SVS_INFO_FRAME_BOUND;
    unsigned char *raw = malloc(chunk * frame_bytes);
    unsigned char *out = malloc(out_size);
    if (!pcm || !raw || !out) {
        fprintf(stderr, "stream_encode: out of memory\n");
        return 1;
    }

    /* Where the stream starts in the output, when the output can seek. */
    const long start = ftell(stdout);

    /* A size written before the length was known means: to the end of the stream. */
    const int to_end = data_bytes >= 0x7ffff000u;
    uint64_t left = data_bytes;
    int status = 0;
    while (to_end || left > 0) {
        size_t want = chunk * frame_bytes;
        if (!to_end && want > left) want = (size_t)left;
        size_t got = fread(raw, 1, want, stdin);
        left -= got;
        /* A frame cut short by the end of the data keeps its first values, the rest silent. */
        if (got % frame_bytes != 0 && (got < want || (!to_end && left == 0))) {
            size_t whole = got - got % frame_bytes;
            if (settings.channel_mode == SVS_MODE_STEREO || settings.channel_mode == SVS_MODE_SWAP) {
                if ((got - whole) % 2 != 0) got--; /* half a value is no value */
                memset(raw + got, 0, whole + frame_bytes - got);
                got = whole + frame_bytes;
            } else {
                got = whole;
            }
        }
        size_t frames = got / frame_bytes;
        for (size_t i = 0; i < frames * (size_t)channels; i++)
            pcm[i] = (short)(int16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
        long n = svs_encode(encoder, pcm, frames, out, out_size);
        if (n < 0) {
            fprintf(stderr, "stream_encode: %s\n", svs_strerror((int)n));
            status = 1;
            break;
        }
        if (!write_all(out, n)) {
            perror("stream_encode: standard output");
            status = 6;
            break;
        }
        if (got < want) break;
    }
    if (status == 0 && ferror(stdin)) {
        perror("stream_encode: standard input");
        status = 1;
    }
    if (status == 0) {
        long n = svs_flush(encoder, out, out_size);
        if (n < 0) {
            fprintf(stderr, "stream_encode: %s\n", svs_strerror((int)n));
            status = 1;
        } else if (!write_all(out, n) || fflush(stdout) != 0) {
            perror("stream_encode: standard output");
            status = 6;
        }
    }
    if (status == 0 && info && start >= 0) {
        /* The final Info frame over the placeholder; an output that cannot seek keeps it. */
        unsigned char info[SVS_INFO_FRAME_BOUND];
        long n = svs_info_frame(encoder, info, sizeof info);
        if (n > 0 && fseek(stdout, start, SEEK_SET) == 0 &&
            (fwrite(info, 1, (size_t)n, stdout) != (size_t)n || fflush(stdout) != 0)) {
            perror("stream_encode: standard output");
            status = 6;
        }
    }
    svs_encoder_free(encoder);
    free(pcm);
    free(raw);
    free(out);
    return status;
}
