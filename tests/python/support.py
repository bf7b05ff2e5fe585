"""What the Python module's tests share: the inputs, made by svs_make_sample, and the svsound
program's MP3 of each, which every path of the module must give byte for byte.

The build tells where its programs are: SVS_CLI (the svsound program), SVS_MAKE_SAMPLE, and
SVSOUND_LIBRARY with PYTHONPATH for the module itself.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import wave

CLI = os.environ.get("SVS_CLI", "build/release/svsound")
MAKE_SAMPLE = os.environ.get("SVS_MAKE_SAMPLE", "build/release/svs_make_sample")

_work = None


def work_dir():
    """A temporary folder of this test process, removed at its end."""
    global _work
    if _work is None:
        _work = tempfile.mkdtemp(prefix="svsound-py-")
        atexit.register(shutil.rmtree, _work, True)
    return _work


class Case:
    """One input: its WAV file, its samples (the data chunk's bytes), its format, the option
    words, and the program's MP3 of it with those words."""

    def __init__(self, name, path, words):
        self.name = name
        self.path = path
        self.words = list(words)
        with wave.open(path, "rb") as w:
            self.rate = w.getframerate()
            self.channels = w.getnchannels()
            self.frames = w.getnframes()
            self.pcm = w.readframes(self.frames)
        self._mp3 = None

    @property
    def mp3(self):
        if self._mp3 is None:
            self._mp3 = program_mp3(self.path, self.words)
        return self._mp3

    def __repr__(self):
        return "%s (%d Hz, %d ch, %s)" % (self.name, self.rate, self.channels, self.words)


def program_mp3(wav, words, info=False):
    """The svsound program's MP3 of the file wav with the words (with its Info frame when info
    is true, as the program writes by default)."""
    out = os.path.join(work_dir(), "program-%d.mp3" % len(os.listdir(work_dir())))
    subprocess.run([CLI, "--quiet"] + ([] if info else ["--no-info"]) + [wav, out] + list(words), check=True,
                   stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def make_wav(name, seconds, rate, channels, frames=None):
    """svs_make_sample's piece of the given length, cut to frames sample frames when given (so
    that the input ends inside an MP3 frame)."""
    path = os.path.join(work_dir(), name + ".wav")
    subprocess.run([MAKE_SAMPLE, path, str(seconds), str(rate), str(channels)], check=True,
                   stdout=subprocess.DEVNULL)
    if frames is not None:
        write_wav(path, rate, channels, read_wav(path)[:frames * 2 * channels])
    return path


def read_wav(path):
    with wave.open(path, "rb") as w:
        return w.readframes(w.getnframes())


def write_wav(path, rate, channels, pcm, width=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(pcm)
    return path


_cases = None


def cases():
    """Inputs like a corpus's: the three rates, one and two channels, lengths that end inside an
    MP3 frame, and words for the bitrate, the channel modes and the header's bits."""
    global _cases
    if _cases is None:
        _cases = [
            Case("stereo44", make_wav("stereo44", 2, 44100, 2), []),
            Case("mono48", make_wav("mono48", 1, 48000, 1, frames=30001), ["-BR", "64", "-CRC"]),
            Case("stereo32", make_wav("stereo32", 1, 32000, 2, frames=20000),
                 ["-MONO", "-96", "-P", "-C", "-COPY"]),
            Case("swap48", make_wav("swap48", 1, 48000, 2, frames=40000), ["-SWAP", "-CRC", "-BR", "320"]),
            Case("right44", make_wav("right44", 1, 44100, 2, frames=1152 * 20), ["-RM", "-BR", "160000"]),
        ]
    return _cases


def numpy_or_none():
    try:
        import numpy
        return numpy
    except ImportError:
        return None


def report_skip(reason):
    """A skip says why on the test's output, where ctest shows it."""
    print("skipped: " + reason, file=sys.stderr)
    return reason
