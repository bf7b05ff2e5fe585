"""What the tests of svsound.batch share: trees of inputs, the program's batch over them, and a
look at a tree of outputs."""

import os
import struct
import subprocess
import tempfile
import threading

import support

SHAPES = ((44100, 2), (48000, 1), (32000, 2), (44100, 1))


def new_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix, dir=support.work_dir())


def cut_inputs(root, count, seconds=0.3, folders=("", "disc 1", "disc 1/side b", "T10")):
    """count inputs of the given length spread over the folders of root, of the four shapes,
    each cut from its own place of a generated piece so that no two are alike. Returns their
    paths relative to root."""
    pieces = {}
    names = []
    for i in range(count):
        rate, channels = SHAPES[i % len(SHAPES)]
        if (rate, channels) not in pieces:
            pieces[rate, channels] = support.read_wav(
                support.make_wav("piece-%d-%d" % (rate, channels), 3, rate, channels))
        pcm = pieces[rate, channels]
        frame = 2 * channels
        length = int(seconds * rate) + i  # ends inside an MP3 frame, a different place each
        start = (i * 7919 * frame) % (len(pcm) - length * frame)
        start -= start % frame
        rel = os.path.join(folders[i % len(folders)], "T%d.wav" % (i + 1))
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        support.write_wav(os.path.join(root, rel), rate, channels, pcm[start:start + length * frame])
        names.append(rel)
    return names


def long_input(path, seconds, rate=44100, channels=2):
    """A piece of seconds made of a generated one repeated (quick to make)."""
    pcm = support.read_wav(support.make_wav("piece-%d-%d" % (rate, channels), 3, rate, channels))
    reps = -(-seconds // 3)
    return support.write_wav(path, rate, channels, pcm * reps)


def tagged_wav(path, rate=44100, channels=2, seconds=1):
    """A WAV file with a LIST INFO chunk (a title and an artist) after its samples."""
    pcm = support.read_wav(support.make_wav("piece-%d-%d" % (rate, channels), 3, rate, channels))
    pcm = pcm[:rate * 2 * channels * seconds]
    support.write_wav(path, rate, channels, pcm)

    def sub(cid, text):
        body = text + b"\0"
        return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")

    info = b"INFO" + sub(b"INAM", b"Morning news") + sub(b"IART", b"Station")
    with open(path, "r+b") as f:
        f.seek(0, os.SEEK_END)
        f.write(b"LIST" + struct.pack("<I", len(info)) + info)
        size = f.tell() - 8
        f.seek(4)
        f.write(struct.pack("<I", size))
    return path


def program_batch(src, dst, words=(), extra=()):
    """The svsound program's batch of src into dst, in the classic coding: svsound.batch goes
    through svsound.convert(), WAVtoMP3's path."""
    return subprocess.run([support.CLI, "-o", dst, "-j", "4", "--quiet", "--coding", "classic", "--no-info"] + list(extra) + [src, "--"]
                          + list(words), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=120)


def tree(root):
    """Every file under root: relative path -> bytes."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def temporaries(root):
    return [name for name in tree(root) if ".svsbatch." in name or ".part" in name]


def bounded(fn, timeout, *args, **kwargs):
    """fn(*args, **kwargs) on a thread, waited for timeout seconds at most (AssertionError
    then): a cluster that hangs fails the test instead of the suite."""
    out = {}

    def run():
        try:
            out["value"] = fn(*args, **kwargs)
        except BaseException as e:  # handed to the caller
            out["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(timeout)
    if t.is_alive():
        raise AssertionError("%s did not end within %d s" % (getattr(fn, "__name__", fn), timeout))
    if "error" in out:
        raise out["error"]
    return out["value"]
