"""Converting a tree of sound files, on local threads or on a cluster (a concurrent.futures
executor, or a dask.distributed Client), with the promises of the svsound program's batch:

    import svsound.batch
    result = svsound.batch.convert_tree("archive", "mp3", bitrate=192)
    print(result)                  # 30 files: 29 converted, 0 skipped, 1 failed; ...
    for f in result.failed_files:
        print(f.input, f.message)

    from dask.distributed import Client
    with Client("tcp://scheduler:8786") as client:
        svsound.batch.convert_tree("/srv/archive", "/srv/mp3", executor=client, words=["-BR", "192"])

From a shell: python3 -m svsound.batch SRC DST [--scheduler ADDRESS] [-j N] [--force] [WORD...]

- The inputs are the files the program's batch takes from a folder (.wav, .aif, .aiff, .aifc,
  .flac, .ogg, .oga, .opus, .w64, .rf64, any case, subfolders too; links to folders are not
  followed), and each becomes DST/the same folders/NAME.mp3. A file reached twice (a link) is
  converted once; a second input whose output is taken (a.wav and a.WAV, a.wav and a.flac)
  fails.
- An output that exists is skipped unless force: an interrupted run is simply run again.
- Each output is written under a temporary name in its own folder (OUT.svsbatch.HOST.PID.ID.tmp),
  flushed to the disk, and then linked under its final name, which never replaces a file that
  is there: two runs into the same DST never overwrite each other's finished files (with
  force, the finished file is renamed over the old one). A temporary left by a process that was
  killed is removed when a run looks over its output folders, at its start and at its end: at
  once when its process (on this host) is gone, after STALE_SECONDS without a change when it
  comes from another host (so hosts need names of their own).
- Each file gets a FileResult (done, skipped or failed with its message); convert_tree returns
  them with the counts in a TreeResult.

The conversion of one file is convert_one(), which calls svsound.convert(): the library's front
end for files, the one the program reads and writes through. It reads every input the
program's batch takes (WAV of any depth, AIFF, FLAC, Ogg; any rate; more channels), carries an
input's tags and its folder's cover picture (cover.jpg and its kin) into an ID3 tag unless
no_tags is set (the program's --no-tags), and the outputs are the program's batch's in the
classic coding (svsound.convert()'s: --coding classic), byte for byte.

On an executor, every worker needs the svsound module and libsvsound, and must see SRC and DST
at the same paths as the caller (a shared file system: NFS, CIFS, a cluster file system); the
paths are made absolute before they are sent.
"""

import collections
import concurrent.futures
import errno
import os
import re
import secrets
import socket
import sys
import threading
import time

import svsound

__all__ = ["convert_tree", "convert_one", "probe", "plan", "remove_stale_temporaries",
           "FileResult", "TreeResult", "INPUT_EXTENSIONS", "STALE_SECONDS", "main"]

#: The extensions the program's batch takes from a folder (any case).
INPUT_EXTENSIONS = (".wav", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga", ".opus", ".w64",
                    ".rf64")

#: A temporary file of another host counts as abandoned once it has not changed for this long
#: (a conversion that runs writes its file many times a second).
STALE_SECONDS = 600

# Exit statuses of the command, as the program's batch gives them.
EXIT_FAILED = 11
EXIT_USAGE = 64
EXIT_INTERRUPTED = 130

_BITRATES = (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320)
_PRIORITIES = (b"HIGHEST", b"HIGHER", b"NORMAL", b"LOWER", b"LOWEST", b"IDLE")
# The pictures the program's batch puts into the tag of an input of their folder that has none.
_FOLDER_COVERS = ("cover.jpg", "folder.jpg", "Cover.jpg", "Folder.jpg", "cover.png", "folder.png",
                  "Cover.png", "Folder.png", "COVER.JPG", "FOLDER.JPG")
_INFO_FIELDS = (b"INAM", b"IART", b"IPRD", b"ICRD", b"ITRK", b"IPRT", b"TRCK", b"IGNR", b"ICMT")


# --- results -----------------------------------------------------------------------------

#: One input's outcome. status is "done", "skipped", "failed" or "stopped" (Ctrl-C reached it
#: before it was finished); message says why it was skipped or failed; seconds is the audio
#: in the input; where is the host and process that converted it.
FileResult = collections.namedtuple("FileResult", "input output status message seconds where")


