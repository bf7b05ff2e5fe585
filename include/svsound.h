/*
 * SVsound: PCM WAV to MPEG-1 Layer III conversion, and a small sound recorder.
 *
 * Every routine of the library has C linkage, an undecorated name and the C default calling
 * convention, and runs on the calling thread. Two of them are the routines of the host
 * programs, and return when the job is over:
 *
 *   WAVtoMP3  converts one WAV file (8 or 16 bit PCM, one or two channels, 32000, 44100 or
 *             48000 Hz) into an MP3 file at a constant bitrate.
 *   WAVrec    shows the modal recording dialog.
 *
 * Each conversion has a context of its own, so any number of calls may run at once on
 * different threads, and a conversion may be started from inside another one's progress.
 *
 * The others (the svs_ routines below) are the streaming encoder: a host hands it 16-bit
 * samples from memory, in blocks of any size, and receives the MP3 bytes in its own buffer.
 * It gives the bytes WAVtoMP3 gives for the same samples and words.
 */
#ifndef SVSOUND_H
#define SVSOUND_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(SVSOUND_BUILD)
#    define SVSOUND_API __declspec(dllexport)
#  else
#    define SVSOUND_API __declspec(dllimport)
#  endif
#elif defined(SVSOUND_BUILD)
#  define SVSOUND_API __attribute__((visibility("default")))
#else
#  define SVSOUND_API
#endif

/*
 * The version of this header, and of the library built from the same tree (svs_version and
 * svs_version_number give the version of the library a host runs with). The build takes its
 * version from these three lines.
 */
#define SVSOUND_VERSION_MAJOR 0
#define SVSOUND_VERSION_MINOR 2
#define SVSOUND_VERSION_PATCH 0
/* One number that orders versions: MAJOR * 10000 + MINOR * 100 + PATCH (0.2.0 is 200). */
#define SVSOUND_VERSION_NUMBER \
    (SVSOUND_VERSION_MAJOR * 10000 + SVSOUND_VERSION_MINOR * 100 + SVSOUND_VERSION_PATCH)

/*
 * Checks for hosts' compilers that have them (GCC, Clang, mingw-w64, emscripten): a result
 * that must not be dropped (a byte count, a new encoder), and pointers that must not be null.
 * They only let the compiler warn about a host's call: the library itself is built without
 * them and still answers a null with SVS_ERR_ARGUMENT where the routine says so. A host
 * defines either macro itself (SVS_ARG_NONNULL(index) empty, say) before including this header
 * to do without it.
 */
#if defined(__GNUC__) || defined(__clang__)
#  ifndef SVS_WARN_UNUSED_RESULT
#    define SVS_WARN_UNUSED_RESULT __attribute__((warn_unused_result))
#  endif
#  if !defined(SVS_ARG_NONNULL) && !defined(SVSOUND_BUILD)
#    define SVS_ARG_NONNULL(index) __attribute__((nonnull(index)))
#  endif
#endif
#ifndef SVS_WARN_UNUSED_RESULT
#  define SVS_WARN_UNUSED_RESULT
#endif
#ifndef SVS_ARG_NONNULL
#  define SVS_ARG_NONNULL(index)
#endif

/*
 * The progress window.
 *
 * On Windows it is a window handle: the text of its child control 1023 receives the progress
 * of a conversion ("%f %%", for example "37.500000 %").
 *
 * Other systems have no window system, so a host passes a small record in its place. Each time
 * the library would set the text of a control of the window, it calls set_item_text with the
 * record's context, the control number (1023 for the progress) and the NUL-terminated text.
 * The text is valid only during the callback. A null record, or a null callback, shows nothing.
 */
#ifdef _WIN32
/* The window handle type alone, the same type as HWND of <windows.h>, which hosts need not
 * include for this header. */
