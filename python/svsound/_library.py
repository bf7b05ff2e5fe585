"""Finding libsvsound and declaring the C routines of include/svsound.h to ctypes.

Every routine is called through ctypes.CDLL, which lets go of the GIL for the length of the
call: encoders on several threads run side by side.
"""

import ctypes
import ctypes.util
import os

SONAME = "libsvsound.so.0"

# Result codes of include/svsound.h.
OK = 0
ERR_INPUT = 1
ERR_SAMPLE_RATE = 2
ERR_BITRATE = 3
ERR_PRIORITY = 4
ERR_OUTPUT_OPEN = 5
ERR_WRITE = 6
ERR_TOO_LONG = 7
ERR_SAME_FILE = 8
ERR_ENCODER = 9
ERR_BUSY = 10
ERR_CHANNELS = 11
ERR_ARGUMENT = 12
ERR_STATE = 13
ERR_BUFFER = 14

MODE_STEREO = 0
MODE_SWAP = 1
MODE_MONO = 2
MODE_LEFT = 3
MODE_RIGHT = 4

CODING_CLASSIC = 0
CODING_HIGH = 1

STEREO_AUTO = 0
STEREO_LR = 1
STEREO_JOINT = 2

FRAME_SAMPLES = 1152
FRAME_BOUND = 2048
FLUSH_BOUND = 6144
INFO_FRAME_BOUND = 1440
CBR, VBR, ABR = 0, 1, 2


class Settings(ctypes.Structure):
    """SvsSettings, field for field."""

    _fields_ = [
        ("sample_rate", ctypes.c_int),
        ("channels", ctypes.c_int),
        ("bitrate_kbps", ctypes.c_int),
        ("channel_mode", ctypes.c_int),
        ("crc", ctypes.c_int),
        ("private_bit", ctypes.c_int),
        ("copyright", ctypes.c_int),
        ("original", ctypes.c_int),
        ("threads", ctypes.c_int),
        ("lag", ctypes.c_int),
        ("coding", ctypes.c_int),
        ("stereo", ctypes.c_int),
        ("info", ctypes.c_int),
        ("vbr", ctypes.c_int),
        ("vbr_level", ctypes.c_int),
        ("reserved", ctypes.c_int * 1),
    ]


class FileOptions(ctypes.Structure):
    """SvsFileOptions, field for field."""

    _fields_ = [(name, ctypes.c_char_p) for name in
                ("title", "artist", "album", "year", "track", "genre", "comment", "cover")] + [
        ("no_tags", ctypes.c_int),
        ("id3v1", ctypes.c_int),
        ("folder_cover", ctypes.c_int),
        ("keep_partial", ctypes.c_int),
        ("no_dither", ctypes.c_int),
        ("delete_input", ctypes.c_int),
        ("threads", ctypes.c_int),
        ("out_rate", ctypes.c_int),
        ("coding", ctypes.c_int),
        ("stereo", ctypes.c_int),
        ("info", ctypes.c_int),
        ("vbr", ctypes.c_int),
        ("vbr_level", ctypes.c_int),
        ("abr_kbps", ctypes.c_int),
        ("reserved", ctypes.c_int * 8),
    ]


class FileResult(ctypes.Structure):
    """SvsFileResult, field for field."""

    _fields_ = [
        ("status", ctypes.c_int),
        ("system_error", ctypes.c_int),
        ("input_failed", ctypes.c_int),
        ("not_deleted", ctypes.c_int),
        ("partial_kept", ctypes.c_int),
        ("message", ctypes.c_char * 1024),
        ("format", ctypes.c_char * 32),
        ("in_rate", ctypes.c_int),
        ("in_channels", ctypes.c_int),
        ("in_bits", ctypes.c_int),
        ("in_float", ctypes.c_int),
        ("out_rate", ctypes.c_int),
        ("out_channels", ctypes.c_int),
        ("resampled", ctypes.c_int),
        ("mixed", ctypes.c_int),
        ("dithered", ctypes.c_int),
        ("seconds", ctypes.c_double),
        ("reserved", ctypes.c_int * 8),
    ]


class ProgressHost(ctypes.Structure):
    """SvsProgressHost; the module always passes a null one (no progress shown)."""

    _fields_ = [
        ("set_item_text", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)),
        ("context", ctypes.c_void_p),
    ]


