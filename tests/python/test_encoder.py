"""svsound.Encoder gives the svsound program's bytes, whatever the type of the samples and
however they are cut, and floats are converted as the library documents."""

import array
import math
import os
import random
import struct
import unittest

import support
import svsound

np = support.numpy_or_none()


def encode_in_pieces(enc, pcm, frames, cut, piece):
    """Encodes pcm (frames sample frames) in pieces of piece frames; cut(pcm, start, end)
    gives frames start..end of it in the type under test."""
    out = bytearray()
    for start in range(0, frames, piece):
        out += enc.encode(cut(pcm, start, min(start + piece, frames)))
    out += enc.flush()
    return bytes(out)


def cut_bytes(channels):
    return lambda pcm, a, b: pcm[a * 2 * channels:b * 2 * channels]


def cut_flat(channels):
    return lambda pcm, a, b: pcm[a * channels:b * channels]


def cut_rows(pcm, a, b):
    return pcm[a:b]


def to_numpy(case):
    samples = np.frombuffer(case.pcm, dtype="<i2")
    return samples.reshape(-1, case.channels) if case.channels == 2 else samples


class StreamEqualsProgram(unittest.TestCase):
    def test_bytes_in_pieces(self):
        # The pieces: one frame at a time, pieces that cross the MP3 frames, exactly an MP3
        # frame, everything at once.
        for case in support.cases():
            for piece in (1, 1000, 1152, case.frames):
                with self.subTest(case=case, piece=piece):
                    with svsound.Encoder(case.rate, case.channels, words=case.words) as enc:
                        mp3 = encode_in_pieces(enc, case.pcm, case.frames,
                                               cut_bytes(case.channels), piece)
                    self.assertEqual(mp3, case.mp3)

    def test_info_frame_over_the_placeholder(self):
        # The stream with info=True and its final Info frame in place of the first bytes is
        # the program's file; before the flush there is none to ask for.
        for case in support.cases()[:3]:
            with self.subTest(case=case):
                with svsound.Encoder(case.rate, case.channels, words=case.words, info=True) as enc:
                    self.assertRaises(svsound.Error, enc.info_frame)
                    mp3 = encode_in_pieces(enc, case.pcm, case.frames, cut_bytes(case.channels), 1000)
                    info = enc.info_frame()
                self.assertEqual(info[:2], mp3[:2])
                self.assertEqual(info + mp3[len(info):],
                                 support.program_mp3(case.path, case.words, info=True))
        with svsound.Encoder() as enc:
            enc.flush()
            with self.assertRaises(svsound.Error) as caught:
                enc.info_frame()
            self.assertEqual(caught.exception.code, svsound.ERR_STATE)

    def test_variable_and_average_bitrates(self):
        # vbr= and abr= give the program's -V and --abr streams; with bitrate they are refused.
        case = support.cases()[0]
        for keywords, words in (({"vbr": 2}, ["-V", "2"]), ({"abr": 150}, ["--abr", "150"])):
            with self.subTest(words=words):
                with svsound.Encoder(case.rate, case.channels, **keywords) as enc:
                    mp3 = encode_in_pieces(enc, case.pcm, case.frames, cut_bytes(case.channels), 1000)
                self.assertEqual(mp3, support.program_mp3(case.path, words))
        for bad in ({"vbr": 2, "bitrate": 128}, {"vbr": 1, "abr": 128}):
            with self.assertRaises(ValueError):
                svsound.Encoder(**bad)
        with self.assertRaises(ValueError):
            svsound.Encoder(vbr=10)

    def test_other_sample_types(self):
        kinds = {
            "bytearray": lambda c: (bytearray(c.pcm), cut_bytes(c.channels)),
            "memoryview": lambda c: (memoryview(c.pcm), cut_bytes(c.channels)),
            "array('h')": lambda c: (array.array("h", c.pcm), cut_flat(c.channels)),
            "memoryview('h')": lambda c: (memoryview(c.pcm).cast("h"), cut_flat(c.channels)),
            "memoryview (frames, ch)": lambda c: (
                memoryview(c.pcm).cast("h", [c.frames, c.channels]), cut_rows),
        }
        if np is not None:
            kinds["numpy int16"] = lambda c: (to_numpy(c), cut_rows)
            kinds["numpy >i2"] = lambda c: (to_numpy(c).astype(">i2"), cut_rows)
            # Every other frame of a wider array: a view that is not contiguous.
            kinds["numpy strided"] = lambda c: (np.repeat(to_numpy(c), 2, axis=0)[::2], cut_rows)
        for case in support.cases():
            for kind, make in kinds.items():
                for piece in (1000, case.frames):
                    with self.subTest(case=case, kind=kind, piece=piece):
                        pcm, cut = make(case)
                        with svsound.Encoder(case.rate, case.channels, words=case.words) as enc:
                            mp3 = encode_in_pieces(enc, pcm, case.frames, cut, piece)
                        self.assertEqual(mp3, case.mp3)

    def test_mono_shapes(self):
        if np is None:
            self.skipTest(support.report_skip("NumPy is not installed"))
        case = support.cases()[1]
        self.assertEqual(case.channels, 1)
        column = to_numpy(case).reshape(-1, 1)
        with svsound.Encoder(case.rate, 1, words=case.words) as enc:
            mp3 = encode_in_pieces(enc, column, case.frames, cut_rows, 4000)
        self.assertEqual(mp3, case.mp3)

    def test_keywords_equal_words(self):
        # The keywords are another spelling of the words.
        spellings = [
            (["-BR", "64", "-CRC"], dict(bitrate=64, crc=True)),
            (["-MONO", "-96", "-P", "-C", "-COPY"],
             dict(mode="mono", bitrate=96, private=True, copyright=True, original=False)),
            (["-SWAP", "-CRC", "-BR", "320"], dict(mode="swap", crc=True, bitrate=320)),
            (["-RM", "-BR", "160000"], dict(mode="right", bitrate=160)),
            (["-LM", "-ORIGINAL"], dict(mode="left", original=True, crc=False)),
        ]
        case = support.cases()[3]
        for words, keywords in spellings:
            with self.subTest(words=words):
                with svsound.Encoder(case.rate, case.channels, words=words) as enc:
                    by_words = enc.encode(case.pcm) + enc.flush()
                with svsound.Encoder(case.rate, case.channels, **keywords) as enc:
                    by_keywords = enc.encode(case.pcm) + enc.flush()
                self.assertEqual(by_words, by_keywords)
                self.assertEqual(by_words, support.program_mp3(case.path, words))

    def test_no_samples(self):
        with svsound.Encoder() as enc:
            self.assertEqual(enc.encode(b""), b"")
            self.assertEqual(enc.flush(), b"")
            self.assertEqual(enc.padding, 0)