typedef struct HWND__ *SvsProgressWindow;
#else
typedef struct SvsProgressHost {
    void (*set_item_text)(void *context, int id, const char *text);
    void *context;
} SvsProgressHost;
typedef SvsProgressHost *SvsProgressWindow;
#endif

/* The control of the progress window that receives the progress text. */
#define SVS_PROGRESS_CONTROL 1023

/*
 * Result codes. 0 is success; every failure class has a positive code of its own. One rule
 * gives their sign:
 *   - a routine whose result is only a status or that hands the code back through a pointer
 *     gives the code itself: WAVtoMP3 returns SVS_ERR_INPUT, svs_encoder_create sets *error to
 *     SVS_ERR_BITRATE;
 *   - a routine whose result is a count or a value on success (svs_encode, svs_flush,
 *     svs_settings_parse, svs_encoder_delay, ...) returns it as 0 or more, and a failure as
 *     the code negated: -SVS_ERR_BUFFER. svs_encoder_reset returns SVS_OK or a negated code
 *     too, so that every svs_ routine that returns a code is tested with "< 0".
 * svs_strerror takes a code of either sign. The messages printed for an unreadable input (on
 * the standard error stream, one line beginning "ERROR: ") are unchanged by these codes.
 */
#define SVS_OK                0  /* the MP3 file has been written completely and closed */
#define SVS_ERR_INPUT         1  /* the input cannot be opened or read as a PCM WAV file, or
                                    a read failed in the middle of the samples */
#define SVS_ERR_SAMPLE_RATE   2  /* the sample rate is not 32000, 44100 or 48000 Hz */
#define SVS_ERR_BITRATE       3  /* the bitrate is not one of 32..320 kbit/s of Layer III */
#define SVS_ERR_PRIORITY      4  /* the PRIO= word names no known priority */
#define SVS_ERR_OUTPUT_OPEN   5  /* the output file cannot be created */
#define SVS_ERR_WRITE         6  /* a write to the output file or its close failed */
#define SVS_ERR_TOO_LONG      7  /* an option word over 255 or a path over 259 characters */
#define SVS_ERR_SAME_FILE     8  /* the output names the input file itself */
#define SVS_ERR_ENCODER       9  /* the encoder could not be set up or lost a frame (memory), or
                                    made a frame that breaks the stream's rules */
#define SVS_ERR_BUSY         10  /* no longer returned: conversions run side by side */
#define SVS_ERR_CHANNELS     11  /* streaming: the channel count is not 1 or 2 */
#define SVS_ERR_ARGUMENT     12  /* streaming: a null handle, settings record or buffer, a
                                    setting out of its range, or a reserved field not 0 */
#define SVS_ERR_STATE        13  /* streaming: samples or a flush after the flush, or after a
                                    failure of the encoder */
#define SVS_ERR_BUFFER       14  /* streaming: the output buffer is smaller than the bound */

/*
 * Converts the WAV file input_path into the MP3 file output_path.
 *
 * argv holds argc words in the manner of a command line. argv[0] is a program name and is
 * never examined; the option words follow: -MONO (-DM), -LEFTMONO (-LM), -RIGHTMONO (-RM),
 * -SWAP, -CRC, -PRIVATE (-P), -COPYRIGHT (-C), -ORIGINAL, -COPY, -DELETE (-DEL),
 * -PRIO=HIGHEST|HIGHER|NORMAL|LOWER|LOWEST|IDLE, -BR <rate>, or -<rate> (kbit/s or bit/s).
 * The first word that is not an option ends the list. The calling thread is left at the
 * priority set (THREAD_PRIORITY_LOWEST, or its counterpart, without a PRIO= word).
 *
 * input_path is the WAV file to read; a null input_path reads the standard input instead (it
 * is never closed, and the messages name it "-"). output_path is created or overwritten; it is
 * refused when it is the input file itself, however it is spelt (links included). Both paths
 * hold at most 259 characters, every option word examined at most 255.
 *
 * A regular output file is written under a temporary name in the same folder and renamed into
 * place only once it is complete and closed: the output path followed by ".part" (take.mp3 is
 * written as take.mp3.part). When that name is already taken (another conversion to the same
 * path), the temporary name is the output path followed by ".part.", the process id, "." and a
 * counter (take.mp3.part.4711.1). A host that stops the process in the middle of a conversion
 * may remove these names. Outputs that are no regular file (devices such as /dev/null or NUL,
 * pipes) are written directly. An output that is a symbolic link stays a link: its target is
 * written under the temporary name beside it and replaced (take.mp3 -> music/take.mp3 is
 * written as music/take.mp3.part).
 *
 * A folder in which no file can be created beside the output refuses the conversion
 * (SVS_ERR_OUTPUT_OPEN) when a file is at the output path: it is never written over in place.
 *
 * Returns SVS_OK or one of the SVS_ERR_ codes above. On failure the source file is never
 * removed, even with -DELETE, the temporary file is removed, and a file that was at the output
 * path is left as it was.
 */
