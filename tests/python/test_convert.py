"""svsound.convert gives the svsound program's file for every kind of input the program reads,
maps every failure to the error its docstring names (the system's causes with errno), prints
nothing, and leaves the caller's thread at its own priority."""

import builtins
import errno
import os
import pathlib
import pickle
import shutil
import subprocess
import sys
import threading
import unittest

import support
import svsound


def out_path(name):
    return os.path.join(support.work_dir(), name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def classic_mp3(case, words=None):
    """The program's MP3 of the case in the classic coding, WAVtoMP3's bytes: convert()'s
    default."""
    return support.program_mp3(case.path, ["--coding", "classic"] + (case.words if words is None else words))


class ConvertEqualsProgram(unittest.TestCase):
    def test_words_and_keywords(self):
        for case in support.cases():
            with self.subTest(case=case):
                target = out_path("convert-%s.mp3" % case.name)
                svsound.convert(case.path, target, words=case.words)
                self.assertEqual(read(target), classic_mp3(case))
        case = support.cases()[0]
        target = out_path("convert-keywords.mp3")
        svsound.convert(case.path, target, bitrate=192, crc=True)
        self.assertEqual(read(target), classic_mp3(case, ["-BR", "192", "-CRC"]))

    def test_path_types(self):
        case = support.cases()[1]
        for name, make in (("str", str), ("bytes", os.fsencode), ("Path", pathlib.Path)):
            with self.subTest(kind=name):
                target = out_path("convert-path-%s.mp3" % name)
                svsound.convert(make(case.path), make(target), words=case.words)
                self.assertEqual(read(target), classic_mp3(case))

    def test_delete_word_reaches_the_library(self):
        case = support.cases()[1]
        source = out_path("to-delete.wav")
        shutil.copyfile(case.path, source)
        target = out_path("deleted-source.mp3")
        svsound.convert(source, target, words=case.words + ["-DELETE"])
        self.assertFalse(os.path.exists(source))
        self.assertEqual(read(target), classic_mp3(case))

    def test_caller_keeps_its_priority(self):
        # WAVtoMP3 lowers the priority of its thread and leaves it so; convert runs it on a
        # thread of its own.
        me = threading.get_native_id()
        before = os.getpriority(os.PRIO_PROCESS, me)
        svsound.convert(support.cases()[1].path, out_path("priority.mp3"))
        self.assertEqual(os.getpriority(os.PRIO_PROCESS, me), before)


class ConvertRefused(unittest.TestCase):
    def assert_refused(self, code, file_error, *args, **kwargs):
        with self.assertRaises(svsound.Error) as caught:
            svsound.convert(*args, **kwargs)
        self.assertEqual(caught.exception.code, code)
        self.assertEqual(isinstance(caught.exception, OSError), file_error)
        self.assertIsInstance(caught.exception, ValueError)
        self.assertIn(svsound._lib.svs_strerror(code).decode(), str(caught.exception))
        return caught.exception

    def test_file_problems_are_os_errors(self):
        case = support.cases()[1]
        missing = out_path("no-such.wav")
        target = out_path("never.mp3")
        error = self.assert_refused(svsound.ERR_INPUT, True, missing, target)
        self.assertIsInstance(error, svsound.FileNotFoundError)
        self.assertIsInstance(error, builtins.FileNotFoundError)
        self.assertEqual((error.errno, error.filename), (errno.ENOENT, missing))
        # As a worker process hands it back (multiprocessing pickles it).
        copy = pickle.loads(pickle.dumps(error))
        self.assertIsInstance(copy, svsound.FileNotFoundError)
        self.assertEqual((copy.code, str(copy), copy.filename, copy.errno),
                         (error.code, str(error), missing, errno.ENOENT))
        not_wav = out_path("not-a.wav")
        with open(not_wav, "wb") as f:
            f.write(b"RIFF....WAVEjunk" * 4)
        error = self.assert_refused(svsound.ERR_INPUT, True, not_wav, target)
        self.assertEqual(type(error), svsound.FileError)
        self.assertIsNone(error.errno)
        nowhere = out_path("no-such-folder/out.mp3")
        error = self.assert_refused(svsound.ERR_OUTPUT_OPEN, True, case.path, nowhere)
        self.assertIsInstance(error, svsound.FileNotFoundError)
        self.assertEqual((error.errno, error.filename), (errno.ENOENT, nowhere))
        # No limit of its own on a path's length: the system's, at the name's commit.
        long_name = "/tmp/" + "x" * 300 + ".mp3"
        self.assert_refused(svsound.ERR_WRITE, True, case.path, long_name)
        if os.geteuid() != 0:  # root reads and writes whatever the modes say
            locked = out_path("locked.wav")
            shutil.copyfile(case.path, locked)
            os.chmod(locked, 0)
            error = self.assert_refused(svsound.ERR_INPUT, True, locked, target)
            self.assertIsInstance(error, builtins.PermissionError)
            self.assertEqual(error.errno, errno.EACCES)
        before = read(case.path)
        self.assert_refused(svsound.ERR_SAME_FILE, True, case.path, case.path)
        self.assertEqual(read(case.path), before)
        self.assertFalse(os.path.exists(target))

    def test_nothing_printed(self):
        # The library prints nothing for a Python user, whatever fails.
        code = ("import svsound\n"
                "for args in [('missing.wav', 'x.mp3'), (%r, '/no/such/x.mp3')]:\n"
                "    try:\n"
                "        svsound.convert(*args)\n"
                "    except svsound.FileError:\n"
                "        pass\n" % support.cases()[1].path)
        run = subprocess.run([sys.executable, "-c", code], cwd=support.work_dir(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))

    def test_cut_wav_is_never_whole(self):
        # WAVtoMP3 codes what a cut file holds as if it were whole (and -DELETE would remove
        # it); convert() refuses it, as the program does, and converts it only on request.
        case = support.cases()[1]
        whole = read(case.path)
        source = out_path("cut.wav")
        with open(source, "wb") as f:
            f.write(whole[:44 + (len(whole) - 44) * 2 // 3 // 4 * 4])
        cut = read(source)
        target = out_path("cut.mp3")
        with self.assertRaises(svsound.FileError) as caught:
            svsound.convert(source, target, words=case.words + ["-DELETE"])
        self.assertEqual(caught.exception.code, svsound.ERR_INPUT)
        self.assertEqual(caught.exception.filename, source)
        self.assertIn("cut short", str(caught.exception))
        self.assertEqual(read(source), cut)
        self.assertFalse(os.path.exists(target))
        # What it holds, as WAVtoMP3 reads it and the program keeps it; the input stays.
        svsound.convert(source, target, words=case.words + ["-DELETE"], keep_partial=True)
        self.assertEqual(read(source), cut)
        program = out_path("cut-program.mp3")
        run = subprocess.run([support.CLI, "--quiet", "--coding", "classic", "--no-info", "--keep-partial", source, program] + case.words,
                             stderr=subprocess.PIPE)
        self.assertEqual(run.returncode, svsound.ERR_INPUT, run.stderr)
        self.assertEqual(read(target), read(program))

    def test_other_failures_are_value_errors(self):
        case = support.cases()[1]
        target = out_path("refused.mp3")
        self.assert_refused(svsound.ERR_BITRATE, False, case.path, target, bitrate=100)
        self.assert_refused(svsound.ERR_BITRATE, False, case.path, target, bitrate=64000)
        self.assert_refused(svsound.ERR_PRIORITY, False, case.path, target, words=["-PRIO=FAST"])
        self.assert_refused(svsound.ERR_TOO_LONG, False, case.path, target, words=["-" + "C" * 300])
        with self.assertRaises(svsound.Error) as caught:  # the words hold no paths
            svsound.convert(case.path, target, words=["-MONO", "x"])
        self.assertEqual(caught.exception.code, svsound.ERR_ARGUMENT)
        self.assertFalse(os.path.exists(target))

    def test_arguments_checked_first(self):
        case = support.cases()[1]
        for args, kwargs, error in [
            ((case.path, "out\0.mp3"), {}, ValueError),
            ((case.path + "\0", "out.mp3"), {}, ValueError),
            ((case.path, 5), {}, TypeError),
            ((None, "out.mp3"), {}, TypeError),
            ((case.path, "out.mp3"), dict(mode="surround"), ValueError),
            ((case.path, "out.mp3"), dict(words="-MONO"), TypeError),
            ((case.path, "out.mp3"), dict(mode="stereo", words=["-LM"]), ValueError),
        ]:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(error):
                    svsound.convert(*args, **kwargs)
        self.assertFalse(os.path.exists("out.mp3"))


def _sox(path, *args):
    subprocess.run(["sox", "-n"] + list(args[:-1]) + [path] + ["synth"] + args[-1].split(),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


# Inputs beyond the plain WAV of the encoder's rates, made by sox: (name, file, sox options,
# synth arguments, extra program options and the convert() keywords that say the same).
INPUTS = [
    ("flac_24bit_96k", "in.flac", ["-r", "96000", "-c", "2", "-b", "24"], "1 sine 200-3000 sine 300-4000 vol 0.5",
     [], {}),
    ("flac_16bit", "in.flac", ["-r", "44100", "-c", "2", "-b", "16"], "1 sine 440 vol 0.5", [], {}),
    ("wav_24bit", "in.wav", ["-r", "44100", "-c", "2", "-b", "24"], "1 sine 200-3000 vol 0.5", [], {}),
    ("wav_float", "in.wav", ["-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point"],
     "1 sine 200-3000 vol 0.5", [], {}),
    ("wav_22k", "in.wav", ["-r", "22050", "-c", "1", "-b", "16"], "1 sine 200-3000 vol 0.5", [], {}),
    ("wav_6_channels", "in.wav", ["-r", "48000", "-c", "6", "-b", "16"], "1 sine 200-3000 vol 0.4", [], {}),
    ("aiff", "in.aiff", ["-r", "44100", "-c", "2", "-b", "16"], "1 sine 300 vol 0.5", [], {}),
    ("ogg_vorbis", "in.ogg", ["-r", "44100", "-c", "2"], "1 sine 200-3000 vol 0.5", [], {}),
    ("no_dither_title", "in.wav", ["-r", "44100", "-c", "2", "-b", "24"], "1 sine 200-3000 vol 0.5",
     ["--no-dither", "--title", "Take 1", "--artist", "Band", "--id3v1"],
     dict(dither=False, title="Take 1", artist="Band", id3v1=True)),
]


@unittest.skipUnless(shutil.which("sox"), "sox makes the inputs")
class ReadsWhatTheProgramReads(unittest.TestCase):
    def test_every_kind_gives_the_programs_bytes(self):
        for name, file, options, synth, extra, keywords in INPUTS:
            with self.subTest(input=name):
                folder = os.path.join(support.work_dir(), "kind-" + name)
                os.makedirs(folder)
                source = _sox(os.path.join(folder, file), *options, synth)
                program = os.path.join(folder, "program.mp3")
                subprocess.run([support.CLI, "--quiet", "--coding", "classic", "--no-info"] + extra +
                               [source, program, "-BR", "192"], check=True, stdout=subprocess.DEVNULL)
                target = os.path.join(folder, "convert.mp3")
                svsound.convert(source, target, bitrate=192, **keywords)
                self.assertEqual(read(target), read(program))

    @unittest.skipUnless(shutil.which("metaflac"), "metaflac tags the input")
    def test_tags_carried_over_and_set(self):
        folder = os.path.join(support.work_dir(), "tagged")
        os.makedirs(folder)
        source = _sox(os.path.join(folder, "in.flac"), "-r", "48000", "-c", "2", "-b", "24",
                      "1 sine 440 vol 0.3")
        subprocess.run(["metaflac", "--set-tag=TITLE=Morning", "--set-tag=ARTIST=Station",
                        "--set-tag=ALBUM=News", source], check=True)
        for extra, keywords in (([], {}), (["--title", "Evening", "--year", "2027"],
                                           dict(title="Evening", year="2027")),
                                (["--no-tags"], dict(no_tags=True))):
            with self.subTest(extra=extra):
                program = os.path.join(folder, "program.mp3")
                subprocess.run([support.CLI, "--quiet", "--force", "--coding", "classic", "--no-info"] +
                               extra + [source, program], check=True, stdout=subprocess.DEVNULL)
                target = os.path.join(folder, "convert.mp3")
                svsound.convert(source, target, **keywords)
                self.assertEqual(read(target), read(program))
                self.assertEqual(read(target)[:3] == b"ID3", not keywords.get("no_tags"))

    def test_tag_keywords_checked(self):
        case = support.cases()[1]
        for kwargs, error in ((dict(title=5), TypeError), (dict(artist="a\0b"), ValueError),
                              (dict(no_tags="yes"), TypeError), (dict(cover=3.5), TypeError)):
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(error):
                    svsound.convert(case.path, out_path("never.mp3"), **kwargs)


if __name__ == "__main__":
    unittest.main()
