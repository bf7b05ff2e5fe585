// The streaming encoder under random settings and random cuts of its samples: settings and
// the sizes of the pieces drawn from the input's first bytes, the samples from the rest (16-bit
// or, in turn, float values), in either coding, at a constant, variable or average bitrate, with
// or without the Info frame. Every call must keep within its bound, and the stream that comes
// out must be sound and hold one frame per started block and the flush frame; settings the
// encoder refuses must be refused with the code of their fault.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "stream_check.h"
#include "svsound.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "stream_fuzz: %s\n", what);
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    const uint8_t a = data[0], b = data[1], c = data[2], d = data[3], e = data[4], g = data[5];
    data += 6;
    size -= 6;

    static const int rates[] = {44100, 48000, 32000, 22050};
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 100};
    SvsSettings s;
    svs_settings_init(&s);
    s.sample_rate = rates[a & 3];
    s.channels = (a >> 2) & 1 ? 2 : ((a >> 3) & 7) == 7 ? 3 : 1;
    s.channel_mode = b % 5;
    s.bitrate_kbps = kbps[(b >> 3) & 15];
    s.crc = (b >> 7) & 1;
    s.private_bit = c & 1;
    s.copyright = (c >> 1) & 1;
    s.original = (c >> 2) & 1;
    const bool floats = (c >> 3) & 1;
    s.coding = (c >> 4) & 1 ? SVS_CODING_HIGH : SVS_CODING_CLASSIC;
    // The bitrate modes are the high coding's.
    s.vbr = s.coding == SVS_CODING_HIGH ? ((c >> 5) & 3) % 3 : SVS_CBR;
    s.vbr_level = d % 10;
    s.info = (c >> 7) & 1;
    // Any mean from 32 to 320 is an average bitrate's (100 too).
    if (s.vbr == SVS_ABR && s.bitrate_kbps == 0) s.bitrate_kbps = 128;

    int error = -1;
    SvsEncoder *enc = svs_encoder_create(&s, &error);
    // The channels are looked at first, then the rate, then the bitrate (a constant one's).
    const int want_error = s.channels == 3                               ? SVS_ERR_CHANNELS
                           : s.sample_rate == 22050                      ? SVS_ERR_SAMPLE_RATE
                           : s.bitrate_kbps == 100 && s.vbr == SVS_CBR ? SVS_ERR_BITRATE
                                                                         : SVS_OK;
    if (!enc) {
        if (error != want_error || want_error == SVS_OK) fail("settings refused with the wrong code");
        return 0;
    }
    if (want_error != SVS_OK) fail("settings accepted that are not legal");

    // The samples: whole sample frames of the rest of the input.
    const size_t value_bytes = floats ? 4 : 2;
    const size_t frames = size / (value_bytes * s.channels);
    std::vector<short> pcm(frames * s.channels);
    std::vector<float> fl(frames * s.channels);
    for (size_t i = 0; i < pcm.size(); i++) {
        if (floats) {
            std::memcpy(&fl[i], data + 4 * i, 4);
        } else {
            pcm[i] = static_cast<short>(data[2 * i] | data[2 * i + 1] << 8);
        }
    }
    // Repeat the samples so that pieces span several frames.
    const size_t repeat = 1 + (g & 7);

    std::vector<uint8_t> mp3, out;
    const size_t cuts[4] = {size_t(1 + d), size_t(1 + e * 37), 1152, size_t(1 + (d ^ e) * 511)};
    size_t done = 0, k = 0, total = frames * repeat;
    while (done < total) {
        const size_t at = done % (frames ? frames : 1);
        size_t n = cuts[k++ % 4];
        if (n > frames - at) n = frames - at;
        const size_t bound = svs_encode_bound(enc, n);
        out.assign(bound + 1, 0xA5);
        const long got = floats ? svs_encode_float(enc, fl.data() + at * s.channels, n, out.data(), bound)
                                : svs_encode(enc, pcm.data() + at * s.channels, n, out.data(), bound);
        if (got < 0) fail("an encode call failed");
        if (static_cast<size_t>(got) > bound || out[bound] != 0xA5) fail("an encode call wrote past its bound");
        mp3.insert(mp3.end(), out.begin(), out.begin() + got);
        done += n;
    }
    out.assign(svs_flush_bound(enc), 0);
    const long got = svs_flush(enc, out.data(), out.size());
    if (got < 0) fail("the flush failed");
    mp3.insert(mp3.end(), out.begin(), out.begin() + got);
    if (svs_flush(enc, out.data(), out.size()) != -SVS_ERR_STATE) fail("a second flush is not refused");
    svs_encoder_free(enc);

    // The Info frame (its placeholder) leads a stream that has frames: never padded, without a
    // CRC whatever the stream's, at a bitrate of its own; the frames behind it are checked.
    size_t lead = 0;
    if (s.info && !mp3.empty()) {
        static const int kb[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
        static const int hz[3] = {44100, 48000, 32000};
        if (mp3.size() < 4 || (mp3[2] >> 4) == 15 || ((mp3[2] >> 2) & 3) == 3) fail("no Info frame in front");
        lead = size_t(144000 * kb[mp3[2] >> 4] / hz[(mp3[2] >> 2) & 3]);
        if (lead > mp3.size()) fail("a cut Info frame");
    }
    int count = 0;
    if (const char *fault = svs_fuzz::check_stream(mp3.data() + lead, mp3.size() - lead, &count, s.vbr != SVS_CBR))
        fail(fault);
    const long expected = total > 0 ? static_cast<long>((total + 1151) / 1152) + 1 : 0;
    if (count != expected) fail("frames are missing or extra");
    return 0;
}