class TreeResult:
    """The outcome of convert_tree: files (a FileResult per input, in the order of the walk),
    the counts, the seconds of audio converted, and the time taken. str() is the summary line."""

    def __init__(self, files, elapsed, interrupted=False, not_started=0):
        self.files = list(files)
        self.elapsed = elapsed
        self.interrupted = interrupted
        #: Inputs that a Ctrl-C reached before their conversion began (they have no FileResult).
        self.not_started = not_started

    def _of(self, status):
        return [f for f in self.files if f.status == status]

    @property
    def done_files(self):
        return self._of("done")

    @property
    def skipped_files(self):
        return self._of("skipped")

    @property
    def failed_files(self):
        return self._of("failed")

    @property
    def converted(self):
        return len(self.done_files)

    @property
    def skipped(self):
        return len(self.skipped_files)

    @property
    def failed(self):
        return len(self.failed_files)

    @property
    def stopped(self):
        return len(self._of("stopped"))

    @property
    def seconds(self):
        """Seconds of audio converted."""
        return sum(f.seconds for f in self.done_files)

    @property
    def ok(self):
        return not self.failed and not self.interrupted

    def __str__(self):
        n = len(self.files) + self.not_started
        text = "%s%d %s: %d converted, %d skipped, %d failed" % (
            "interrupted: " if self.interrupted else "", n, "file" if n == 1 else "files",
            self.converted, self.skipped, self.failed)
        if self.interrupted:
            text += ", %d stopped, %d not started" % (self.stopped, self.not_started)
        text += "; %.2f s of audio in %.2f s" % (self.seconds, self.elapsed)
        if self.seconds > 0 and self.elapsed > 0:
            text += " (%.1fx real time)" % (self.seconds / self.elapsed)
        return text

    def __repr__(self):
        return "<svsound.batch.TreeResult %s>" % self


# --- what an input holds -----------------------------------------------------------------

Probe = collections.namedtuple("Probe", "seconds uncovered tags refused")


def _u16(b, at):
    return b[at] | b[at + 1] << 8


def _u32(b, at):
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24


