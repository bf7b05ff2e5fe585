"""The module needs nothing but the standard library: where every import of NumPy fails it
imports, and encodes bytes, arrays and floats to the program's bytes; where NumPy is installed
it still never imports it."""

import os
import subprocess
import sys
import unittest

import support

CHILD = r"""
import array, sys

# None in sys.modules makes every import of numpy (and of its submodules) fail, as if it
# were not installed.
sys.modules["numpy"] = None
try:
    import numpy
    sys.exit("numpy is not hidden")
except ImportError:
    pass

import svsound
wav, mp3_path, rate, channels = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
words = sys.argv[5:]
import wave
with wave.open(wav, "rb") as w:
    pcm = w.readframes(w.getnframes())
expected = open(mp3_path, "rb").read()
samples = array.array("h", pcm)
floats = array.array("f", (s / 32768.0 for s in samples))
for name, data in (("bytes", pcm), ("array('h')", samples), ("array('f')", floats),
                   ("memoryview", memoryview(pcm))):
    with svsound.Encoder(rate, channels, words=words) as enc:
        mp3 = enc.encode(data) + enc.flush()
    if mp3 != expected:
        sys.exit("%s: the stream differs from the program's" % name)
for bad, error in (([1, 2], TypeError), (array.array("q", [0]), TypeError)):
    try:
        svsound.Encoder(rate, channels).encode(bad)
        sys.exit("%r was taken" % (bad,))
    except error:
        pass
if sys.modules.get("numpy") is not None:
    sys.exit("the module imported numpy")
print("ok without numpy", svsound.version())
"""


class WithoutNumpy(unittest.TestCase):
    def test_standard_library_alone(self):
        for case in (support.cases()[0], support.cases()[1]):
            with self.subTest(case=case):
                mp3 = os.path.join(support.work_dir(), "without-numpy-%s.mp3" % case.name)
                with open(mp3, "wb") as f:
                    f.write(case.mp3)
                child = subprocess.run(
                    [sys.executable, "-c", CHILD, case.path, mp3, str(case.rate),
                     str(case.channels)] + case.words,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
                self.assertEqual(child.returncode, 0, child.stderr)
                self.assertIn("ok without numpy", child.stdout)

    def test_numpy_left_unimported(self):
        child = subprocess.run(
            [sys.executable, "-c", "import sys, svsound\n"
             "with svsound.Encoder() as enc: enc.encode(bytes(4 * 3000)); enc.flush()\n"
             "print('numpy' in sys.modules)"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.strip(), "False")


if __name__ == "__main__":
    unittest.main()
