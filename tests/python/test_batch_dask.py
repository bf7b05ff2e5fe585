"""svsound.batch on a Dask cluster of three worker processes on the loopback interface (no
dashboard, nothing reachable from outside the machine): the program's batch's files, a second
run that skips them, an unreadable input that fails alone, and a worker killed in the middle of
a file, whose file is then converted whole by another worker with no temporary left."""

import logging
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

import batch_support as bs
import support
import svsound.batch as batch

try:
    from dask.distributed import Client, LocalCluster
except ImportError:
    Client = LocalCluster = None

TIMEOUT = 120


class OnACluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if LocalCluster is None:
            raise unittest.SkipTest(support.report_skip(
                "Dask is not installed (Debian: python3-distributed; scripts/install-deps installs it)"))
        # The workers are processes of their own, started with this process's environment
        # (PYTHONPATH and SVSOUND_LIBRARY reach the module and the library).
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                   worker_dashboard_address="127.0.0.1:0",
                                   silence_logs=logging.CRITICAL)
        cls.client = Client(cls.cluster)
        cls.client.wait_for_workers(3, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_tree_as_the_program_makes_it_then_skipped(self):
        src = bs.new_dir("dask-src-")
        bs.cut_inputs(src, 30)
        unreadable = os.path.join(src, "disc 1", "T7b.wav")
        with open(unreadable, "wb") as f:
            f.write(b"RIFF\x10\0\0\0WAVEfmt ")  # cut inside its format chunk
        prog = bs.new_dir("dask-prog-")
        bs.program_batch(src, prog, ["-BR", "160"])
        dst = bs.new_dir("dask-out-")
        result = bs.bounded(batch.convert_tree, TIMEOUT, src, dst, executor=self.client,
                            progress=False, bitrate=160)
        self.assertEqual(bs.tree(dst), bs.tree(prog))
        self.assertEqual(result.converted, 30)
        self.assertEqual([f.input for f in result.failed_files], [unreadable])
        self.assertTrue(all(not f.where.endswith(":%d" % os.getpid()) for f in result.done_files))
        again = bs.bounded(batch.convert_tree, TIMEOUT, src, dst, executor=self.client,
                           progress=False, bitrate=160)
        self.assertEqual((again.converted, again.skipped, again.failed), (0, 30, 1))

    def test_command_on_the_scheduler(self):
        src = bs.new_dir("dask-cmd-src-")
        bs.cut_inputs(src, 6)
        prog = bs.new_dir("dask-cmd-prog-")
        bs.program_batch(src, prog, ["-MONO", "-BR", "96"])
        dst = bs.new_dir("dask-cmd-out-")
        run = subprocess.run([sys.executable, "-m", "svsound.batch", src, dst, "--scheduler",
                              self.cluster.scheduler_address, "-MONO", "-BR", "96"],
                             capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("6 files: 6 converted", run.stdout)
        self.assertEqual(bs.tree(dst), bs.tree(prog))

    def test_worker_killed_in_the_middle_of_a_file(self):
        src = bs.new_dir("dask-kill-src-")
        bs.cut_inputs(src, 12)
        # Long enough to be seen being written; first in the walk, so it starts at once.
        bs.long_input(os.path.join(src, "A-long.wav"), 180)
        prog = bs.new_dir("dask-kill-prog-")
        bs.program_batch(src, prog)
        dst = bs.new_dir("dask-kill-out-")
        out = {}
        run = threading.Thread(target=lambda: out.update(result=batch.convert_tree(
            src, dst, executor=self.client, progress=False)), daemon=True)
        run.start()
        # The temporary's name tells the process writing it.
        pattern = re.compile(r"^A-long\.mp3\.svsbatch\.[^.]+\.(\d+)\.")
        killed = None
        deadline = time.monotonic() + TIMEOUT
        while killed is None and time.monotonic() < deadline and run.is_alive():
            for name in os.listdir(dst):
                m = pattern.match(name)
                if m:
                    killed = int(m.group(1))
                    os.kill(killed, signal.SIGKILL)
                    break
            else:
                time.sleep(0.001)
        self.assertIsNotNone(killed, "no worker was seen writing A-long.mp3")
        run.join(TIMEOUT)
        self.assertFalse(run.is_alive(), "the batch did not end within %d s" % TIMEOUT)
        result = out["result"]
        self.assertEqual(bs.tree(dst), bs.tree(prog))
        self.assertEqual(bs.temporaries(dst), [])
        self.assertEqual(sorted(f.input for f in result.files),
                         sorted(os.path.join(folder, name) for folder, _, names in os.walk(src)
                                for name in names))
        self.assertEqual((result.converted, result.failed), (13, 0))
        long_one = [f for f in result.files if f.input.endswith("A-long.wav")][0]
        self.assertFalse(long_one.where.endswith(":%d" % killed), long_one)


if __name__ == "__main__":
    unittest.main()
