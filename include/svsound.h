/*
 * SVsound: PCM WAV to MPEG-1 Layer III conversion, and a small sound recorder.
 *
 * The library exports exactly two routines, both with C linkage, undecorated names and the
 * C default calling convention. Both run on the calling thread and return when the job is over.
 *
 *   WAVtoMP3  converts one WAV file (8 or 16 bit PCM, one or two channels, 32000, 44100 or
 *             48000 Hz) into an MP3 file at a constant bitrate.
 *   WAVrec    shows the modal recording dialog.
 *
 * The library keeps its state module-wide, so calls are serialised: a call made while another
 * runs in the same process waits until the first has returned.
 */
#ifndef SVSOUND_H
#define SVSOUND_H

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
 * Results of WAVtoMP3. 0 is success; every failure class has a code of its own. The messages
 * printed for an unreadable input (on the standard error stream, one line beginning "ERROR: ")
 * are unchanged by these codes.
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
#define SVS_ERR_ENCODER       9  /* the encoder could not be set up or lost a frame (memory) */
#define SVS_ERR_BUSY         10  /* called from inside a conversion (its progress callback) */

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
 * pipes, links) are written directly.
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
 */
SVSOUND_API int WAVrec(int reserved, const char *help_file);

#ifdef __cplusplus
}
#endif

#endif /* SVSOUND_H */