class HostQueries(unittest.TestCase):
    def test_delay_padding_and_reset(self):
        # The stream's whole frames hold the delay, the input and the padding (the decoded
        # lengths are held against libmpg123 in the C tests); a reset, in the middle or after
        # the flush, gives the bytes of a new encoder.
        case = support.cases()[0]
        with svsound.Encoder(case.rate, case.channels, words=case.words) as enc:
            self.assertEqual(enc.delay, 1057)
            with self.assertRaises(svsound.Error) as e:
                enc.padding
            self.assertEqual(e.exception.code, svsound.ERR_STATE)
            enc.encode(case.pcm[:len(case.pcm) // 2])
            enc.reset()
            mp3 = enc.encode(case.pcm) + enc.flush()
            self.assertEqual(mp3, case.mp3)
            self.assertIn(enc.padding, range(0, 1152 + 95))
            self.assertEqual((enc.delay + case.frames + enc.padding) % 1152, 0)
            enc.reset()
            self.assertEqual(enc.encode(case.pcm) + enc.flush(), case.mp3)

    def test_version_number(self):
        major, minor, patch = (int(p) for p in svsound.version().split("."))
        self.assertEqual(svsound.version_number(), major * 10000 + minor * 100 + patch)


def documented_int16(v):
    """The 16-bit value the library documents for the float v: nearest to v * 32768, halves
    away from zero, held within -32768..32767, NaN 0."""
    if math.isnan(v):
        return 0
    x = v * 32768.0
    if x >= 32767:
        return 32767
    if x <= -32768:
        return -32768
    r = math.floor(abs(x) + 0.5)  # exact: x has few fraction bits
    return int(r if x >= 0 else -r)


def float32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def tricky_floats(case, seed):
    """The case's samples as floats, moved by up to half a step either way, with exact halves,
    values beyond [-1, 1], infinities and NaNs among them; every value a 32-bit float."""
    rng = random.Random(seed)
    samples = array.array("h", case.pcm)
    out = []
    for s in samples:
        pick = rng.random()
        if pick < 0.1:
            v = (s + rng.choice((0.5, -0.5))) / 32768.0  # a half: away from zero
        elif pick < 0.12:
            v = rng.choice((1.0, -1.0, 1.5, -1.5, 32767.5 / 32768, -32768.5 / 32768,
                            float("inf"), float("-inf"), float("nan")))
        else:
            v = (s + rng.uniform(-0.5, 0.5)) / 32768.0
        out.append(float32(v))
    return out


class FloatSamples(unittest.TestCase):
    def test_documented_conversion(self):
        for index, case in enumerate(support.cases()[:3]):
            floats = tricky_floats(case, index)
            expected = array.array("h", (documented_int16(v) for v in floats))
            with svsound.Encoder(case.rate, case.channels, words=case.words) as enc:
                reference = enc.encode(expected) + enc.flush()
            kinds = {
                "array('f')": (array.array("f", floats), cut_flat(case.channels)),
                "array('d')": (array.array("d", floats), cut_flat(case.channels)),
            }
            if np is not None:
                rows = np.array(floats, dtype=np.float32).reshape(-1, case.channels) \
                    if case.channels == 2 else np.array(floats, dtype=np.float32)
                kinds["numpy float32"] = (rows, cut_rows)
                kinds["numpy float64"] = (rows.astype(np.float64), cut_rows)
            for kind, (pcm, cut) in kinds.items():
                for piece in (1152, case.frames):
                    with self.subTest(case=case, kind=kind, piece=piece):
                        with svsound.Encoder(case.rate, case.channels, words=case.words) as enc:
                            mp3 = encode_in_pieces(enc, pcm, case.frames, cut, piece)
                        self.assertEqual(mp3, reference)

    def test_exact_floats_equal_the_program(self):
        # Samples divided by 32768 are floats that come back as they were.
        case = support.cases()[0]
        floats = array.array("f", (s / 32768.0 for s in array.array("h", case.pcm)))
        with svsound.Encoder(case.rate, case.channels, words=case.words) as enc:
            mp3 = enc.encode(floats) + enc.flush()
        self.assertEqual(mp3, case.mp3)


if __name__ == "__main__":
    unittest.main()


class HighCoding(unittest.TestCase):
    def test_high_gives_the_programs_bytes(self):
        # coding="high" in an Encoder and in convert() is the program's --coding high; "joint"
        # is its default for two channels, "stereo" its plain left/right.
        for case in support.cases():
            for mode, option in ((None, []), ("stereo", ["-m", "stereo"])):
                channel_word = any(w in ("-MONO", "-SWAP", "-RM", "-LM") for w in case.words)
                if mode == "stereo" and (case.channels == 1 or channel_word):
                    continue
                with self.subTest(case=case, mode=mode):
                    expected = support.program_mp3(case.path, ["--coding", "high"] + option + case.words)
                    with svsound.Encoder(case.rate, case.channels, words=case.words, coding="high",
                                         mode=mode) as enc:
                        mp3 = encode_in_pieces(enc, case.pcm, case.frames, cut_bytes(case.channels), 1000)
                    self.assertEqual(mp3, expected)
                    target = os.path.join(support.work_dir(), "high-%s.mp3" % case.name)
                    svsound.convert(case.path, target, words=case.words, coding="high", mode=mode)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), expected)

    def test_codings_and_modes_are_checked(self):
        self.assertEqual(sorted(svsound.CODINGS), ["classic", "high"])
        with self.assertRaises(ValueError):
            svsound.Encoder(coding="best")
        with self.assertRaises(ValueError):
            svsound.Encoder(coding="classic", mode="joint")
        case = support.cases()[0]
        with svsound.Encoder(case.rate, case.channels, coding="classic") as enc:
            classic = enc.encode(case.pcm) + enc.flush()
        self.assertEqual(classic, support.program_mp3(case.path, ["--coding", "classic"]))
        # convert() keeps WAVtoMP3's classic coding unless asked.
        target = os.path.join(support.work_dir(), "classic.mp3")
        svsound.convert(case.path, target)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), classic)