SVSOUND_API int WAVtoMP3(SvsProgressWindow progress_window, const char *input_path,
                         const char *output_path, int argc, char **argv);

/*
 * Shows the modal recording dialog. reserved is not used; help_file is the path of the help
 * file opened by the help button of the MP3 setup. Returns 0 when the dialog has been closed.
 * One recorder is shown at a time: a call made while it is open (from a message the host
 * handles during the dialog, on its thread) returns 0 at once and changes nothing; a call from
 * another thread waits until the dialog is closed.
 */
SVSOUND_API int WAVrec(int reserved, const char *help_file);

/* ---------------------------------------------------------------------------------------
 * The streaming encoder
 *
 * One SvsEncoder turns interleaved 16-bit samples into one MP3 stream. It holds everything of
 * its conversion, so encoders on any number of threads run side by side; one encoder is used
 * by one thread at a time. Once created it allocates nothing (but in svs_encoder_reset, which
 * sets it up anew), prints nothing and never changes the priority of the thread.
 *
 *     SvsSettings s;
 *     svs_settings_init(&s);                  // 44100 Hz stereo, the defaults of the words
 *     s.sample_rate = 48000;
 *     s.bitrate_kbps = 192;
 *     int err;
 *     SvsEncoder *enc = svs_encoder_create(&s, &err);
 *     if (!enc) { fprintf(stderr, "%s\n", svs_strerror(err)); return 1; }
 *     unsigned char out[SVS_FLUSH_BOUND];     // enough for 1152 frames per call, and the flush
 *     while ((frames = read_pcm(pcm, 1152)) > 0) {      // any count works; see svs_encode_bound
 *         long n = svs_encode(enc, pcm, frames, out, sizeof out);
 *         if (n < 0) { ...svs_strerror((int)-n)... }
 *         fwrite(out, 1, (size_t)n, file);
 *     }
 *     long n = svs_flush(enc, out, sizeof out);         // the last frames and the flush frame
 *     if (n > 0) fwrite(out, 1, (size_t)n, file);
 *     svs_encoder_free(enc);
 *
 * The bytes are written into the caller's buffer rather than handed to a callback: a caller
 * in any language (C, JavaScript over WebAssembly, Python over ctypes) needs nothing but a
 * buffer, nothing runs inside the encoder that could call it back, and a bound known in
 * advance means a call never fails for want of room.
 * ------------------------------------------------------------------------------------- */

/* One conversion's encoder; opaque. */
typedef struct SvsEncoder SvsEncoder;

/* What the channels of the input become in the stream, as the option words give it. */
#define SVS_MODE_STEREO 0 /* as they are: stereo stays stereo, mono stays mono */
#define SVS_MODE_SWAP   1 /* left and right exchanged (a one-channel input stays as it is) */
#define SVS_MODE_MONO   2 /* one channel, the mean of the two (-MONO) */
#define SVS_MODE_LEFT   3 /* the left channel alone (-LEFTMONO) */
#define SVS_MODE_RIGHT  4 /* the right channel alone (-RIGHTMONO) */

