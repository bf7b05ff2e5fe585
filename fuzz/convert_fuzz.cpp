// Whole conversions of small inputs: WAV bytes in (raw, or samples under a header made from the
// input's first bytes), option words drawn from the input, and every stream that comes out
// checked for structure, for its frame count, and for what a failure leaves behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "stream_check.h"
#include "svsound.h"

namespace {

std::string folder;

void remove_folder() {
    if (folder.empty()) return;
    for (const char *name : {"/in.wav", "/out.mp3", "/out.mp3.part"}) std::remove((folder + name).c_str());
    rmdir(folder.c_str());
}

void put16(std::vector<uint8_t> &b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put_text(std::vector<uint8_t> &b, const char *t) {
    for (; *t; t++) b.push_back(uint8_t(*t));
}

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "convert_fuzz: %s\n", what);
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    if (folder.empty()) {
        char pattern[] = "/tmp/svs-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) return 0;
        folder = pattern;
        std::atexit(remove_folder);
    }
    const uint8_t a = data[0], b = data[1], c = data[2];
    data += 3;
    size -= 3;

    // Option words from the first two bytes.
    static const char *channel_words[] = {nullptr, "-MONO", "-SWAP", "-LM", "-RM", "-DM"};
    static const char *rates[] = {nullptr, "-32", "-40", "-48", "-56", "-64", "-80", "-96", "-112",
                                  "-128", "-160", "-192", "-224", "-256", "-320", "-128000"};
    // The default priority is the lowest, which would starve the fuzzer on a busy machine.
    std::vector<std::string> words = {"fuzz", "-PRIO=NORMAL"};
    if (a % 6) words.push_back(channel_words[a % 6]);
    if (a & 0x08) words.push_back("-CRC");
    if (a & 0x10) words.push_back("-P");
    if (a & 0x20) words.push_back("-C");
    if (a & 0x40) words.push_back("-COPY");
    const bool delete_source = a & 0x80;
    if (delete_source) words.push_back("-DELETE");
    if (b & 0x0F) words.push_back(rates[b & 0x0F]);

    // The input: the bytes as they are, or as the samples of a header of our own.
    std::vector<uint8_t> file;
    long expected_frames = -1;
    if (b & 0x10) {
        const int channels = 1 + (c & 1);
        const int bits = c & 2 ? 16 : 8;
        static const int sample_rates[] = {44100, 48000, 32000, 44100};
        const int rate = sample_rates[(c >> 2) & 3];
        std::vector<uint8_t> chunks;
        put_text(chunks, "fmt ");
        put32(chunks, 16);
        put16(chunks, 1);
        put16(chunks, unsigned(channels));
        put32(chunks, uint32_t(rate));
        put32(chunks, uint32_t(rate * channels * bits / 8));
        put16(chunks, unsigned(channels * bits / 8));
        put16(chunks, unsigned(bits));
        put_text(chunks, "data");
        put32(chunks, uint32_t(size));
        file.insert(file.end(), {'R', 'I', 'F', 'F'});
        put32(file, uint32_t(4 + chunks.size() + size));
        put_text(file, "WAVE");
        file.insert(file.end(), chunks.begin(), chunks.end());
        file.insert(file.end(), data, data + size);
        // One frame per block the reader hands out, and one of silence at the end.
        const long values = long(size) / (bits / 8);
        const long per_block = 1152L * channels;
        expected_frames = values > 0 ? (values + per_block - 1) / per_block + 1 : 0;
    } else {
        file.assign(data, data + size);
    }

    const std::string in = folder + "/in.wav", out = folder + "/out.mp3";
    std::remove(out.c_str());
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    const int result = WAVtoMP3(nullptr, in.c_str(), out.c_str(), int(argv.size()), argv.data());

    if (exists(out + ".part")) fail("a temporary file is left");
    // Nothing here runs short of memory: the encoder fails only for a frame of its own that
    // broke the stream's rules (the frame check), which is the finding.
    if (result == SVS_ERR_ENCODER) fail("the frame check refused a frame the encoder made");
    if (result != SVS_OK) {
        if (exists(out)) fail("a failed conversion left an output");
        if (!exists(in)) fail("a failed conversion removed its source");
        return 0;
    }
    if (delete_source == exists(in)) fail("the source is not removed as asked, or removed unasked");

    std::vector<uint8_t> mp3;
    f = std::fopen(out.c_str(), "rb");
    if (!f) fail("a successful conversion left no output");
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) mp3.insert(mp3.end(), buffer, buffer + n);
    std::fclose(f);

    int frames = 0;
    if (const char *fault = svs_fuzz::check_stream(mp3.data(), mp3.size(), &frames)) fail(fault);
    if (expected_frames >= 0 && frames != expected_frames) fail("frames are missing or extra");
    return 0;
}
