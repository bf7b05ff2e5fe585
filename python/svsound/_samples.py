"""Turning what a caller passes to Encoder.encode into an address, a frame count and a sample
type the C routines take, with every check made before any C call.

NumPy is used only for objects that already are NumPy arrays (the module never imports it),
so the module works the same where NumPy is not installed.
"""

import array
import ctypes
import sys

# memoryview formats that name the machine's own byte order.
_NATIVE = ("@", "=") + (("<",) if sys.byteorder == "little" else (">",))
_RAW = ("B", "b", "c")


class Samples:
    """The samples of one call: is_float (float32 for svs_encode_float, else int16 for
    svs_encode), the address of the first one, the frame count, and the objects that must live
    as long as the address is used."""

    __slots__ = ("is_float", "address", "frames", "keep")

    def __init__(self, is_float, address, frames, keep):
        self.is_float = is_float
        self.address = address
        self.frames = frames
        self.keep = keep


def _describe(obj):
    return type(obj).__module__ + "." + type(obj).__qualname__ if type(obj).__module__ != "builtins" \
        else type(obj).__name__


def _shape_error(shape, channels):
    if channels == 1:
        want = "(frames,) or (frames, 1)"
    else:
        want = "(frames, %d)" % channels
    return ValueError("svsound: a %d-channel encoder takes samples shaped %s, not %s"
                      % (channels, want, tuple(shape)))


def _from_numpy(np, pcm, channels):
    kind, size = pcm.dtype.kind, pcm.dtype.itemsize
    if kind == "i" and size == 2:
        is_float, dtype = False, np.int16
    elif kind == "f":
        # The library's float type: wider floats are rounded to it first.
        is_float, dtype = True, np.float32
    else:
        raise TypeError("svsound: samples must be int16 or floating point, not %s" % pcm.dtype)
    if pcm.ndim == 1 and channels == 1:
        frames = pcm.shape[0]
    elif pcm.ndim == 2 and pcm.shape[1] == channels:
        frames = pcm.shape[0]
    else:
        # A one-dimensional array for a two-channel encoder would be read as interleaved
        # samples only by guessing; an explicit reshape(-1, 2) says so.
        raise _shape_error(pcm.shape, channels)
    data = np.ascontiguousarray(pcm, dtype=dtype)
    return Samples(is_float, data.ctypes.data, frames, data)


def _address(view):
    """The address of a C-contiguous memoryview's first byte, and what keeps it valid."""
    if view.readonly:
        obj = view.obj
        if type(obj) is bytes and view.nbytes == len(obj):
            # A whole bytes object is read in place.
            return ctypes.cast(ctypes.c_char_p(obj), ctypes.c_void_p).value, obj
        copy = view.tobytes()
        return ctypes.cast(ctypes.c_char_p(copy), ctypes.c_void_p).value, copy
    if view.nbytes == 0:
        return None, None
    holder = (ctypes.c_char * view.nbytes).from_buffer(view)
    return ctypes.addressof(holder), holder


def prepare(pcm, channels):
    """Samples for an encoder of channels channels, or TypeError / ValueError saying what is
    wrong with pcm."""
    np = sys.modules.get("numpy")
    if np is not None and isinstance(pcm, np.ndarray):
        return _from_numpy(np, pcm, channels)
    if isinstance(pcm, str):
        raise TypeError("svsound: samples must be bytes-like, not str")
    try:
        view = memoryview(pcm)
    except TypeError:
        raise TypeError("svsound: samples must be bytes, bytearray, memoryview, array('h'), "
                        "array('f'), array('d') or a NumPy array, not %s" % _describe(pcm)) from None
    fmt = view.format
    if fmt[:1] in _NATIVE:
        fmt = fmt[1:]
    if fmt not in _RAW and fmt not in ("h", "f", "d"):
        raise TypeError("svsound: samples must be 16-bit integers or floats, not memoryview "
                        "format %r" % view.format)
    if not view.c_contiguous:
        view = memoryview(view.tobytes()).cast(fmt, list(view.shape))
    if fmt in _RAW:
        # Raw bytes: 16-bit little-endian samples, interleaved, as a WAV file holds them.
        frame_bytes = 2 * channels
        if view.nbytes % frame_bytes:
            raise ValueError("svsound: %d bytes are not whole frames of %d channel%s of 16-bit "
                             "samples" % (view.nbytes, channels, "s" if channels > 1 else ""))
        if sys.byteorder == "big":
            swapped = array.array("h")
            swapped.frombytes(view.tobytes())
            swapped.byteswap()
            view = memoryview(swapped)
        address, keep = _address(view)
        return Samples(False, address, view.nbytes // frame_bytes, keep)
    if view.ndim == 1:
        if view.shape[0] % channels:
            raise ValueError("svsound: %d samples are not whole frames of %d channels"
                             % (view.shape[0], channels))
        frames = view.shape[0] // channels
    elif view.ndim == 2 and view.shape[1] == channels:
        frames = view.shape[0]
    else:
        raise _shape_error(view.shape, channels)
    if fmt == "d":
        # The library's float type: doubles are rounded to it first.
        narrowed = array.array("f", view.cast("B").cast("d"))
        view = memoryview(narrowed)
    address, keep = _address(view)
    return Samples(fmt != "h", address, frames, keep)
