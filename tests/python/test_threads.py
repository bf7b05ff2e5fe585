"""Four encoders on four threads give the bytes they give one after another: each encoder holds
its own conversion, and the C calls run outside the GIL."""

import threading
import unittest

import support
import svsound

PIECE = 1152


def encode(case):
    with svsound.Encoder(case.rate, case.channels, words=case.words) as enc:
        step = PIECE * 2 * case.channels
        parts = [enc.encode(case.pcm[i:i + step]) for i in range(0, len(case.pcm), step)]
        parts.append(enc.flush())
    return b"".join(parts)


class Threads(unittest.TestCase):
    def test_four_encoders_side_by_side(self):
        first = svsound.Encoder()
        try:
            try:
                svsound.Encoder().close()
            except svsound.Error as e:
                if e.code != svsound.ERR_BUSY:
                    raise
                self.skipTest(support.report_skip(
                    "this libsvsound allows one encoder at a time (a second one is %r)" % str(e)))
        finally:
            first.close()

        cases = support.cases()[:4]
        serial = [encode(case) for case in cases]
        for case, mp3 in zip(cases, serial):
            self.assertEqual(mp3, case.mp3)

        for round_ in range(3):
            results = [None] * len(cases)
            errors = []
            start = threading.Barrier(len(cases))

            def run(index):
                try:
                    start.wait()
                    results[index] = encode(cases[index])
                except BaseException as e:  # reported below, not lost in the thread
                    errors.append(e)

            threads = [threading.Thread(target=run, args=(i,)) for i in range(len(cases))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(errors, [])
            for index, case in enumerate(cases):
                with self.subTest(round=round_, case=case):
                    self.assertEqual(results[index], serial[index])


if __name__ == "__main__":
    unittest.main()