/* The codings. CLASSIC is the coding WAVtoMP3 writes, bit for bit. HIGH sounds better at
 * every bitrate: it keeps the quantization noise under the masking threshold band by band,
 * saves bits in steady passages for the attacks, and codes two channels in joint stereo
 * (mid/side chosen per frame). Both write standard MPEG-1 Layer III that every decoder
 * plays. HIGH runs on the caller's thread alone (the threads setting is not used), so its
 * bytes are the same on every build, instruction set and thread count, as CLASSIC's are. */
#define SVS_CODING_CLASSIC 0
#define SVS_CODING_HIGH    1

/* How a two-channel stream codes its channels. AUTO: joint stereo with the high coding, plain
 * left/right with the classic coding. LR: plain left/right in either coding. JOINT: joint
 * stereo (the high coding only: with CLASSIC, svs_encoder_create refuses it). */
#define SVS_STEREO_AUTO  0
#define SVS_STEREO_LR    1
#define SVS_STEREO_JOINT 2

/* The settings of one encoder: a plain record, filled by svs_settings_init and then changed
 * by the host or by svs_settings_parse. */
typedef struct SvsSettings {
    int sample_rate;  /* samples per second of each channel: 32000, 44100 or 48000 */
    int channels;     /* interleaved channels of the input: 1 or 2 */
    int bitrate_kbps; /* 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320;
                         0: 128 for a two-channel stream, 64 for a one-channel stream */
    int channel_mode; /* SVS_MODE_ */
    int crc;          /* 1: every frame carries a CRC (-CRC) */
    int private_bit;  /* the header's private bit (-PRIVATE) */
    int copyright;    /* the header's copyright bit (-COPYRIGHT) */
    int original;     /* 1 original (the default, -ORIGINAL), 0 a copy (-COPY) */
    int threads;      /* threads the encoder may use: 0 or 1 the caller's alone; N above 1
                         starts up to N - 1 threads of the encoder's own at its creation (at
                         most three), which analyse the coming frames and format the coded
                         ones while the caller's thread codes them in order. The bytes, call
                         by call, are those of one thread (but see lag); a call of many sample
                         frames gains the most. svs_encoder_free stops them. */
    int lag;          /* with threads above 1: 0 returns the bytes of every frame a call completes
                         before the call returns, so the threads run dry at the end of each call;
                         1 lets the bytes of at most SVS_LAG_FRAMES frames follow in later calls
                         and in the flush, and the threads go on with the coming frames between
                         calls, so that calls of any size gain as much as one large call. The
                         stream's bytes as a whole are the same. Without threads: no effect. */
    int coding;       /* SVS_CODING_: how the spectrum is quantized (see below) */
    int stereo;       /* SVS_STEREO_: how a two-channel stream codes its channels */
    int info;         /* 1: the stream begins with an Info frame (see svs_info_frame): the
                         frame count, the byte count, a seek table and the encoder delay and
                         padding that gapless players trim; 0 (the default): the frames alone,
                         the bytes of WAVtoMP3 */
    int vbr;          /* SVS_CBR (0, the default): every frame at bitrate_kbps; SVS_VBR: each
                         frame at the least bitrate that keeps its noise under the mask at
                         vbr_level; SVS_ABR: bitrates that keep the average near bitrate_kbps
                         (any value from 32 to 320) */
    int vbr_level;    /* with SVS_VBR: 0 (best, largest) to 9 (smallest); 4 is the usual choice */
    int reserved[1];  /* 0 (svs_settings_init clears them; svs_encoder_create refuses any other
                         value): room for later settings without a change of the record's
                         size */
} SvsSettings;

