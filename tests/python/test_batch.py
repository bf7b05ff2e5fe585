"""svsound.batch on local threads: the program's batch's outputs byte for byte, for every kind of
input the batch takes (FLAC, 24-bit, other rates, tags, a folder's cover), skips, two runs into
one folder that never overwrite each other's files, stale temporaries, and the command's exit
statuses and Ctrl-C."""

import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import batch_support as bs
import support
import svsound
import svsound.batch as batch

WORDS = ["-BR", "192", "-CRC"]


class Outputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.src = bs.new_dir("batch-src-")
        cls.plain = bs.cut_inputs(cls.src, 8)
        # 8-bit, which both read alike.
        pcm = support.read_wav(support.make_wav("eight", 1, 44100, 1))
        eight = bytes(((int.from_bytes(pcm[i:i + 2], "little", signed=True) >> 8) + 128) & 0xFF
                      for i in range(0, len(pcm), 2))
        support.write_wav(os.path.join(cls.src, "eight.wav"), 44100, 1, eight, width=1)
        cls.plain.append("eight.wav")
        # Beyond plain PCM WAV at the encoder's rates: tags, 24 bits, another rate, FLAC with
        # its comments, a folder's cover picture.
        bs.tagged_wav(os.path.join(cls.src, "tagged.wav"))
        deep = support.read_wav(support.make_wav("piece-44100-2", 3, 44100, 2))[:4 * 4410 * 2]
        support.write_wav(os.path.join(cls.src, "deep.wav"), 44100, 2,
                          b"".join(b"\0" + deep[i:i + 2] for i in range(0, len(deep), 2)), width=3)
        # A 44.1 kHz piece played at half its rate.
        support.write_wav(os.path.join(cls.src, "low.wav"), 22050, 1,
                          support.read_wav(support.make_wav("eight", 1, 44100, 1))[:2 * 22050])
        cls.plain += ["tagged.wav", "deep.wav", "low.wav"]
        if shutil.which("sox") and shutil.which("metaflac"):
            flac = os.path.join(cls.src, "take.flac")
            subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "24", flac, "synth", "0.5",
                            "sine", "440", "vol", "0.3"], check=True)
            subprocess.run(["metaflac", "--set-tag=TITLE=Take", "--set-tag=ARTIST=Band", flac],
                           check=True)
            cls.plain.append("take.flac")
        with open(os.path.join(cls.src, "fake.flac"), "wb") as f:
            f.write(b"fLaC" + b"\0" * 60)
        os.makedirs(os.path.join(cls.src, "with cover"))
        support.write_wav(os.path.join(cls.src, "with cover", "covered.wav"), 44100, 1,
                          support.read_wav(support.make_wav("eight", 1, 44100, 1)))
        with open(os.path.join(cls.src, "with cover", "cover.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + b"\0" * 60 + b"\xff\xd9")
        cls.plain.append(os.path.join("with cover", "covered.wav"))
        with open(os.path.join(cls.src, "broken.wav"), "wb") as f:
            f.write(b"this is no sound file\n")
        cls.prog = bs.new_dir("batch-prog-")
        bs.program_batch(cls.src, cls.prog, WORDS)
        cls.prog_tree = bs.tree(cls.prog)

    def test_equal_to_the_program_and_the_rest_failed_with_a_note(self):
        dst = bs.new_dir("batch-py-")
        result = batch.convert_tree(self.src, dst, progress=False, words=WORDS)
        outputs = bs.tree(dst)
        expected = {os.path.splitext(rel)[0] + ".mp3" for rel in self.plain}
        self.assertEqual(set(outputs), expected)
        self.assertEqual(set(outputs), set(self.prog_tree))
        for name in expected:
            with self.subTest(output=name):
                self.assertEqual(outputs[name], self.prog_tree[name])
        self.assertEqual(result.converted, len(expected))
        notes = {os.path.basename(f.input): f.message for f in result.failed_files}
        self.assertEqual(set(notes), {"fake.flac", "broken.wav"})
        self.assertEqual(notes["broken.wav"], "not a WAV file")
        # The tags of the input and the folder's cover, as the program carries them.
        for name in ("tagged.mp3", "with cover/covered.mp3") + (
                ("take.mp3",) if "take.flac" in self.plain else ()):
            self.assertTrue(outputs[name].startswith(b"ID3"), name)
        # With no_tags both write the frames alone.
        again = bs.new_dir("batch-py-no-tags-")
        batch.convert_tree(self.src, again, progress=False, no_tags=True, words=WORDS)
        no_tags = bs.new_dir("batch-prog-no-tags-")
        bs.program_batch(self.src, no_tags, WORDS, ["--no-tags"])
        self.assertEqual(bs.tree(again), bs.tree(no_tags))
        self.assertFalse(any(data.startswith(b"ID3") for data in bs.tree(again).values()))
        self.assertEqual(bs.temporaries(dst), [])

    def test_links_are_inputs_of_their_own(self):
        # As in the program's batch: a symbolic and a hard link beside their file are converted
        # under their own names, never dropped without a line.
        src = bs.new_dir("batch-links-")
        bs.cut_inputs(src, 1, folders=("",))
        os.symlink("T1.wav", os.path.join(src, "T2.wav"))
        os.link(os.path.join(src, "T1.wav"), os.path.join(src, "T3.wav"))
        prog = bs.new_dir("batch-links-prog-")
        bs.program_batch(src, prog, WORDS)
        dst = bs.new_dir("batch-links-py-")
        result = batch.convert_tree(src, dst, progress=False, words=WORDS)
        self.assertEqual(result.converted, 3)
        self.assertEqual(bs.tree(dst), bs.tree(prog))
        self.assertEqual(sorted(bs.tree(dst)), ["T1.mp3", "T2.mp3", "T3.mp3"])

    def test_on_a_process_pool(self):
        dst = bs.new_dir("batch-pool-")
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            result = batch.convert_tree(self.src, dst, executor=pool, progress=False, words=WORDS)
        self.assertEqual(result.converted, len(self.plain))
        self.assertTrue(all(not f.where.endswith(":%d" % os.getpid()) for f in result.done_files))
        outputs = bs.tree(dst)
        self.assertEqual(outputs, {name: self.prog_tree[name] for name in outputs})

    def test_skips_force_and_delete(self):
        dst = bs.new_dir("batch-skip-")
        first = batch.convert_tree(self.src, dst, progress=False, words=WORDS)
        second = batch.convert_tree(self.src, dst, progress=False, words=WORDS)
        self.assertEqual(second.converted, 0)
        self.assertEqual(second.skipped, first.converted)
        # force replaces every output, in place of the old file.
        victim = os.path.join(dst, "T10", "T4.mp3")
        with open(victim, "wb") as f:
            f.write(b"old")
        forced = batch.convert_tree(self.src, dst, progress=False, force=True, words=WORDS)
        self.assertEqual(forced.converted, first.converted)
        self.assertEqual(bs.tree(dst)["T10/T4.mp3"], self.prog_tree["T10/T4.mp3"])
        # delete (and the word -DELETE) removes an input once its output is in place.
        src = bs.new_dir("batch-delete-")
        names = bs.cut_inputs(src, 2, folders=("",))
        result = batch.convert_tree(src, os.path.join(src, "out"), progress=False,
                                    words=["-DELETE"])
        self.assertEqual(result.converted, 2)
        self.assertEqual(sorted(bs.tree(src)), ["out/T1.mp3", "out/T2.mp3"])
        self.assertFalse(any(os.path.exists(os.path.join(src, n)) for n in names))

    def test_two_runs_into_one_folder_convert_each_file_once(self):
        src = bs.new_dir("batch-race-src-")
        bs.cut_inputs(src, 24)
        prog = bs.new_dir("batch-race-prog-")
        bs.program_batch(src, prog)
        dst = bs.new_dir("batch-race-")
        results = [None, None]
        start = threading.Barrier(2)

        def run(k):
            start.wait()
            results[k] = batch.convert_tree(src, dst, jobs=3, progress=False)

        threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(bs.tree(dst), bs.tree(prog))
        self.assertEqual(results[0].converted + results[1].converted, 24)
        self.assertEqual(results[0].failed + results[1].failed, 0)

    def test_stale_temporaries(self):
        folder = bs.new_dir("batch-stale-")
        gone = subprocess.Popen([sys.executable, "-c", "pass"])
        gone.wait()
        alive = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        try:
            host = batch._HOST
            names = {
                "a.mp3.svsbatch.%s.%d.00aa.tmp.part" % (host, gone.pid): True,   # its process is gone
                "b.mp3.svsbatch.%s.%d.00bb.tmp" % (host, gone.pid): True,
                "c.mp3.svsbatch.%s.%d.00cc.tmp.part" % (host, alive.pid): False,  # still running
                "d.mp3.svsbatch.elsewhere.12.00dd.tmp.part": True,                 # old, another host
                "e.mp3.svsbatch.elsewhere.13.00ee.tmp.part": False,                # fresh, another host
                "f.mp3": False,
                "g.mp3.part.%d.1" % gone.pid: False,  # the program's, not ours to judge
            }
            for name in names:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"x")
            old = time.time() - batch.STALE_SECONDS - 60
            os.utime(os.path.join(folder, "d.mp3.svsbatch.elsewhere.12.00dd.tmp.part"), (old, old))
            removed = batch.remove_stale_temporaries(folder)
            self.assertEqual(sorted(removed), sorted(n for n, stale in names.items() if stale))
            self.assertEqual(sorted(os.listdir(folder)),
                             sorted(n for n, stale in names.items() if not stale))
        finally:
            alive.kill()
            alive.wait()


def command(args, **kwargs):
    return subprocess.Popen([sys.executable, "-m", "svsound.batch"] + args, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kwargs)


class Command(unittest.TestCase):
    def test_exit_statuses(self):
        src = bs.new_dir("batch-cmd-")
        bs.cut_inputs(src, 3, folders=("",))
        good = os.path.join(src, "T1.wav")
        for args, status, said in (
                ([src, os.path.join(src, "out"), "-BR", "128"], 0, "3 files: 3 converted"),
                ([src, os.path.join(src, "out")], 0, "3 files: 0 converted, 3 skipped"),
                ([good, os.path.join(src, "one")], 0, "1 file: 1 converted"),
                ([src], 64, "SRC and DST are needed"),
                ([src, "out", "--fast"], 64, "unknown option --fast"),
                ([src, "out", "-j", "0"], 64, "-j takes a count"),
                ([src, "out", "-BR", "100"], 64, "bitrate"),
                ([src, "out", "-NOSUCH"], 64, "not an option word"),
                ([os.path.join(src, "none"), "out"], 64, "no such file or folder")):
            with self.subTest(args=args):
                p = command(args)
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, status, err)
                self.assertIn(said, out + err)
        with open(os.path.join(src, "T9.wav"), "wb") as f:
            f.write(b"RIFF")
        p = command([src, os.path.join(src, "out")])
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 11)
        self.assertIn("error    %s: not a WAV file" % os.path.join(src, "T9.wav"), err)

    def test_ctrl_c_leaves_whole_files_alone(self):
        src = bs.new_dir("batch-int-")
        for i in range(8):
            bs.long_input(os.path.join(src, "long%d.wav" % i), 30 + i)
        prog = bs.new_dir("batch-int-prog-")
        bs.program_batch(src, prog)
        dst = bs.new_dir("batch-int-out-")
        p = command([src, dst, "-j", "2"])
        deadline = time.monotonic() + 60
        # Once the first file is in place, the others are being written.
        while time.monotonic() < deadline and not [n for n in os.listdir(dst) if n.endswith(".mp3")]:
            time.sleep(0.005)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("interrupted: 8 files", out)
        left = bs.tree(dst)
        self.assertLess(len(left), 8)
        self.assertEqual(bs.temporaries(dst), [])
        for name, data in left.items():
            self.assertEqual(data, bs.tree(prog)[name], name)
        # Run again, it converts what is missing.
        p = command([src, dst])
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0, err)
        self.assertIn("8 files: %d converted, %d skipped" % (8 - len(left), len(left)), out)
        self.assertEqual(bs.tree(dst), bs.tree(prog))


if __name__ == "__main__":
    unittest.main()