def _candidates():
    """The places the library is looked for, in order, with a note of each for the message
    given when none of them holds it."""
    here = os.path.dirname(os.path.abspath(__file__))
    # An install by make install leaves the library's path relative to this folder here.
    try:
        from . import _installed  # noqa: F401  (written by the install rule alone)
        yield os.path.normpath(os.path.join(here, _installed.LIBRARY))
    except ImportError:
        pass
    # A library copied beside the module, as a wheel or a bundle would carry it.
    for name in ("libsvsound.so", SONAME):
        path = os.path.join(here, name)
        if os.path.exists(path):
            yield path
    # The system's search: ldconfig's cache, then the loader's own path (LD_LIBRARY_PATH).
    found = ctypes.util.find_library("svsound")
    if found:
        yield found
    yield SONAME


def _declare(lib):
    """Gives every streaming routine, svs_convert_file and WAVtoMP3 its C signature."""
    c_int, c_long, c_size_t = ctypes.c_int, ctypes.c_long, ctypes.c_size_t
    enc_p = ctypes.c_void_p
    out_p = ctypes.c_void_p  # unsigned char *: an address the module computes
    table = {
        "svs_version": (ctypes.c_char_p, []),
        "svs_version_number": (c_int, []),
        "svs_strerror": (ctypes.c_char_p, [c_int]),
        "svs_settings_init": (None, [ctypes.POINTER(Settings)]),
        "svs_settings_parse": (c_int, [ctypes.POINTER(Settings), c_int,
                                       ctypes.POINTER(ctypes.c_char_p)]),
        "svs_encoder_create": (enc_p, [ctypes.POINTER(Settings), ctypes.POINTER(c_int)]),
        "svs_encode_bound": (c_size_t, [enc_p, c_size_t]),
        "svs_encode": (c_long, [enc_p, ctypes.c_void_p, c_size_t, out_p, c_size_t]),
        "svs_encode_float": (c_long, [enc_p, ctypes.c_void_p, c_size_t, out_p, c_size_t]),
        "svs_flush": (c_long, [enc_p, out_p, c_size_t]),
        "svs_info_frame": (c_long, [enc_p, out_p, c_size_t]),
        "svs_encoder_delay": (c_int, [enc_p]),
        "svs_encoder_padding": (c_int, [enc_p]),
        "svs_encoder_reset": (c_int, [enc_p]),
        "svs_encoder_free": (None, [enc_p]),
        "WAVtoMP3": (c_int, [ctypes.POINTER(ProgressHost), ctypes.c_char_p, ctypes.c_char_p,
                             c_int, ctypes.POINTER(ctypes.c_char_p)]),
        "svs_convert_file": (c_int, [ctypes.c_char_p, ctypes.c_char_p, c_int,
                                     ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(FileOptions),
                                     ctypes.POINTER(FileResult)]),
    }
    for name, (restype, argtypes) in table.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


def load():
    """Loads libsvsound: SVSOUND_LIBRARY when it is set (and then that file alone), else the
    first of the places above that holds a library with the streaming routines."""
    explicit = os.environ.get("SVSOUND_LIBRARY")
    tried = []
    for path in [explicit] if explicit else _candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            tried.append("%s (%s)" % (path, e))
            continue
        if not hasattr(lib, "svs_encoder_create") or not hasattr(lib, "svs_convert_file"):
            tried.append("%s (a library without the streaming encoder and svs_convert_file)" % path)
            continue
        if not hasattr(lib, "svs_encoder_reset"):
            tried.append("%s (a library older than this module)" % path)
            continue
        return _declare(lib)
    raise ImportError(_not_found(explicit, tried), name="svsound")


def _not_found(explicit, tried):
    """What the ImportError says: where the library was looked for, and how to name it."""
    if explicit:
        text = "svsound: SVSOUND_LIBRARY=%s does not load as libsvsound" % explicit
    else:
        text = "svsound: libsvsound not found beside the module or by the system's search"
    text += "; tried: %s. " % "; ".join(tried)
    # A module run from the source tree: the build folder that make run and make test fill.
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.normpath(os.path.join(here, "..", "..", "build", "release", "libsvsound.so"))
    if os.path.exists(build):
        text += "This tree's build holds one: SVSOUND_LIBRARY=%s" % build
    else:
        text += ("Set SVSOUND_LIBRARY to the library's path (in a build folder: "
                 "SVSOUND_LIBRARY=build/release/libsvsound.so, after make build), or install "
                 "the library (make install, or Debian's libsvsound0)")
    return text


lib = load()