/* The bitrate modes of SvsSettings.vbr. */
#define SVS_CBR 0
#define SVS_VBR 1
#define SVS_ABR 2

/* The most bytes svs_encode writes for each 1152 sample frames it completes, and the most
 * bytes svs_flush writes. A buffer of SVS_FLUSH_BOUND bytes is enough for every call that
 * passes at most 1152 sample frames; with the info setting the call that writes the
 * placeholder needs up to SVS_INFO_FRAME_BOUND more (svs_encode_bound and svs_flush_bound
 * count it). (The high coding holds one frame more than the classic one until the flush, for
 * its look-ahead: the flush bound covers it.) */
#define SVS_FRAME_BOUND 2048
#define SVS_FLUSH_BOUND 6144

/* The most sample frames one call of svs_encode or svs_encode_float takes: 1152 x 2^19, more
 * than three hours at 48000 Hz. The calls return a long, which has 32 bits on 64-bit Windows
 * (and in WebAssembly); with this cap the bytes of any call (at most 2^30 and the frames that
 * lag) always fit it. A call of more frames takes nothing and returns -SVS_ERR_ARGUMENT: pass
 * longer inputs in pieces. */
#define SVS_MAX_CALL_FRAMES 603979776

/* The most frames whose bytes may lag behind the calls with the lag setting, and the most
 * bytes svs_flush can then write (svs_flush_bound gives the room for one encoder now). */
#define SVS_LAG_FRAMES 48
#define SVS_LAG_FLUSH_BOUND (SVS_FLUSH_BOUND + SVS_LAG_FRAMES * SVS_FRAME_BOUND)

/* The version of the library, such as "0.2.0". */
SVSOUND_API const char *svs_version(void);

/* The same as one number, SVSOUND_VERSION_NUMBER of the library's own build (200 for 0.2.0):
 * a host compares it with the SVSOUND_VERSION_NUMBER it was compiled with. */
SVSOUND_API int svs_version_number(void);

/* A short English text for an SVS_ code (positive, or negative as the calls return them); a
 * text that says so for a code the library does not know. Never null. */
SVSOUND_API const char *svs_strerror(int code);

/* Fills settings with 44100 Hz, two channels, the default bitrate, SVS_MODE_STEREO, original,
 * no CRC, private or copyright bit, one thread, no lag, the high coding, SVS_STEREO_AUTO (joint
 * stereo for two channels). SVS_CODING_CLASSIC gives the bytes WAVtoMP3 writes. */
SVSOUND_API void svs_settings_init(SvsSettings *settings) SVS_ARG_NONNULL(1);

/* Reads the option words of WAVtoMP3 (words[0..count-1], no program name in front) into
 * settings: -MONO -DM -LEFTMONO -LM -RIGHTMONO -RM -SWAP -CRC -PRIVATE -P -COPYRIGHT -C
 * -ORIGINAL -COPY, -BR <rate> and -<rate>; -DELETE, -DEL and -PRIO= are accepted and mean
 * nothing to a stream. As in WAVtoMP3 the first word that is not an option ends the list.
 * Returns the number of words read (count when all were options), or -SVS_ERR_TOO_LONG for a
 * word over 255 characters, -SVS_ERR_ARGUMENT for a null pointer; settings is then unchanged. */
SVSOUND_API int svs_settings_parse(SvsSettings *settings, int count, const char *const *words)
    SVS_ARG_NONNULL(1);

/* Creates an encoder. Returns it, or null with *error (when error is not null) set to
 * SVS_ERR_ARGUMENT (a setting out of its range, or a reserved field not 0),
 * SVS_ERR_SAMPLE_RATE, SVS_ERR_CHANNELS, SVS_ERR_BITRATE or SVS_ERR_ENCODER (memory).
 * Everything the encoder needs is allocated here. */
SVSOUND_API SvsEncoder *svs_encoder_create(const SvsSettings *settings, int *error)
    SVS_WARN_UNUSED_RESULT SVS_ARG_NONNULL(1);

