"""SVsound from Python: MPEG-1 Layer III (MP3) at a constant bitrate, from samples in memory or
from a sound file (WAV, FLAC, AIFF, Ogg...), over libsvsound.

    import svsound
    with svsound.Encoder(sample_rate=44100, channels=2, bitrate=128, mode="stereo", crc=False) as enc:
        mp3 = enc.encode(pcm)     # bytes, bytearray, memoryview, array('h'), or a NumPy int16 array
        mp3 += enc.flush()        # shaped (frames,) or (frames, channels); float arrays in [-1, 1] too
    svsound.convert("in.flac", "out.mp3", bitrate=192, title="Take 1")   # the whole-file path
    svsound.version()

The module is pure Python over ctypes and needs nothing beyond the standard library; NumPy
arrays are taken when NumPy is there. libsvsound is found through the SVSOUND_LIBRARY
environment variable when it is set, else where make install put it, else beside the module,
else through the system's library search.

Every C call lets go of the GIL, so encoders on several threads encode side by side. For the
same samples and settings an Encoder gives the bytes of convert() and of the svsound program.
"""

import builtins
import ctypes
import errno
import os
import threading

from . import _library, _samples
from ._library import (ERR_ARGUMENT, ERR_BITRATE, ERR_BUFFER, ERR_BUSY, ERR_CHANNELS,
                       ERR_ENCODER, ERR_INPUT, ERR_OUTPUT_OPEN, ERR_PRIORITY, ERR_SAME_FILE,
                       ERR_SAMPLE_RATE, ERR_STATE, ERR_TOO_LONG, ERR_WRITE, OK)

__all__ = ["Encoder", "Error", "FileError", "FileNotFoundError", "PermissionError", "convert", "version",
           "version_number", "MODES", "CODINGS",
           "OK", "ERR_INPUT", "ERR_SAMPLE_RATE", "ERR_BITRATE", "ERR_PRIORITY", "ERR_OUTPUT_OPEN",
           "ERR_WRITE", "ERR_TOO_LONG", "ERR_SAME_FILE", "ERR_ENCODER", "ERR_BUSY", "ERR_CHANNELS",
           "ERR_ARGUMENT", "ERR_STATE", "ERR_BUFFER"]

_lib = _library.lib

#: The channel modes: what the input's channels become in the stream, with the option word
#: each stands for ("stereo" keeps the channels as they are and has no word).
MODES = {
    "stereo": (_library.MODE_STEREO, None),
    "swap": (_library.MODE_SWAP, "-SWAP"),
    "mono": (_library.MODE_MONO, "-MONO"),
    "left": (_library.MODE_LEFT, "-LEFTMONO"),
    "right": (_library.MODE_RIGHT, "-RIGHTMONO"),
    "joint": (_library.MODE_STEREO, None),
}

#: The codings: "classic", the bytes WAVtoMP3 writes, and "high", which sounds better at every
#: bitrate (noise kept under the masking threshold band by band, a reservoir that saves for
#: the attacks, joint stereo). Both write standard MP3 that every decoder plays.
CODINGS = {
    "classic": _library.CODING_CLASSIC,
    "high": _library.CODING_HIGH,
}

#: The coding of an Encoder when none is asked for. convert() keeps the classic coding unless
#: asked: it is the WAVtoMP3 path, with that call's words (-DELETE, -PRIO=) and failures.
DEFAULT_CODING = "high"
CONVERT_DEFAULT_CODING = "classic"

# How a two-channel stream codes its channels, by mode: "joint" is joint stereo (the high
# coding's default for two channels), "stereo" plain left/right in either coding.
_STEREO_OF_MODE = {"joint": _library.STEREO_JOINT, "stereo": _library.STEREO_LR}