def probe(path):
    """What the batch needs to know of an input before converting it: its seconds of audio (0
    when unknown), uncovered (always None: svsound.convert() reads every input the program
    reads; kept for callers of earlier versions), the tags the program carries into an ID3 tag (a LIST INFO chunk with a text,
    an id3 chunk, a cover picture in its folder, which the program's batch takes), and why no conversion can read it (refused: "not a WAV
    file", "it is empty"; None when it may). A WAV file damaged in other ways is left for
    convert() to refuse. Raises OSError when it cannot be read."""
    name = os.fsdecode(path)
    ext = os.path.splitext(name)[1].lower()
    if ext != ".wav":
        return Probe(0.0, None, (), None)
    with open(path, "rb") as f:
        head = f.read(12)
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
            return Probe(0.0, None, (), "it is empty" if not head else "not a WAV file")
        size = os.fstat(f.fileno()).st_size
        fmt = None
        data = None
        tags = []
        at = 12
        # Every chunk, the ones after the samples too (the program reads tags wherever they are).
        while at + 8 <= size:
            f.seek(at)
            chunk = f.read(8)
            if len(chunk) < 8:
                break
            cid, length = chunk[:4], _u32(chunk, 4)
            if cid == b"fmt " and fmt is None and data is None:
                fmt = f.read(min(length, 40))
            elif cid == b"data" and data is None:
                data = (at + 8, length)
            elif cid == b"LIST" and length <= (1 << 20):
                body = f.read(length)
                if body[:4] == b"INFO" and _info_has_text(body):
                    tags.append("LIST INFO")
            elif cid in (b"id3 ", b"ID3 ") and length > 10:
                tags.append("id3")
            at += 8 + length + (length & 1)
    cover = _folder_cover(os.path.dirname(name))
    if cover:
        tags.append("the folder's %s" % cover)
    if fmt is None or len(fmt) < 16 or data is None:
        return Probe(0.0, None, tuple(tags), None)
    tag, channels, rate, align, bits = _u16(fmt, 0), _u16(fmt, 2), _u32(fmt, 4), _u16(fmt, 12), \
        _u16(fmt, 14)
    seconds = 0.0
    if rate and align:
        start, length = data
        length = min(length, max(size - start, 0))
        seconds = (length // align) / rate
    return Probe(seconds, None, tuple(tags), None)


def _folder_cover(folder):
    """The name of the picture beside an input that the program's batch would put into its
    tag (a JPEG or PNG file of 16 MiB at most), or None."""
    for cover in _FOLDER_COVERS:
        path = os.path.join(folder, cover)
        try:
            if not os.path.isfile(path) or os.path.getsize(path) > (16 << 20):
                continue
            with open(path, "rb") as f:
                head = f.read(8)
        except OSError:
            continue
        if head[:3] == b"\xff\xd8\xff" or head == b"\x89PNG\r\n\x1a\n":
            return cover
    return None


def _info_has_text(body):
    at = 4
    while at + 8 <= len(body):
        cid, length = body[at:at + 4], _u32(body, at + 4)
        if length > len(body) - at - 8:
            break
        text = body[at + 8:at + 8 + length].rstrip(b"\0 \t\r\n")
        if cid in _INFO_FIELDS and text:
            return True
        at += 8 + length + (length & 1)
    return False


# --- temporary files ---------------------------------------------------------------------

_HOST = re.sub(r"[^A-Za-z0-9_-]", "_", socket.gethostname() or "host")[:64] or "host"
_TEMP = re.compile(r"\.svsbatch\.(?P<host>[A-Za-z0-9_-]+)\.(?P<pid>\d+)\.[0-9a-f]+\.tmp"
                   r"(?:\.part(?:\.\d+\.\d+)?)?$")


def _temp_name(output):
    """A name beside output that only this call uses, which tells the host and process that
    made it (WAVtoMP3 writes NAME.part first and renames it to NAME when complete)."""
    return "%s.svsbatch.%s.%d.%s.tmp" % (output, _HOST, os.getpid(), secrets.token_hex(6))


def _process_gone(pid):
    if pid == os.getpid():
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False  # alive, and not ours to ask
    # A process killed but not yet collected by its parent holds nothing any more.
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[-1].split()[0] == b"Z"
    except (OSError, IndexError):
        return False


def remove_stale_temporaries(folder, now=None, stale_seconds=STALE_SECONDS):
    """Removes from folder the temporary files of conversions that will never finish: those of
    a process of this host that is gone, and those of another host unchanged for stale_seconds.
    Returns the names removed. Final names are never touched."""
    removed = []
    now = time.time() if now is None else now
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return removed
    for entry in entries:
        m = _TEMP.search(entry.name)
        if not m:
            continue
        try:
            if m.group("host") == _HOST:
                stale = _process_gone(int(m.group("pid")))
            else:
                stale = now - entry.stat(follow_symlinks=False).st_mtime > stale_seconds
            if stale:
                os.unlink(entry.path)
                removed.append(entry.name)
        except OSError:
            pass
    return removed


def _remove_quietly(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _fsync_path(path, folder=False):
    fd = os.open(path, os.O_RDONLY | (getattr(os, "O_DIRECTORY", 0) if folder else 0))
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


# --- one file ----------------------------------------------------------------------------

_DELETE_WORDS = ("-DELETE", "-DEL")

# The temporaries being written by conversions on this process's threads, for a Ctrl-C.
_running_temps = set()
_running_lock = threading.Lock()


def _where():
    return "%s:%d" % (socket.gethostname(), os.getpid())


def _split_delete(settings):
    """The settings without -DELETE among the words (the batch removes an input itself, once its
    output is in place), and whether it was there."""
    words = settings.get("words")
    if not words:
        return settings, False
    kept = [w for w in words
            if (w.decode("utf-8", "replace") if isinstance(w, bytes) else str(w)).upper()
            not in _DELETE_WORDS]
    if len(kept) == len(words):
        return settings, False
    settings = dict(settings)
    settings["words"] = kept
    return settings, True


def convert_one(input, output, force=False, delete=False, no_tags=False, stop=None, **settings):
    """Converts one input of a batch into output, committed as convert_tree describes, and
    returns its FileResult; never raises for a file's fault. settings are svsound.convert()'s
    keywords. stop (an object with is_set(), local threads only) makes a conversion that ends
    after it is set leave nothing."""
    input, output = os.fsdecode(input), os.fsdecode(output)
    settings, delete_word = _split_delete(settings)
    delete = delete or delete_word

    def result(status, message="", seconds=0.0):
        return FileResult(input, output, status, message, seconds, _where())

    if not force and os.path.lexists(output):
        return result("skipped", "%s exists (force replaces it)" % output)
    try:
        found = probe(input)
    except OSError as e:
        return result("failed", "cannot read it: %s" % (e.strerror or e))
    if found.refused:
        return result("failed", found.refused)
    folder = os.path.dirname(output) or "."
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        return result("failed", "cannot create %s: %s" % (folder, e.strerror or e), found.seconds)

    temp = _temp_name(output)
    with _running_lock:
        _running_temps.add(temp)
    try:
        # Registered first, then the look: a Ctrl-C either finds the name or is seen here.
        if stop is not None and stop.is_set():
            return result("stopped", "interrupted, no partial %s left" % output, found.seconds)
        try:
            svsound.convert(input, temp, no_tags=no_tags, folder_cover=True, **settings)
        except svsound.Error as e:
            text = e.text
            if isinstance(e, svsound.FileError) and e.code != svsound.ERR_INPUT:
                text += ": %s" % output
            return result("failed", text, found.seconds)
        if stop is not None and stop.is_set():
            return result("stopped", "interrupted, no partial %s left" % output, found.seconds)
        _fsync_path(temp)
        if force:
            os.replace(temp, output)
        else:
            try:
                os.link(temp, output)
            except FileExistsError:
                return result("skipped", "%s was finished meanwhile by another run" % output,
                              found.seconds)
            except OSError as e:
                if e.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EXDEV,
                                   errno.EMLINK, errno.ENOSYS):
                    raise
                # A file system without hard links: a rename, which another run can only beat
                # in the moment between the look and the rename.
                if os.path.lexists(output):
                    return result("skipped", "%s was finished meanwhile by another run" % output,
                                  found.seconds)
                os.rename(temp, output)
        try:
            _fsync_path(folder, folder=True)
        except OSError:
            pass
        if delete:
            try:
                os.unlink(input)
            except OSError as e:
                return result("failed", "converted, but it could not be removed (-DELETE): %s"
                              % (e.strerror or e), found.seconds)
        return result("done", "", found.seconds)
    except OSError as e:
        return result("failed", "%s: %s" % (e.filename or output, e.strerror or e), found.seconds)
    finally:
        _remove_quietly(temp)
        with _running_lock:
            _running_temps.discard(temp)


def _task(input, output, options):
    """What an executor runs: a module-level function, so that it pickles by its name."""
    return convert_one(input, output, **options)


def _abandon_running(patience=2.0):
    """Ctrl-C on local threads: removes what the running conversions are writing (the part
    WAVtoMP3 writes, then its complete form), so that nothing of them is left whatever they do
    next; their results are then "stopped" or "failed". A conversion that has not yet created
    its part is waited for (WAVtoMP3 creates it once, as it begins), patience seconds at most."""
    deadline = time.monotonic() + patience
    settled = set()
    while True:
        with _running_lock:
            temps = set(_running_temps)
        for temp in temps - settled:
            for name in (temp + ".part", temp):
                try:
                    os.unlink(name)
                    settled.add(temp)
                except OSError:
                    pass
        if not temps - settled or time.monotonic() > deadline:
            return
        time.sleep(0.002)


# --- the plan ----------------------------------------------------------------------------

def _natural_sorted(names):
    """Names in the order people number them (T2 before T10), as the program's batch sorts."""
    return sorted(names, key=lambda n: _NaturalKey(os.fsencode(n)))


class _NaturalKey:
    __slots__ = ("s",)

    def __init__(self, s):
        self.s = s

    def __lt__(self, other):
        return _natural_less(self.s, other.s)


def _natural_less(a, b):
    i = j = 0
    while i < len(a) and j < len(b):
        if 48 <= a[i] <= 57 and 48 <= b[j] <= 57:
            i2, j2 = i, j
            while i2 < len(a) and a[i2] == 48:
                i2 += 1
            while j2 < len(b) and b[j2] == 48:
                j2 += 1
            ie, je = i2, j2
            while ie < len(a) and 48 <= a[ie] <= 57:
                ie += 1
            while je < len(b) and 48 <= b[je] <= 57:
                je += 1
            if ie - i2 != je - j2:
                return ie - i2 < je - j2
            if a[i2:ie] != b[j2:je]:
                return a[i2:ie] < b[j2:je]
            if ie - i != je - j:
                return ie - i < je - j
            i, j = ie, je
            continue
        if a[i] != b[j]:
            return a[i] < b[j]
        i += 1
        j += 1
    return len(a) - i < len(b) - j


def _is_input_name(name):
    low = name.lower()
    return any(low.endswith(ext) and len(low) > len(ext) for ext in INPUT_EXTENSIONS)


def _mp3_name(name):
    """NAME.wav, NAME.flac... (any case) become NAME.mp3; any other name gets .mp3 added."""
    if _is_input_name(name):
        return name[:name.rfind(".")] + ".mp3"
    return name + ".mp3"


def _walk(folder, found, unreadable):
    try:
        entries = list(os.scandir(folder))
    except OSError as e:
        unreadable.append("%s: cannot read the folder: %s" % (folder, e.strerror or e))
        return
    files, folders = [], []
    for entry in entries:
        try:
            if entry.is_dir(follow_symlinks=False):
                folders.append(entry.name)
            elif entry.is_file() and _is_input_name(entry.name):
                files.append(entry.name)
        except OSError:
            pass
    for name in _natural_sorted(files):
        found.append(os.path.join(folder, name))
    for name in _natural_sorted(folders):
        _walk(os.path.join(folder, name), found, unreadable)


def _folder_ignores_case(dst):
    at = os.path.abspath(dst)
    while not os.path.isdir(at) and os.path.dirname(at) != at:
        at = os.path.dirname(at)
    probe_name = os.path.join(at, "svsound-case-probe-%d-%s" % (os.getpid(), secrets.token_hex(4)))
    try:
        with open(probe_name, "x"):
            pass
    except OSError:
        return False
    try:
        return os.path.exists(os.path.join(at, os.path.basename(probe_name).upper()))
    finally:
        _remove_quietly(probe_name)


Plan = collections.namedtuple("Plan", "jobs failed")


def plan(src, dst):
    """The inputs of src (a folder, or one file) with their outputs under dst, as the program's
    batch forms them: (jobs, failed), jobs a list of (input, output) in the order of the walk,
    failed a list of FileResults settled before any conversion: folders that cannot be read and
    outputs already taken (status "failed"), and a second name of one file whose output is
    already that file's (status "skipped", "same file as ..."). Every other name of a file, a
    link beside its target say, is an input of its own."""
    src, dst = os.path.abspath(os.fsdecode(src)), os.path.abspath(os.fsdecode(dst))
    failed = []
    pairs = []
    if os.path.isdir(src):
        found, unreadable = [], []
        _walk(src, found, unreadable)
        for why in unreadable:
            failed.append(FileResult(why.split(": cannot read")[0], "", "failed", why, 0.0, ""))
        for path in found:
            rel = os.path.relpath(path, src)
            pairs.append((path, os.path.join(dst, os.path.dirname(rel), _mp3_name(os.path.basename(rel)))))
    elif os.path.exists(src):
        pairs.append((src, os.path.join(dst, _mp3_name(os.path.basename(src)))))
    else:
        failed.append(FileResult(src, "", "failed", "no such file or folder", 0.0, ""))
    ignore_case = _folder_ignores_case(dst)
    taken, jobs = {}, []
    for path, out in pairs:
        try:
            info = os.stat(path)
            identity = (info.st_dev, info.st_ino)
        except OSError:
            identity = os.path.realpath(path)
        key = out.casefold() if ignore_case else out
        if key in taken and taken[key][1] == identity:
            failed.append(FileResult(path, out, "skipped", "same file as %s (its output %s)"
                                     % (taken[key][0], out), 0.0, ""))
            continue
        if key in taken:
            failed.append(FileResult(path, out, "failed", "its output %s is already that of %s; "
                                     "not converted" % (out, taken[key][0]), 0.0, ""))
            continue
        taken[key] = (path, identity)
        jobs.append((path, out))
    return Plan(jobs, failed)


# --- the screen --------------------------------------------------------------------------

def _escape(text):
    out = []
    for ch in text:
        c = ord(ch)
        if c >= 0x20 and c != 0x7F:
            out.append(ch)
        else:
            out.append({"\n": "\\n", "\t": "\\t", "\r": "\\r"}.get(ch, "\\x%02X" % c))
    return "".join(out)


class _Screen:
    def __init__(self, show, total_files, total_seconds):
        self.show = show
        self.bar = show and sys.stderr.isatty()
        self.shown = False
        self.last = ""
        self.files = total_files
        self.total = total_seconds
        self.settled = 0
        self.audio_settled = 0.0
        self.audio_done = 0.0
        self.started = time.monotonic()

    def clear(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
        self.shown = False
        self.last = ""

    def line(self, r):
        if r.status == "done":
            self.audio_done += r.seconds
        self.settled += 1
        self.audio_settled += r.seconds
        if not self.show:
            return
        self.clear()
        if r.status == "done":
            text, to = "done     %s -> %s (%.2f s)" % (r.input, r.output, r.seconds), sys.stdout
        elif r.status == "skipped":
            text, to = "skipped  %s: %s" % (r.input, r.message), sys.stdout
        elif r.status == "stopped":
            text, to = "stopped  %s: %s" % (r.input, r.message), sys.stderr
        else:
            text, to = "error    %s: %s" % (r.input, r.message), sys.stderr
        sys.stdout.flush()
        to.write(_escape(text) + "\n")
        to.flush()

    def draw(self, running):
        if not self.bar:
            return
        elapsed = time.monotonic() - self.started
        share = 100.0 * self.audio_settled / self.total if self.total > 0 else 0
        text = "[%d/%d %s] %3.0f %% of %.1f s of audio, %d running, %.0f s" % (
            self.settled, self.files, "file" if self.files == 1 else "files", share, self.total,
            running, elapsed)
        # The pace so far of the audio converted, over what is left of the audio.
        if self.audio_done > 0 and elapsed > 0 and self.total > self.audio_settled:
            left = (self.total - self.audio_settled) * elapsed / self.audio_done
            if left >= 60:
                text += ", about %d:%02d min left" % (left // 60, int(left) % 60)
            else:
                text += ", about %.0f s left" % left
        if self.shown and text == self.last:
            return
        sys.stderr.write("\r%s\033[K" % text)
        sys.stderr.flush()
        self.shown = True
        self.last = text


# --- the tree ----------------------------------------------------------------------------

def _is_dask_client(executor):
    return type(executor).__module__.split(".")[0] == "distributed" and hasattr(executor, "nthreads")


def convert_tree(src, dst, *, executor=None, jobs=None, force=False, delete=False, progress=True,
                 no_tags=False, **settings):
    """Converts every input of src (a folder and its subfolders, or one file) into the same
    tree of MP3 files under dst, and returns a TreeResult.

    executor   None: conversions on jobs local threads (default: the processors), the encoders
               side by side; a concurrent.futures.Executor or a dask.distributed.Client: the
               conversions run there, and jobs is how many are handed over at a time (default:
               twice the executor's workers; with Dask twice the cluster's threads and at least
               64, looked up again as workers join or leave)
    force      replace outputs that exist (else they are skipped)
    delete     remove each input once its output is in place (the word -DELETE does the same)
    progress   a line per file (done and skipped on the standard output, errors on the error
               stream), a progress line on the error stream when it is a terminal, and no
               summary (str() of the result is one)
    no_tags    convert WAV files with tags into MP3 without a tag, as the program's --no-tags
    settings   svsound.convert()'s keywords: bitrate, mode, crc, private, copyright, original,
               words

    The settings are checked before anything runs (svsound.Error, TypeError, ValueError). A
    KeyboardInterrupt stops the batch: conversions not started are dropped, local ones that run
    lose their temporaries at once, and it is raised again with the partial TreeResult in
    its args[0] after the stale temporaries are swept. No final name ever holds a partial file.
    """
    _check_settings(settings)
    started = time.monotonic()
    planned = plan(src, dst)
    options = dict(settings, force=bool(force), delete=bool(delete), no_tags=bool(no_tags))
    total_seconds = 0.0
    seconds_of = {}
    for path, _ in planned.jobs:
        try:
            seconds_of[path] = probe(path).seconds
        except OSError:
            seconds_of[path] = 0.0
        total_seconds += seconds_of[path]
    screen = _Screen(progress, len(planned.jobs) + len(planned.failed), total_seconds)
    results = {}
    for r in planned.failed:
        screen.line(r)

    folders = sorted({os.path.dirname(out) for _, out in planned.jobs})
    for folder in folders:
        remove_stale_temporaries(folder)

    # Outputs that exist are settled here, without a task.
    queue = collections.deque()
    for index, (path, out) in enumerate(planned.jobs):
        if not force and os.path.lexists(out):
            r = FileResult(path, out, "skipped", "%s exists (force replaces it)" % out,
                           seconds_of[path], "")
            results[index] = r
            screen.line(r)
        else:
            queue.append(index)

    local = executor is None
    dask = not local and _is_dask_client(executor)
    stop = threading.Event()
    pool = None
    # window: conversions handed over at a time, a few beyond those that run, so that a worker
    # that ends one finds the next waiting; busy: how many of them can run at once.
    if local:
        busy = jobs or os.cpu_count() or 1
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=busy,
                                                     thread_name_prefix="svsound.batch")
        window = 2 * busy
        submit = lambda i: pool.submit(convert_one, *planned.jobs[i], stop=stop, **options)
    elif dask:
        from distributed import wait as dask_wait

        def sizes():
            threads = sum(executor.nthreads().values())
            return (jobs if jobs else max(64, 2 * threads)), threads
        window, busy = sizes()
        sized = time.monotonic()
        token = secrets.token_hex(4)
        submit = lambda i: executor.submit(_task, *planned.jobs[i], options, pure=False,
                                           key="svsound-%s-%d" % (token, i))
    else:
        busy = getattr(executor, "_max_workers", None) or os.cpu_count() or 1
        window = jobs or 2 * busy
        busy = min(busy, window)
        submit = lambda i: executor.submit(_task, *planned.jobs[i], options)

    def wait_some(futures):
        if dask:
            try:
                dask_wait(futures, timeout=0.2, return_when="FIRST_COMPLETED")
            except Exception:  # the timeout
                pass
        else:
            concurrent.futures.wait(futures, timeout=0.2,
                                    return_when=concurrent.futures.FIRST_COMPLETED)

    running = {}
    interrupted = False
    not_started = 0
    try:
        while queue or running:
            while queue and len(running) < window:
                i = queue.popleft()
                running[submit(i)] = i
            screen.draw(min(len(running), busy))
            finished = [f for f in running if f.done()]
            if not finished:
                wait_some(list(running))
                continue
            for f in finished:
                i = running.pop(f)
                results[i] = _outcome(f, planned.jobs[i], seconds_of)
                screen.line(results[i])
            # Workers may join or leave: the window follows them, looked up once a second.
            if dask and not jobs and time.monotonic() - sized > 1:
                window, busy = sizes()
                sized = time.monotonic()
    except KeyboardInterrupt:
        interrupted = True
        stop.set()
        if local:
            _abandon_running()
        if dask:
            try:
                executor.cancel(list(running))
            except Exception:
                pass
        for f, i in list(running.items()):
            if not dask and f.cancel():
                not_started += 1  # still waiting in the pool: never begun
                continue
            if local and f.done() and not f.cancelled():
                results[i] = _outcome(f, planned.jobs[i], seconds_of)
            else:
                path, out = planned.jobs[i]
                # A task that a worker has begun runs to its end (Dask cannot stop it) and
                # then puts a whole file in place; nothing partial is left either way.
                why = ("interrupted before it was finished; a worker that had begun it completes "
                       "it whole" if dask else "interrupted, no partial %s left" % out)
                results[i] = FileResult(path, out, "stopped", why, seconds_of[path], "")
            screen.line(results[i])
        if pool:
            pool.shutdown(wait=False, cancel_futures=True)
            pool = None
    finally:
        if pool:
            pool.shutdown(wait=True)
        screen.clear()
    for folder in folders:
        remove_stale_temporaries(folder)
    ordered = list(planned.failed) + [results[i] for i in sorted(results)]
    outcome = TreeResult(ordered, time.monotonic() - started, interrupted, len(queue) + not_started)
    if interrupted:
        raise KeyboardInterrupt(outcome)
    return outcome


def _check_settings(settings):
    unknown = set(settings) - {"bitrate", "mode", "crc", "private", "copyright", "original", "words"}
    if unknown:
        raise TypeError("svsound.batch: unknown setting %s" % ", ".join(sorted(unknown)))
    record, words = svsound._settings(settings.get("words"), settings.get("bitrate"),
                                      settings.get("mode"), settings.get("crc"),
                                      settings.get("private"), settings.get("copyright"),
                                      settings.get("original"))
    # What WAVtoMP3 would refuse for every file is refused once, before anything runs.
    if record.bitrate_kbps not in _BITRATES:
        raise svsound.Error(svsound.ERR_BITRATE, "the bitrate %d kbit/s is not one of %s"
                            % (record.bitrate_kbps, " ".join(map(str, _BITRATES[1:]))))
    for word in words:
        if word[:6] == b"-PRIO=" and word[6:] not in _PRIORITIES:
            raise svsound.Error(svsound.ERR_PRIORITY, "-PRIO= takes %s, not %r"
                                % (", ".join(p.decode() for p in _PRIORITIES),
                                   word[6:].decode("utf-8", "replace")))


def _outcome(future, job, seconds_of):
    path, out = job
    try:
        return future.result()
    except BaseException as e:  # the task itself failed: a worker lost, the module missing...
        if isinstance(e, KeyboardInterrupt):
            raise
        text = "%s: %s" % (type(e).__name__, e) if str(e) else type(e).__name__
        return FileResult(path, out, "failed", text, seconds_of.get(path, 0.0), "")


# --- the command -------------------------------------------------------------------------

USAGE = """usage: python3 -m svsound.batch SRC DST [--scheduler ADDRESS] [-j N] [--force] [--quiet]
                             [--no-tags] [WORD...]
Converts SRC (a folder and its subfolders, or one file) into the same tree of MP3 files under
DST, as svsound -o DST SRC --coding classic -- WORD... does; WORDs are the library's option words (-BR 192, -MONO,
-CRC, -DELETE...). --scheduler runs the conversions on a Dask cluster (tcp://HOST:8786), whose
workers see SRC and DST at the same paths; without it they run on -j N local threads.
Exit status: 0 all converted or skipped, 11 a file failed, 64 a bad command line, 130 Ctrl-C."""


def _usage_error(text):
    sys.stderr.write("svsound.batch: %s\n%s\n" % (text, USAGE))
    return EXIT_USAGE


def main(argv=None):
    args = list(sys.argv[1:] if argv is None else argv)
    positional, words = [], []
    scheduler, jobs, force, quiet, no_tags = None, None, False, False, False
    i = 0
    only_words = False
    while i < len(args):
        a = args[i]
        if only_words:
            words.append(a)
        elif a == "--":
            only_words = True
        elif a in ("-h", "--help"):
            print(USAGE)
            return 0
        elif a in ("--scheduler", "-j", "--jobs") or a.startswith(("--scheduler=", "--jobs=")):
            name, _, value = a.partition("=")
            if not value:
                i += 1
                if i >= len(args):
                    return _usage_error("%s needs a value" % a)
                value = args[i]
            if name == "--scheduler":
                scheduler = value
            else:
                try:
                    jobs = int(value)
                except ValueError:
                    jobs = 0
                if jobs < 1:
                    return _usage_error("-j takes a count of 1 or more, not %r" % value)
        elif a == "--force":
            force = True
        elif a == "--quiet":
            quiet = True
        elif a == "--no-tags":
            no_tags = True
        elif a.startswith("--"):
            return _usage_error("unknown option %s" % a)
        elif a.startswith("-") and len(a) > 1:
            words.append(a)
            # -BR takes the next word as its value.
            if a.upper() == "-BR" and i + 1 < len(args):
                i += 1
                words.append(args[i])
        else:
            positional.append(a)
        i += 1
    if len(positional) != 2:
        return _usage_error("SRC and DST are needed" if len(positional) < 2
                            else "one SRC and one DST, not %s" % " ".join(positional))
    src, dst = positional
    if not os.path.exists(src):
        return _usage_error("%s: no such file or folder" % src)
    try:
        _check_settings({"words": words})
    except (svsound.Error, ValueError, TypeError) as e:
        return _usage_error(str(e))

    client = None
    if scheduler:
        try:
            from dask.distributed import Client
        except ImportError:
            return _usage_error("--scheduler needs Dask (Debian: apt install python3-distributed)")
        try:
            client = Client(scheduler, timeout=30)
        except Exception as e:  # an address that answers nothing
            sys.stderr.write("svsound.batch: cannot reach the scheduler %s: %s\n" % (scheduler, e))
            return EXIT_USAGE
    try:
        outcome = convert_tree(src, dst, executor=client, jobs=jobs, force=force,
                               progress=not quiet, no_tags=no_tags, words=words)
    except KeyboardInterrupt as e:
        outcome = e.args[0] if e.args and isinstance(e.args[0], TreeResult) else None
        if outcome is not None:
            print(outcome)
        sys.stdout.flush()
        sys.stderr.flush()
        # The conversions still running on this process's threads have lost their files
        # already; the process ends without waiting for them.
        os._exit(EXIT_INTERRUPTED)
    finally:
        if client is not None:
            try:
                client.close()
            except Exception:
                pass
    if not quiet:
        print(outcome)
    return EXIT_FAILED if outcome.failed else 0


if __name__ == "__main__":
    # Run as python3 -m svsound.batch: the tasks must name svsound.batch, not __main__, for the
    # workers to find them.
    from svsound.batch import main as _main
    sys.exit(_main())