/* The most bytes svs_encode(encoder, ..., frames, ...) can write now: SVS_FRAME_BOUND for
 * each 1152 sample frames that the call completes, counting the frames the encoder holds
 * from earlier calls. 0 for a null encoder. */
SVSOUND_API size_t svs_encode_bound(const SvsEncoder *encoder, size_t frames)
    SVS_WARN_UNUSED_RESULT SVS_ARG_NONNULL(1);

/* Encodes frames sample frames of pcm (frames * channels values, interleaved left, right).
 * Sample frames that do not complete a frame of 1152 are kept for the next call. Writes the
 * stream's bytes that fall due into out and returns their count (0 is common), or a negative
 * SVS_ERR_ code: -SVS_ERR_ARGUMENT (null encoder, or null pcm or out with frames or
 * out_size needed, or frames above SVS_MAX_CALL_FRAMES: nothing is taken), -SVS_ERR_BUFFER (out_size below svs_encode_bound: nothing is taken and
 * the call may be made again with room), -SVS_ERR_STATE (after svs_flush or a failure),
 * -SVS_ERR_ENCODER (a frame could not be made, or broke the rules of the stream and was not
 * written; the encoder is failed from then on). */
SVSOUND_API long svs_encode(SvsEncoder *encoder, const short *pcm, size_t frames,
                            unsigned char *out, size_t out_size)
    SVS_WARN_UNUSED_RESULT SVS_ARG_NONNULL(1);

/* The same for samples as floats in [-1, 1], as audio interfaces give them: each value v
 * becomes the 16-bit value nearest to v * 32768 (halves away from zero), held within
 * -32768..32767. A NaN becomes 0. */
SVSOUND_API long svs_encode_float(SvsEncoder *encoder, const float *pcm, size_t frames,
                                  unsigned char *out, size_t out_size)
    SVS_WARN_UNUSED_RESULT SVS_ARG_NONNULL(1);

/* The most bytes svs_flush(encoder, ...) can write now: SVS_FLUSH_BOUND, and SVS_FRAME_BOUND
 * more for each frame whose bytes lag behind the calls (the lag setting). 0 for a null
 * encoder. */
SVSOUND_API size_t svs_flush_bound(const SvsEncoder *encoder) SVS_WARN_UNUSED_RESULT SVS_ARG_NONNULL(1);

/* Ends the stream: the frames whose bytes lag come first, then the sample frames still held
 * are encoded as a last frame completed with silence, then one frame of silence that brings
 * out the end of the sound, then every frame still waiting is completed. Writes at most
 * svs_flush_bound bytes into out (SVS_FLUSH_BOUND without the lag setting) and returns their
 * count, or a negative code as svs_encode does (-SVS_ERR_BUFFER for out_size below the bound,
 * -SVS_ERR_STATE for a second flush). A stream that was given no sample at all flushes to 0
 * bytes. */
SVSOUND_API long svs_flush(SvsEncoder *encoder, unsigned char *out, size_t out_size)
    SVS_WARN_UNUSED_RESULT SVS_ARG_NONNULL(1) SVS_ARG_NONNULL(2);

/* The delay of the stream in samples (per channel): a decoder's output is the input delayed
 * by this many samples, 1057 at every setting. 529 of them are the decoder's own synthesis
 * filterbank and 528 the encoder's analysis; a gapless header that counts the encoder's share
 * alone (an Info frame's encoder delay) holds 528, and decoders add their 529 themselves.
 * -SVS_ERR_ARGUMENT for a null encoder. */
SVSOUND_API int svs_encoder_delay(const SvsEncoder *encoder) SVS_ARG_NONNULL(1);