# Sample frames per C call: the output buffer stays at 33 frames' bound however long the input.
_PIECE_FRAMES = 32 * _library.FRAME_SAMPLES
_PIECE_BOUND = (_PIECE_FRAMES // _library.FRAME_SAMPLES + 1) * _library.FRAME_BOUND


def version():
    """The version of libsvsound, such as "0.2.0"."""
    return _lib.svs_version().decode("ascii", "replace")


def version_number():
    """The same as one number, MAJOR * 10000 + MINOR * 100 + PATCH (200 for 0.2.0)."""
    return _lib.svs_version_number()


def _strerror(code):
    return _lib.svs_strerror(code).decode("utf-8", "replace")


class Error(ValueError):
    """A failure the library reports.

    code is the library's SVS_ERR_ code (svsound.ERR_BITRATE, ...; always positive), text its
    description (svs_strerror), which str() of the error gives. Bad settings and misuse of an
    Encoder (samples after flush(), a closed encoder) raise it; it is a ValueError, so code that
    catches ValueError for bad arguments catches it too.
    """

    def __init__(self, code, text=None, filename=None):
        self.code = abs(int(code))
        self.text = text if text is not None else _strerror(self.code)
        super().__init__(self.text)
        self.filename = filename

    def __str__(self):
        if self.filename is None:
            return self.text
        return "%s: %r" % (self.text, self.filename)

    def __reduce__(self):
        # Pickled whole, so that an error raised in a worker process (multiprocessing)
        # arrives with its code.
        return type(self), (self.code, self.text, self.filename)


class FileError(Error, OSError):
    """A file that convert() cannot read or write: ERR_INPUT (no sound file it reads, or one cut
    short), ERR_OUTPUT_OPEN, ERR_WRITE or ERR_SAME_FILE. It is both an svsound.Error and an
    OSError; filename names the file concerned, and errno is the system's code when the system
    refused the file (None otherwise). A file that is not there raises svsound.FileNotFoundError,
    one that may not be read or written svsound.PermissionError: subclasses of this class and of
    the built-in exceptions of those names."""

    def __init__(self, code, text=None, filename=None, errno=None):
        Error.__init__(self, code, text, filename)
        self.strerror = self.text
        self.errno = errno

    def __reduce__(self):
        return type(self), (self.code, self.text, self.filename, self.errno)


class FileNotFoundError(FileError, builtins.FileNotFoundError):
    """convert()'s input, or the folder of its output, is not there (errno ENOENT)."""


class PermissionError(FileError, builtins.PermissionError):
    """The system refuses convert() the input or the output (errno EACCES or EPERM)."""


def _file_error(code, text, filename, number):
    """The FileError for the system's code number (0: none)."""
    if number == errno.ENOENT:
        kind = FileNotFoundError
    elif number in (errno.EACCES, errno.EPERM):
        kind = PermissionError
    else:
        kind = FileError
    return kind(code, text, filename, number or None)


# The results of a conversion that are a file's fault rather than the arguments'.
_FILE_CODES = {ERR_INPUT: "input", ERR_OUTPUT_OPEN: "output", ERR_WRITE: "output",
               ERR_SAME_FILE: "output"}


def _check_int(name, value, low=-2 ** 31, high=2 ** 31 - 1):
    # bool is an int to Python, but True kbit/s is a mistake, not a bitrate.
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("svsound: %s must be an int, not %s" % (name, type(value).__name__))
    if not low <= value <= high:
        raise ValueError("svsound: %s %d is out of range" % (name, value))
    return value


def _check_flag(name, value):
    if not isinstance(value, (bool, int)):
        raise TypeError("svsound: %s must be True or False, not %s" % (name, type(value).__name__))
    return bool(value)


def _encode_words(words):
    if words is None:
        return []
    if isinstance(words, (str, bytes)):
        raise TypeError("svsound: words must be a list of option words, such as ['-MONO', '-CRC']")
    encoded = []
    for word in words:
        if isinstance(word, str):
            word = word.encode("utf-8")
        elif not isinstance(word, bytes):
            raise TypeError("svsound: an option word must be a str, not %s" % type(word).__name__)
        if b"\0" in word:
            raise ValueError("svsound: an option word holds a NUL character")
        encoded.append(word)
    return encoded


def _word_array(words):
    return (ctypes.c_char_p * max(len(words), 1))(*words)


def _coding_value(coding, default=None):
    if coding is None:
        coding = default or DEFAULT_CODING
    if coding not in CODINGS:
        raise ValueError("svsound: coding must be one of %s, not %r" % (", ".join(CODINGS), coding))
    return CODINGS[coding]


def _rate_control(target, average_field, bitrate_kbps, vbr, abr):
    """Sets target's bitrate mode from vbr= and abr= (the level, or the average in its
    average_field), which exclude each other and a constant bitrate_kbps (0: none asked for)."""
    if (vbr is not None) + (abr is not None) + (bitrate_kbps != 0) > 1:
        raise ValueError("svsound: bitrate, vbr and abr exclude each other")
    if vbr is not None:
        target.vbr = _library.VBR
        target.vbr_level = _check_int("vbr", vbr, 0, 9)
    if abr is not None:
        target.vbr = _library.ABR
        setattr(target, average_field, _check_int("abr", abr, 32, 320))


def _settings(words, bitrate, mode, crc, private, copyright, original, coding=None, default_coding=None):
    """The settings record for the option words and the keywords given (None: not given), and
    the words that say what the keywords say, for WAVtoMP3.

    The words are read first, as svs_settings_parse reads them; every one must be an option.
    A keyword then sets its field, unless the words set that field to something else, which is
    a ValueError: there would be no telling which was meant.
    """
    encoded = _encode_words(words)
    settings = _library.Settings()
    _lib.svs_settings_init(ctypes.byref(settings))
    defaults = _library.Settings()
    _lib.svs_settings_init(ctypes.byref(defaults))
    if encoded:
        used = _lib.svs_settings_parse(ctypes.byref(settings), len(encoded), _word_array(encoded))
        if used < 0:
            raise Error(used)
        if used < len(encoded):
            raise Error(ERR_ARGUMENT, "not an option word (or one missing its value): %r"
                        % encoded[used].decode("utf-8", "replace"))

    extra = []
    given = []
    if bitrate is not None and _check_int("bitrate", bitrate) == 0:
        bitrate = None  # the library's own choice, as None
    if bitrate is not None and bitrate > 1000:
        # The words take bit/s too; a keyword takes kbit/s alone, in both paths alike.
        raise Error(ERR_BITRATE)
    if bitrate is not None:
        given.append(("bitrate_kbps", bitrate, "bitrate=%r" % bitrate))
        extra += [b"-BR", str(bitrate).encode("ascii")]
    if mode is not None:
        if mode not in MODES:
            raise ValueError("svsound: mode must be one of %s, not %r" % (", ".join(MODES), mode))
        value, word = MODES[mode]
        given.append(("channel_mode", value, "mode=%r" % mode))
        if word:
            extra.append(word.encode("ascii"))
    for name, field, word_on, word_off, value in (
            ("crc", "crc", b"-CRC", None, crc),
            ("private", "private_bit", b"-PRIVATE", None, private),
            ("copyright", "copyright", b"-COPYRIGHT", None, copyright),
            ("original", "original", b"-ORIGINAL", b"-COPY", original)):
        if value is None:
            continue
        flag = _check_flag(name, value)
        given.append((field, int(flag), "%s=%r" % (name, value)))
        word = word_on if flag else word_off
        if word:
            extra.append(word)
    for field, value, spelt in given:
        from_words = getattr(settings, field)
        if from_words != getattr(defaults, field) and from_words != value:
            raise ValueError("svsound: %s contradicts the option words %r" % (spelt, words))
        setattr(settings, field, value)
    settings.coding = _coding_value(coding, default_coding)
    if mode in _STEREO_OF_MODE:
        settings.stereo = _STEREO_OF_MODE[mode]
    if settings.stereo == _library.STEREO_JOINT and settings.coding != _library.CODING_HIGH:
        raise ValueError("svsound: mode='joint' is a mode of the high coding (coding='high')")
    return settings, encoded + extra


class Encoder:
    """One MP3 stream made from 16-bit or float samples handed over in blocks of any size.

    Encoder(sample_rate=44100, channels=2, bitrate=None, mode=None, crc=None, private=None,
            copyright=None, original=None, words=None, coding=None)

    sample_rate  32000, 44100 or 48000 (samples per second of each channel)
    channels     1 or 2: the channels of the samples given to encode()
    bitrate      kbit/s: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320;
                 None: 128 for a two-channel stream, 64 for a one-channel one
    mode         "stereo" (the channels as they are, coded left/right), "joint" (the same
                 channels in joint stereo: the high coding's default for two channels),
                 "mono" (the mean of the two), "left", "right" (that channel alone) or
                 "swap" (left and right exchanged)
    crc, private, copyright, original
                 the header's CRC, private, copyright and original bits (original by default)
    words        option words as WAVtoMP3 and the svsound program take them, such as
                 ["-MONO", "-BR", "192", "-CRC"]; a keyword that contradicts them is a ValueError
    coding       "classic" or "high" (see CODINGS); None: DEFAULT_CODING ("high")
    vbr          a variable bitrate at level 0 (best, about 245 kbit/s on stereo music) to 9
                 (smallest, about 65); None: a constant bitrate
    abr          an average bitrate in kbit/s (32 to 320): frames of varying size that keep
                 the mean near it; vbr, abr and bitrate exclude each other
    info         True: the stream begins with an Info frame (frame count, seek table, the
                 encoder delay and padding that gapless players trim), whose final bytes
                 info_frame() gives after flush() for a file to take in place of the first
                 ones; False (the default): the frames alone, the bytes of the program's
                 --no-info

    Settings the library refuses raise svsound.Error (ERR_SAMPLE_RATE, ERR_CHANNELS,
    ERR_BITRATE, ...). An encoder is used as a context manager, or closed with close(); it may
    be shared by threads (calls on one encoder take turns), and separate encoders on separate
    threads run side by side.
    """

    def __init__(self, sample_rate=44100, channels=2, bitrate=None, mode=None, crc=None,
                 private=None, copyright=None, original=None, words=None, coding=None, vbr=None,
                 abr=None, info=False):
        self._handle = None
        settings, _ = _settings(words, bitrate, mode, crc, private, copyright, original, coding)
        settings.sample_rate = _check_int("sample_rate", sample_rate)
        settings.channels = _check_int("channels", channels)
        settings.info = int(_check_flag("info", info))
        _rate_control(settings, "bitrate_kbps", settings.bitrate_kbps, vbr, abr)
        error = ctypes.c_int(0)
        handle = _lib.svs_encoder_create(ctypes.byref(settings), ctypes.byref(error))
        if not handle:
            raise Error(error.value or ERR_ENCODER)
        self._handle = handle
        self._lock = threading.Lock()
        self._out = ctypes.create_string_buffer(
            max(_PIECE_BOUND, _library.FLUSH_BOUND) + _library.INFO_FRAME_BOUND)
        self._sample_rate = sample_rate
        self._channels = channels

    @property
    def sample_rate(self):
        """Samples per second of each channel, as given."""
        return self._sample_rate

    @property
    def channels(self):
        """The channels of the samples encode() takes (1 or 2)."""
        return self._channels

    def encode(self, pcm):
        """Encodes sample frames and returns the MP3 bytes that fall due (often b"").

        pcm is bytes, bytearray or a byte memoryview (16-bit little-endian samples, interleaved
        left, right), an array('h') or 'h' memoryview (interleaved), an array('f') / array('d')
        of floats, or a NumPy array of int16 or floats shaped (frames,) for one channel or
        (frames, channels). Floats are in [-1, 1]: each becomes the 16-bit value nearest to
        v * 32768 (halves away from zero), held within -32768..32767, NaN 0; doubles are
        rounded to 32-bit floats first. Sample frames short of a whole MP3 frame (1152) are
        held for the next call.

        A wrong type or dtype raises TypeError, a shape or length that is not whole frames of
        this encoder's channels ValueError, both before anything is encoded; svsound.Error
        (ERR_STATE) after flush() or close().
        """
        samples = _samples.prepare(pcm, self.channels)
        with self._lock:
            handle = self._live()
            call = _lib.svs_encode_float if samples.is_float else _lib.svs_encode
            frame_bytes = (4 if samples.is_float else 2) * self.channels
            out = self._out
            out_address = ctypes.addressof(out)
            parts = []
            done = 0
            while True:
                count = min(_PIECE_FRAMES, samples.frames - done)
                bound = _lib.svs_encode_bound(handle, count)
                if bound > len(out):
                    raise Error(ERR_BUFFER)
                address = samples.address + done * frame_bytes if samples.address else None
                n = call(handle, address, count, out_address, len(out))
                if n < 0:
                    raise Error(n)
                if n:
                    parts.append(ctypes.string_at(out_address, n))
                done += count
                if done >= samples.frames:
                    break
            # The samples' memory is read up to here.
            del samples
            return b"".join(parts)

    def flush(self):
        """Ends the stream and returns its last bytes: the frames still held, completed with
        silence, and the frame that brings out the end of the sound. A stream given no
        samples flushes to b"". A second flush() raises svsound.Error (ERR_STATE)."""
        with self._lock:
            handle = self._live()
            n = _lib.svs_flush(handle, ctypes.addressof(self._out), len(self._out))
            if n < 0:
                raise Error(n)
            return ctypes.string_at(ctypes.addressof(self._out), n)

    def info_frame(self):
        """The final Info frame of an encoder made with info=True, after flush(): bytes of the
        same length as the stream's first frame (a placeholder), to be written over it where
        the output can seek. b"" for a stream given no samples. svsound.Error (ERR_STATE)
        before flush() or without info=True."""
        with self._lock:
            handle = self._live()
            buffer = ctypes.create_string_buffer(_library.INFO_FRAME_BOUND)
            n = _lib.svs_info_frame(handle, ctypes.addressof(buffer), len(buffer))
            if n < 0:
                raise Error(n)
            return buffer.raw[:n]

    @property
    def delay(self):
        """Samples (per channel) that a decoder's output lags the input by: 1057, of which 529
        are the decoder's own synthesis. Trimming them and the padding gives the input back."""
        with self._lock:
            return _lib.svs_encoder_delay(self._live())

    @property
    def padding(self):
        """Samples (per channel) of silence a decoder gives after the input's end: the decoded
        length is delay + the sample frames given + padding. Known after flush(): before it
        svsound.Error (ERR_STATE)."""
        with self._lock:
            n = _lib.svs_encoder_padding(self._live())
            if n < 0:
                raise Error(n)
            return n

    def reset(self):
        """Starts a new stream with the same settings, dropping what the old one held (flushed
        or not): what follows gives the bytes of a new Encoder of these settings."""
        with self._lock:
            n = _lib.svs_encoder_reset(self._live())
            if n < 0:
                raise Error(n)

    def close(self):
        """Releases the encoder (flushed or not). Closing twice is harmless; any other call
        afterwards raises svsound.Error (ERR_STATE)."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            handle, self._handle = self._handle, None
            if handle:
                _lib.svs_encoder_free(handle)

    @property
    def closed(self):
        """True once close() has released the encoder."""
        return self._handle is None

    def _live(self):
        if self._handle is None:
            raise Error(ERR_STATE, "the encoder is closed")
        return self._handle

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        return "<svsound.Encoder %d Hz, %d channel%s%s>" % (
            self.sample_rate, self.channels, "s" if self.channels != 1 else "",
            ", closed" if self.closed else "")


def _path(name, value):
    try:
        path = os.fsencode(value)
    except TypeError:
        raise TypeError("svsound: %s must be a path (str, bytes or os.PathLike), not %s"
                        % (name, type(value).__name__)) from None
    if b"\0" in path:
        raise ValueError("svsound: the %s path holds a NUL character" % name)
    return path


_TAG_KEYWORDS = ("title", "artist", "album", "year", "track", "genre", "comment")


def _text(name, value):
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError("svsound: %s must be a str, not %s" % (name, type(value).__name__))
    data = value.encode("utf-8", "surrogateescape")
    if b"\0" in data:
        raise ValueError("svsound: %s holds a NUL character" % name)
    return data


def convert(input, output, bitrate=None, mode=None, crc=None, private=None, copyright=None,
            original=None, words=None, keep_partial=False, title=None, artist=None, album=None,
            year=None, track=None, genre=None, comment=None, cover=None, no_tags=False,
            id3v1=False, dither=True, folder_cover=False, coding=None, vbr=None, abr=None,
            info=False):
    """Converts the sound file input into the MP3 file output, as the svsound program does, and
    gives the program's bytes.

    It reads what the program reads: PCM WAV of 8 to 32 bits and float WAV (EXTENSIBLE, RF64,
    W64 too), AIFF/AIFC, FLAC, Ogg Vorbis and Opus (through libsndfile), at any sample rate
    (converted through libsoxr to the nearest of 32000, 44100 and 48000 Hz above it, 48000 at
    most), more than two channels mixed to stereo, more than 16 bits reduced with TPDF dither
    (dither=False: plain rounding). The input's tags and picture are carried into an ID3v2.3
    tag; title, artist, album, year, track, genre and comment (str) set those fields over them,
    cover names a JPEG or PNG file as the front cover, no_tags=True writes no tag at all,
    id3v1=True adds an ID3v1 tag at the end, folder_cover=True takes cover.jpg or folder.jpg
    beside the input when it holds no picture (as the program's batch does).

    coding, vbr, abr and info are Encoder's: the classic coding by default (convert's default,
    CONVERT_DEFAULT_CODING), which gives WAVtoMP3's bytes for a plain WAV file, and no Info
    frame unless info=True, as the program's --coding classic --no-info line does.

    input and output are paths (str, bytes or os.PathLike); the keywords and words are those of
    Encoder (minus sample_rate and channels, which the file gives), and words may hold the
    further words -DELETE and -PRIO=... The output is written out of sight and put in place once
    complete; a symbolic link at the output path stays a link, and its target gets the stream.

    The conversion runs on a thread of its own, which this call waits for: it lowers the
    priority of the thread it runs on and leaves it so, as WAVtoMP3 does, and the caller's
    thread keeps its own. A KeyboardInterrupt ends the wait, not the conversion. Nothing is
    printed.

    An input that ends before its declared length is refused with FileError (ERR_INPUT) and
    nothing is written; keep_partial=True keeps what was read, and then never deletes it.

    Raises svsound.FileError (an OSError too; FileNotFoundError and PermissionError for those
    causes, with errno set) for an input that cannot be read or is cut short (ERR_INPUT), an
    output that cannot be created or written (ERR_OUTPUT_OPEN, ERR_WRITE) or an output that is
    the input (ERR_SAME_FILE); svsound.Error for everything else (ERR_SAMPLE_RATE for a rate
    this build cannot convert, ERR_BITRATE, ERR_PRIORITY, ERR_TOO_LONG, ...).
    """
    in_path = _path("input", input)
    out_path = _path("output", output)
    options = _library.FileOptions()
    options.keep_partial = _check_flag("keep_partial", keep_partial)
    options.no_tags = _check_flag("no_tags", no_tags)
    options.id3v1 = _check_flag("id3v1", id3v1)
    options.no_dither = not _check_flag("dither", dither)
    options.folder_cover = _check_flag("folder_cover", folder_cover)
    given = dict(title=title, artist=artist, album=album, year=year, track=track, genre=genre,
                 comment=comment)
    for name in _TAG_KEYWORDS:
        setattr(options, name, _text(name, given[name]))
    if cover is not None:
        options.cover = _path("cover", cover)
    settings, encoded = _settings(words, bitrate, mode, crc, private, copyright, original, coding,
                                  CONVERT_DEFAULT_CODING)
    _rate_control(options, "abr_kbps", settings.bitrate_kbps, vbr, abr)
    options.coding = settings.coding
    options.stereo = settings.stereo
    options.info = int(_check_flag("info", info))
    result = _library.FileResult()
    done = []

    def run():
        done.append(_lib.svs_convert_file(in_path, out_path, len(encoded), _word_array(encoded),
                                          ctypes.byref(options), ctypes.byref(result)))

    worker = threading.Thread(target=run, name="svsound.convert")
    worker.start()
    worker.join()
    code = done[0] if done else ERR_ENCODER
    if code == OK or (code == ERR_INPUT and result.partial_kept):
        return None
    text = result.message.decode("utf-8", "replace")
    text = text.replace("(--keep-partial keeps what was read)", "(keep_partial=True keeps what was read)")
    text = "%s: %s" % (_strerror(code), text) if text else _strerror(code)
    if code in _FILE_CODES:
        filename = input if _FILE_CODES[code] == "input" else output
        raise _file_error(code, text, filename, result.system_error)
    raise Error(code, text)
