"""Every misuse of the module raises the error its docstrings name, and a refused call leaves
the stream as it was."""

import array
import ctypes
import unittest

import support
import svsound

np = support.numpy_or_none()


def library_text(code):
    return svsound._lib.svs_strerror(code).decode()


class SettingsRefused(unittest.TestCase):
    def test_library_refusals_carry_its_code_and_text(self):
        cases = [
            (dict(sample_rate=22050), svsound.ERR_SAMPLE_RATE),
            (dict(channels=3), svsound.ERR_CHANNELS),
            (dict(channels=0), svsound.ERR_CHANNELS),
            (dict(bitrate=100), svsound.ERR_BITRATE),
            (dict(bitrate=-64), svsound.ERR_BITRATE),
            (dict(bitrate=192000), svsound.ERR_BITRATE),   # kbit/s, not bit/s
            (dict(words=["-BR", "100"]), svsound.ERR_BITRATE),
            (dict(words=["-MONO", "take.mp3"]), svsound.ERR_ARGUMENT),  # not an option word
            (dict(words=["-BR"]), svsound.ERR_ARGUMENT),  # a bitrate word without its value
            (dict(words=["-" + "C" * 300]), svsound.ERR_TOO_LONG),
        ]
        for kwargs, code in cases:
            with self.subTest(**kwargs):
                with self.assertRaises(svsound.Error) as caught:
                    svsound.Encoder(**kwargs)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertNotIsInstance(caught.exception, OSError)
                self.assertEqual(caught.exception.code, code)
                if code != svsound.ERR_ARGUMENT:
                    self.assertEqual(str(caught.exception), library_text(code))

    def test_wrong_types_and_values_before_the_library(self):
        cases = [
            (dict(sample_rate="44100"), TypeError),
            (dict(sample_rate=44100.0), TypeError),
            (dict(sample_rate=2 ** 32 + 44100), ValueError),  # no wrap-around into a rate
            (dict(channels=True), TypeError),
            (dict(bitrate="128"), TypeError),
            (dict(mode="quad"), ValueError),
            (dict(crc="yes"), TypeError),
            (dict(words="-MONO"), TypeError),      # a string is not a list of words
            (dict(words=[b"-MONO", 5]), TypeError),
            (dict(words=["-MO\0NO"]), ValueError),
            # A keyword that contradicts the words: no telling which is meant.
            (dict(mode="stereo", words=["-MONO"]), ValueError),
            (dict(bitrate=128, words=["-BR", "192"]), ValueError),
            (dict(crc=False, words=["-CRC"]), ValueError),
        ]
        for kwargs, error in cases:
            with self.subTest(**kwargs):
                with self.assertRaises(error):
                    svsound.Encoder(**kwargs)
        # Agreeing keywords and words are fine.
        svsound.Encoder(mode="mono", crc=True, words=["-MONO", "-CRC"]).close()


class SamplesRefused(unittest.TestCase):
    def wrong_samples(self, channels):
        wrong = [
            ([0, 1, 2, 3], TypeError),
            ("\0\0\0\0", TypeError),
            (array.array("i", [0, 0]), TypeError),
            (bytes(3), ValueError),                        # half a sample
            (memoryview(bytes(12)).cast("h", [2, 3]), ValueError),
            (memoryview(bytes(8)).cast("i"), TypeError),
        ]
        if channels == 2:
            # Not whole frames of two channels.
            wrong += [(array.array("h", [0] * 3), ValueError), (bytes(6), ValueError),
                      (array.array("f", [0.0] * 5), ValueError)]
        if np is not None:
            wrong += [
                (np.zeros(8, dtype=np.int32), TypeError),
                (np.zeros(8, dtype=np.uint16), TypeError),
                (np.zeros(8, dtype=np.complex64), TypeError),
                (np.zeros((4, 3), dtype=np.int16), ValueError),
                (np.zeros((2, 2, 2), dtype=np.int16), ValueError),
                (np.int16(5), ValueError),  # a NumPy scalar: no frames at all
                (np.zeros((), dtype=np.int16), ValueError),
            ]
            if channels == 2:
                # Interleaved or not, a flat array says nothing of its channels.
                wrong += [(np.zeros(8, dtype=np.int16), ValueError),
                          (np.zeros((2, 8), dtype=np.int16), ValueError),
                          (np.zeros((8, 1), dtype=np.float32), ValueError)]
            else:
                wrong.append((np.zeros((8, 2), dtype=np.int16), ValueError))
        return wrong

    def test_refused_before_the_encoder_takes_anything(self):
        for case in (support.cases()[0], support.cases()[1]):
            half = (case.frames // 2) * 2 * case.channels
            with svsound.Encoder(case.rate, case.channels, words=case.words) as enc:
                mp3 = enc.encode(case.pcm[:half])
                for pcm, error in self.wrong_samples(case.channels):
                    with self.subTest(case=case, pcm=type(pcm).__name__, error=error):
                        with self.assertRaises(error):
                            enc.encode(pcm)
                mp3 += enc.encode(case.pcm[half:]) + enc.flush()
            # Nothing of the refused calls is in the stream.
            self.assertEqual(mp3, case.mp3)

    def test_after_flush_and_close(self):
        enc = svsound.Encoder()
        enc.encode(bytes(4 * 2000))
        self.assertTrue(enc.flush())
        for call in (lambda: enc.encode(bytes(4)), enc.flush):
            with self.assertRaises(svsound.Error) as caught:
                call()
            self.assertEqual(caught.exception.code, svsound.ERR_STATE)
            self.assertEqual(str(caught.exception), library_text(svsound.ERR_STATE))
        enc.close()
        enc.close()  # twice is harmless
        self.assertTrue(enc.closed)
        for call in (lambda: enc.encode(bytes(4)), enc.flush):
            with self.assertRaises(svsound.Error) as caught:
                call()
            self.assertEqual(caught.exception.code, svsound.ERR_STATE)

    def test_samples_in_use_cannot_change_size(self):
        # While the library reads a bytearray, the bytearray is held: a resize is refused by
        # Python rather than moving the memory under the call. After the call it is free.
        pcm = bytearray(4 * 5000)
        with svsound.Encoder() as enc:
            enc.encode(pcm)
        pcm.extend(b"\0" * 4)
        self.assertEqual(len(pcm), 4 * 5001)


if __name__ == "__main__":
    unittest.main()