/* The padding of the flushed stream in samples (per channel): the silence a decoder's output
 * has after the input's last sample. The decoded length (1152 samples per frame) is the
 * delay, then the input's sample frames, then this padding; a host that trims the delay and
 * the padding gets the input back at its length. 0 for a stream given no sample (it has no
 * frame). Known once svs_flush has succeeded: -SVS_ERR_STATE before, -SVS_ERR_ARGUMENT for a
 * null encoder. (A gapless header that counts from the encoder's delay of 528 holds this
 * plus 529.) */
SVSOUND_API int svs_encoder_padding(const SvsEncoder *encoder) SVS_ARG_NONNULL(1);

/* Starts a new stream with the encoder's settings, at any point of the old one (flushed,
 * failed or in the middle: what it held is dropped, and bytes that lag are lost): the calls
 * that follow give the bytes a new encoder of the same settings gives. The encoder is set up
 * anew as svs_encoder_create sets it up, its threads included, so this is the one call after
 * creation that allocates. Returns SVS_OK, or -SVS_ERR_ENCODER when the memory cannot be had
 * (the encoder is then left as it was), -SVS_ERR_ARGUMENT for a null encoder. */
SVSOUND_API int svs_encoder_reset(SvsEncoder *encoder) SVS_WARN_UNUSED_RESULT SVS_ARG_NONNULL(1);

/* The most bytes of an Info frame. */
#define SVS_INFO_FRAME_BOUND 1440

/* The final Info frame of a stream made with the info setting, once svs_flush has returned:
 * the same number of bytes as the placeholder that the first bytes of the stream carry, which
 * a host whose output can seek writes over that placeholder (a host writing to a pipe leaves
 * the placeholder: a valid frame that decoders skip, which tells no length). Writes the frame
 * into out and returns its length; 0 for a stream that was given no samples (it has no
 * placeholder); -SVS_ERR_STATE before the flush, after a failure or without the info setting;
 * -SVS_ERR_BUFFER when out_size is below the frame's length (at most SVS_INFO_FRAME_BOUND);
 * -SVS_ERR_ARGUMENT for a null encoder or out. */
SVSOUND_API long svs_info_frame(const SvsEncoder *encoder, unsigned char *out, size_t out_size)
    SVS_WARN_UNUSED_RESULT;

/* Releases the encoder (flushed or not); null is allowed. */
SVSOUND_API void svs_encoder_free(SvsEncoder *encoder);

/* ---- whole files, with everything the front end reads -------------------------------------
 *
 * (Not in the Windows DLL, whose exports stay WAVtoMP3, WAVrec and the streaming encoder.)
 *
 * svs_convert_file converts a sound file into an MP3 file as the svsound program converts it,
 * and gives the bytes the program gives for the same file and words: WAV of 8 to 32 bits,
 * integer or float (EXTENSIBLE, RF64 and W64 too), AIFF/AIFC, FLAC, Ogg Vorbis and Opus where
 * libsndfile can be loaded; any sample rate where libsoxr can be loaded (converted to the
 * nearest of 32000, 44100 and 48000 Hz above it, 48000 at most); more than two channels mixed
 * to stereo; samples of more than 16 bits reduced with TPDF dither of a fixed seed. The input's
 * tags (RIFF INFO, an "id3 " chunk, Vorbis comments, a FLAC picture) are carried into an
 * ID3v2.3 tag at the start of the output, with the fields of options over them. libsndfile and
 * libsoxr are loaded on the first conversion that needs them, never by the other calls.
 *
 * The output is written out of sight (an unnamed file, or a temporary name beside it) and put
 * at its path only once complete; a symbolic link at the path keeps being a link, and its
 * target gets the stream. On failure nothing is left at the output path that was not there
 * before. The call prints nothing; like WAVtoMP3 it sets the calling thread's priority to
 * LOWEST, or to what a -PRIO= word names, and leaves it so.
 */

/* What a conversion of svs_convert_file does beyond its option words. All zero (or a null
 * record) is the program's default: the input's tags carried over, dither on. */
typedef struct SvsFileOptions {
    /* Tag fields in UTF-8 over the input's own (null or "": the input's) */
    const char *title, *artist, *album, *year, *track, *genre, *comment;
    const char *cover;  /* a JPEG or PNG file as the front cover (null: the input's picture) */
    int no_tags;        /* 1: no tag at all, whatever the input holds */
    int id3v1;          /* 1: an ID3v1 tag ends the file too */
    int folder_cover;   /* 1: cover.jpg, folder.jpg... beside the input when it holds no picture */
    int keep_partial;   /* 1: an input that ends early keeps the MP3 of what was read (the
                           result is still SVS_ERR_INPUT) */
    int no_dither;      /* 1: plain rounding to 16 bits instead of TPDF dither */
    int delete_input;   /* 1: remove the input once the output is complete (as -DELETE) */
    int threads;        /* of the encoder (0 or 1: none); the bytes are the same */
    int out_rate;       /* the stream's rate, 32000, 44100 or 48000; 0: the input's, or the
                           nearest above */
    int coding;         /* SVS_CODING_ (0: the classic coding, WAVtoMP3's bytes) */
    int stereo;         /* SVS_STEREO_ */
    int info;           /* 1: an Info frame first, its final form put in place at the end where
                           the output can seek (the program's default; 0: the frames alone) */
    int vbr;            /* SVS_CBR, SVS_VBR (at vbr_level) or SVS_ABR (at abr_kbps) */
    int vbr_level;      /* with SVS_VBR: 0 (best) to 9 */
    int abr_kbps;       /* with SVS_ABR: the mean bitrate, 32 to 320 */
    int reserved[8];    /* 0 */
} SvsFileOptions;

/* What svs_convert_file tells of its conversion. */
typedef struct SvsFileResult {
    int status;          /* the value returned */
    int system_error;    /* the errno of a file that could not be opened or created, else 0 */
    int input_failed;    /* 1: message is the input's fault alone ("it is empty") */
    int not_deleted;     /* 1: converted, but delete_input (-DELETE) could not remove the input */
    int partial_kept;    /* 1: the input ended early, and with keep_partial the MP3 of what was
                            read is at the output path (the result is SVS_ERR_INPUT) */
    char message[1024];  /* why it failed, one line of UTF-8 without the file's name when
                            input_failed, else naming the file; "" on success */
    char format[32];     /* "WAV", "FLAC", "AIFF", "Ogg Vorbis"... ("" when not opened) */
    int in_rate, in_channels, in_bits, in_float; /* of the input; in_bits 0 for lossy inputs */
    int out_rate, out_channels;                  /* of the stream */
    int resampled, mixed, dithered;
    double seconds;      /* of the samples converted */
    int reserved[8];
} SvsFileResult;

/* Converts input_path (null or "-": the standard input) into output_path ("-": the standard
 * output) with the option words (those of svs_settings_parse, and -DELETE, -PRIO=) and options
 * (null: the defaults). result, when not null, is filled in. Returns SVS_OK (also when only
 * the removal of the input failed: see not_deleted), or SVS_ERR_INPUT for an input that cannot
 * be read or ends early, SVS_ERR_SAMPLE_RATE for a rate that cannot be converted,
 * SVS_ERR_OUTPUT_OPEN, SVS_ERR_WRITE, SVS_ERR_SAME_FILE, SVS_ERR_BITRATE, SVS_ERR_PRIORITY,
 * SVS_ERR_TOO_LONG, SVS_ERR_ARGUMENT (a null output_path, reserved fields not 0) or
 * SVS_ERR_ENCODER. */
#ifndef _WIN32
SVSOUND_API int svs_convert_file(const char *input_path, const char *output_path, int count,
                                 const char *const *words, const SvsFileOptions *options,
                                 SvsFileResult *result);
#endif

#ifdef __cplusplus
}
#endif

#endif /* SVSOUND_H */
