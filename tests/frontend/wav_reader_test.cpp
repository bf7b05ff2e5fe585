#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "frontend/wav_reader.h"
#include "../common/wav_files.h"

namespace svs {
namespace {

using namespace svs_test;

Bytes chunks_of(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes chunk(const char *id, const Bytes &body) {
    Bytes b;
    put_chunk(b, id, body);
    return b;
}

// A chunk header that declares size bytes, with body bytes after it.
Bytes raw_chunk(const char *id, uint32_t size, const Bytes &body = {}) {
    Bytes b;
    put_text(b, id);
    put32(b, size);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

struct ReaderTest : ::testing::Test {
    TempDir dir;
    PcmReader reader{};

    int open(const Bytes &bytes) {
        reader = PcmReader{};
        return wav_open(reader, dir.write("in.wav", bytes).c_str());
    }
};

TEST_F(ReaderTest, RefusedFiles) {
    const Bytes fmt = chunk("fmt ", format_body(2, 44100, 16));
    const Bytes data = chunk("data", Bytes(8, 0));
    Bytes text(40, 'a');
    Bytes avi = riff(chunks_of({fmt, data}));
    std::memcpy(&avi[8], "AVI ", 4);
    Bytes short_fmt_body = format_body(1, 44100, 16);
    short_fmt_body.resize(14);
    Bytes cut_fmt = raw_chunk("fmt ", 16, Bytes(10, 0));

    struct Case {
        const char *what;
        Bytes file;
        int error;
    };
    const Case cases[] = {
        {"text", text, WAV_NOT_WAV},
        {"RIFF of another form", avi, WAV_NOT_WAV},
        {"five bytes", Bytes{'R', 'I', 'F', 'F', 0}, WAV_CANNOT_OPEN},
        {"no chunk at all", riff({}), WAV_UNEXPECTED_END},
        {"ends before data", riff(fmt), WAV_UNEXPECTED_END},
        {"format body cut short", riff(cut_fmt), WAV_UNEXPECTED_END},
        {"data before fmt", riff(chunks_of({data, fmt})), WAV_NO_FORMAT},
        {"float samples", riff(chunks_of({chunk("fmt ", format_body(2, 44100, 32, 3)), data})), WAV_UNKNOWN_SUBTYPE},
        {"extensible tag", riff(chunks_of({chunk("fmt ", format_body(2, 44100, 16, 0xFFFE)), data})), WAV_UNKNOWN_SUBTYPE},
        {"six channels", riff(chunks_of({chunk("fmt ", format_body(6, 44100, 16)), data})), WAV_UNKNOWN_SUBTYPE},
        {"zero channels", riff(chunks_of({chunk("fmt ", format_body(0, 44100, 16)), data})), WAV_UNKNOWN_SUBTYPE},
        {"24-bit PCM", riff(chunks_of({chunk("fmt ", format_body(2, 44100, 24)), data})), WAV_UNKNOWN_SUBTYPE},
        {"32-bit PCM", riff(chunks_of({chunk("fmt ", format_body(1, 44100, 32)), data})), WAV_UNKNOWN_SUBTYPE},
        {"4-bit PCM", riff(chunks_of({chunk("fmt ", format_body(1, 44100, 4)), data})), WAV_UNKNOWN_SUBTYPE},
        {"format chunk of 14 bytes", riff(chunks_of({chunk("fmt ", short_fmt_body), data})), WAV_UNKNOWN_SUBTYPE},
        // Sizes near 2^32 skip forward past the end of the file, never back onto a header.
        {"chunk of 2^31 bytes", riff(chunks_of({fmt, raw_chunk("LIST", 0x80000000u, Bytes(16, 0)), data})), WAV_UNEXPECTED_END},
        {"junk of 0xFFFFFFF8 bytes", riff(raw_chunk("JUNK", 0xFFFFFFF8u)), WAV_UNEXPECTED_END},
        {"fmt of 0xFFFFFFFF bytes", riff(raw_chunk("fmt ", 0xFFFFFFFFu, format_body(1, 44100, 16))), WAV_UNEXPECTED_END},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(open(c.file), 0) << c.what;
        EXPECT_EQ(reader.error, c.error) << c.what;
        EXPECT_EQ(reader.remaining_values, 0u) << c.what;
        EXPECT_EQ(reader.is_open, 0) << c.what;
        EXPECT_EQ(wav_close(reader), 0) << c.what;
    }

    reader = PcmReader{};
    EXPECT_EQ(wav_open(reader, dir.file("missing.wav").c_str()), 0);
    EXPECT_EQ(reader.error, WAV_CANNOT_OPEN);
}

// A piped WAV file declares its data chunk as 0xFFFFFFFF bytes: it reads to the end of the file.
TEST_F(ReaderTest, StreamedDataOfUnknownLengthReadsToTheEnd) {
    const Bytes file = riff(chunks_of({chunk("fmt ", format_body(1, 44100, 16)),
                                       raw_chunk("data", 0xFFFFFFFFu, Bytes{1, 0, 2, 0, 3, 0})}));
    ASSERT_EQ(open(file), 1);
    EXPECT_EQ(reader.total_values, 0x7FFFFFFFu);
    int16_t block[2304];
    EXPECT_EQ(wav_read(reader, 1152, block), 3);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[2], 3);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(wav_read(reader, 1152, block), 0);
}

TEST_F(ReaderTest, WalksOtherChunksAndOddPadding) {
    Bytes list(25, 'x'); // odd: a pad byte follows
    const Bytes file = riff(chunks_of({chunk("LIST", list), chunk("fmt ", format_body(1, 32000, 16)),
                                       chunk("junk", Bytes(3, 0)), chunk("data", Bytes{1, 0, 2, 0, 3, 0})}));
    ASSERT_EQ(open(file), 1);
    EXPECT_EQ(reader.error, 0);
    EXPECT_EQ(reader.sample_rate, 32000);
    EXPECT_EQ(reader.stereo, 0);
    EXPECT_EQ(reader.channel_mode, MONO);
    EXPECT_EQ(reader.total_values, 3u);
    int16_t block[WAV_BLOCK_VALUES];
    EXPECT_EQ(wav_read(reader, 1152, block), 3);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[2], 3);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(block[1151], 0);

    // A longer format chunk (an extension size after the 16 bytes) is skipped past its end;
    // a later format chunk replaces an earlier one.
    Bytes ext = format_body(1, 44100, 16);
    ext.insert(ext.end(), {0, 0});
    ASSERT_EQ(open(riff(chunks_of({chunk("fmt ", ext), chunk("fmt ", format_body(2, 48000, 8)),
                                  chunk("data", Bytes(4, 128))}))), 1);
    EXPECT_EQ(reader.sample_rate, 48000);
    EXPECT_EQ(reader.stereo, 1);
    EXPECT_EQ(reader.channel_mode, KEEP);
    EXPECT_EQ(reader.is_signed, 0);
    EXPECT_EQ(reader.total_values, 4u);
    wav_close(reader);
}

TEST_F(ReaderTest, FullBlockThenEnd) {
    ASSERT_EQ(open(wav16_tone(2, 44100, 2304)), 1); // a data chunk of 4608 bytes
    EXPECT_EQ(reader.total_values, 2304u);
    int16_t block[WAV_BLOCK_VALUES];
    EXPECT_EQ(wav_read(reader, 2304, block), 2304);
    EXPECT_EQ(reader.is_open, 0); // the reader closed the file itself
    EXPECT_EQ(wav_read(reader, 2304, block), 0);
    EXPECT_EQ(wav_close(reader), 0);
}

TEST_F(ReaderTest, FileEndingInsideTheData) {
    Bytes file = wav16(2, 44100, {5, 6, 7, 8, 9});
    // Declare 100 values but hold 5: the read takes what there is and completes with silence.
    file[40] = 200;
    ASSERT_EQ(open(file), 1);
    int16_t block[WAV_BLOCK_VALUES];
    for (int16_t &v : block) v = 77;
    EXPECT_EQ(wav_read(reader, 2304, block), 5);
    const int16_t expected[] = {5, 6, 7, 8, 9, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(block[i], expected[i]) << i;
    EXPECT_EQ(block[2303], 0);
    EXPECT_EQ(wav_read(reader, 2304, block), 0);
}

TEST_F(ReaderTest, EightBitSamples) {
    Bytes chunks;
    put_chunk(chunks, "fmt ", format_body(1, 44100, 8));
    put_chunk(chunks, "data", Bytes{128, 255, 0, 129, 127});
    ASSERT_EQ(open(riff(chunks)), 1);
    int16_t block[WAV_BLOCK_VALUES];
    EXPECT_EQ(wav_read(reader, 1152, block), 5);
    const int16_t expected[] = {0, 32512, -32768, 256, -256, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(block[i], expected[i]) << i;
}

TEST_F(ReaderTest, ChannelHandling) {
    const std::vector<int16_t> pairs = {100, 201, -1, 0, -32768, -32768, 32767, 32767, 7, -9};
    struct Case {
        ChannelMode mode;
        int count;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {MONO, 1152, {150, -1, -32768, 32767, -1}},
        {LEFTMONO, 1152, {100, -1, -32768, 32767, 7}},
        {RIGHTMONO, 1152, {201, 0, -32768, 32767, -9}},
        {SWAP, 2304, {201, 100, 0, -1, -32768, -32768, 32767, 32767, -9, 7}},
        {KEEP, 2304, pairs},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(open(wav16(2, 44100, pairs)), 1);
        reader.channel_mode = c.mode;
        int16_t block[WAV_BLOCK_VALUES + 1];
        for (int16_t &v : block) v = 77;
        EXPECT_EQ(wav_read(reader, c.count, block), 10) << c.mode;
        for (size_t i = 0; i < c.out.size(); i++) EXPECT_EQ(block[i], c.out[i]) << c.mode << " " << i;
        for (int i = static_cast<int>(c.out.size()); i < c.count; i++) ASSERT_EQ(block[i], 0) << c.mode << " " << i;
        EXPECT_EQ(block[c.count], 77) << "wrote past the values asked for";
    }

    // A one-channel file is never converted.
    ASSERT_EQ(open(wav16(1, 44100, {3, 4})), 1);
    reader.channel_mode = SWAP;
    int16_t block[WAV_BLOCK_VALUES];
    EXPECT_EQ(wav_read(reader, 1152, block), 2);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(block[1], 4);
}

// 1000 values of a stereo file read for one channel: 500 mixed values, then silence.
TEST_F(ReaderTest, ShortStereoBlockMixedToMono) {
    std::vector<int16_t> values(1000);
    for (int i = 0; i < 1000; i++) values[static_cast<size_t>(i)] = static_cast<int16_t>(i % 2 ? 10 : 20);
    ASSERT_EQ(open(wav16(2, 44100, values)), 1);
    reader.channel_mode = MONO;
    int16_t block[WAV_BLOCK_VALUES];
    EXPECT_EQ(wav_read(reader, 1152, block), 1000);
    EXPECT_EQ(block[0], 15);
    EXPECT_EQ(block[499], 15);
    for (int i = 500; i < 1152; i++) ASSERT_EQ(block[i], 0) << i;
}

// A stereo file cut in the middle of a pair: the lone value is paired with silence, and
// swapping moves it across instead of bringing in stale values.
TEST_F(ReaderTest, SwapOfAPairCutShort) {
    ASSERT_EQ(open(wav16(2, 44100, {1, 2, 3})), 1);
    reader.channel_mode = SWAP;
    int16_t block[WAV_BLOCK_VALUES];
    for (int16_t &v : block) v = 77;
    EXPECT_EQ(wav_read(reader, 2304, block), 3);
    EXPECT_EQ(block[0], 2);
    EXPECT_EQ(block[1], 1);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[3], 3);
    EXPECT_EQ(block[4], 0);
}

// Asking a stereo reader for a full stereo block in a mono mode would need two blocks of
// input: the reader never reads more than its block holds.
TEST_F(ReaderTest, NeverReadsPastTheBlock) {
    ASSERT_EQ(open(wav16_tone(2, 44100, 8000)), 1);
    reader.channel_mode = MONO;
    int16_t block[WAV_BLOCK_VALUES + 1];
    block[WAV_BLOCK_VALUES] = 77;
    EXPECT_EQ(wav_read(reader, WAV_BLOCK_VALUES, block), WAV_BLOCK_VALUES);
    EXPECT_EQ(block[WAV_BLOCK_VALUES], 77);
    EXPECT_EQ(reader.remaining_values, 8000u - WAV_BLOCK_VALUES);
    wav_close(reader);
}

TEST_F(ReaderTest, StandardInputIsNeverClosed) {
    const std::string path = dir.write("in.wav", wav16(1, 44100, {1, 2}));
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    ASSERT_EQ(wav_open(reader, nullptr), 1);
    EXPECT_EQ(reader.file, stdin);
    int16_t block[WAV_BLOCK_VALUES];
    EXPECT_EQ(wav_read(reader, 1152, block), 2);
    EXPECT_EQ(block[1], 2);
    // The data is used up and the reader is done, but stdin is still the host's to use.
    EXPECT_EQ(reader.is_open, 0);
    EXPECT_EQ(std::fgetc(stdin), EOF);
    EXPECT_EQ(std::ferror(stdin), 0);
    EXPECT_EQ(std::fseek(stdin, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(stdin), 'R');
}

// A chunk beyond 2 GiB is skipped by a 64-bit seek to the data after it (a sparse file).
TEST_F(ReaderTest, ChunkOfMoreThanTwoGigabytesIsSkipped) {
    const uint32_t junk = 0x80000001u; // odd: a pad byte follows
    Bytes head = riff(chunks_of({chunk("fmt ", format_body(1, 44100, 16)), raw_chunk("JUNK", junk)}));
    const Bytes tail = chunk("data", Bytes{5, 0, 6, 0});
    const std::string path = dir.file("sparse.wav");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head.data(), 1, head.size(), f);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(junk) + 1, SEEK_CUR), 0);
    std::fwrite(tail.data(), 1, tail.size(), f);
    ASSERT_EQ(std::fclose(f), 0);

    reader = PcmReader{};
    ASSERT_EQ(wav_open(reader, path.c_str()), 1) << reader.error;
    int16_t block[WAV_BLOCK_VALUES];
    EXPECT_EQ(wav_read(reader, 1152, block), 2);
    EXPECT_EQ(block[0], 5);
    EXPECT_EQ(block[1], 6);
}

// Writes bytes into a pipe from another thread and hands the read end to the reader by path.
struct PipeFeed {
    int fds[2] = {-1, -1};
    std::thread writer;
    explicit PipeFeed(Bytes bytes, pthread_t interrupt = pthread_t(), bool with_signals = false) {
        if (pipe(fds) != 0) return;
        writer = std::thread([this, bytes, interrupt, with_signals] {
            // In pieces, so that the reader waits on an empty pipe in between.
            const size_t piece = 1000;
            for (size_t at = 0; at < bytes.size(); at += piece) {
                if (with_signals) {
                    usleep(2000);
                    pthread_kill(interrupt, SIGUSR1);
                    usleep(2000);
                }
                const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
                if (write(fds[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            }
            close(fds[1]);
        });
    }
    std::string path() const { return "/dev/fd/" + std::to_string(fds[0]); }
    ~PipeFeed() {
        if (writer.joinable()) writer.join();
        if (fds[0] >= 0) close(fds[0]);
    }
};

// A streaming writer that cannot seek back declares 0x7FFFF000 (or 0xFFFFFFFF) data bytes: that
// is no length, and the data runs to the end of the stream, on a pipe and in a file saved
// from one alike.
TEST_F(ReaderTest, UnknownLengthOnAPipeReadsToTheEndOfTheStream) {
    std::vector<int16_t> values(3000);
    for (size_t i = 0; i < values.size(); i++) values[i] = static_cast<int16_t>(i);
    Bytes body;
    for (int16_t v : values) put16(body, v);
    for (uint32_t declared : {0x7FFFF000u, 0xFFFFFFFFu}) {
        const Bytes file = riff(chunks_of({chunk("fmt ", format_body(1, 44100, 16)), raw_chunk("data", declared, body)}));
        PipeFeed feed(file);
        reader = PcmReader{};
        ASSERT_EQ(wav_open(reader, feed.path().c_str()), 1);
        EXPECT_EQ(reader.to_end, 1);
        // As if the declared size were nearly used up by a long stream: reading goes on.
        reader.remaining_values = 100;
        int16_t block[WAV_BLOCK_VALUES];
        EXPECT_EQ(wav_read(reader, 2304, block), 2304);
        EXPECT_EQ(reader.remaining_values, 0u);
        EXPECT_EQ(wav_read(reader, 2304, block), 3000 - 2304);
        EXPECT_EQ(block[0], 2304);
        EXPECT_EQ(wav_read(reader, 2304, block), 0);
        EXPECT_EQ(reader.is_open, 0);
        EXPECT_EQ(reader.read_failed, 0);

        // A regular file saved from such a stream holds more than its mark: it reads to its end.
        ASSERT_EQ(open(file), 1);
        EXPECT_EQ(reader.to_end, 1);
        reader.remaining_values = 100;
        EXPECT_EQ(wav_read(reader, 2304, block), 2304);
        EXPECT_EQ(wav_read(reader, 2304, block), 3000 - 2304);
        EXPECT_EQ(block[3000 - 2304 - 1], 2999);
        EXPECT_EQ(block[3000 - 2304], 0);
        EXPECT_EQ(wav_read(reader, 2304, block), 0);
    }
    // A file whose data chunk is merely large, not a mark, ends where it says, even where
    // more bytes (a chunk after the data) follow.
    const Bytes large = riff(chunks_of({chunk("fmt ", format_body(1, 44100, 16)), raw_chunk("data", 0x7FFFF002u, body)}));
    ASSERT_EQ(open(large), 1);
    EXPECT_EQ(reader.to_end, 0);
    reader.remaining_values = 100;
    {
        int16_t block[WAV_BLOCK_VALUES];
        EXPECT_EQ(wav_read(reader, 2304, block), 100);
        EXPECT_EQ(wav_read(reader, 2304, block), 0);
    }
    // Below the mark, a pipe is believed like a file.
    PipeFeed feed(riff(chunks_of({chunk("fmt ", format_body(1, 44100, 16)), raw_chunk("data", 0x7FFFEFFEu, body)})));
    reader = PcmReader{};
    ASSERT_EQ(wav_open(reader, feed.path().c_str()), 1);
    EXPECT_EQ(reader.to_end, 0);
    int16_t block[WAV_BLOCK_VALUES];
    while (wav_read(reader, 2304, block) > 0) {}
}

void on_signal(int) {}

// Reads from a pipe that signals interrupt (a handler without SA_RESTART, as a host may install)
// deliver every byte: an interrupted read is taken up again, never taken for the end.
TEST_F(ReaderTest, InterruptedReadsOnAPipeLoseNothing) {
    struct sigaction action {}, previous {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::vector<int16_t> values(7001);
    for (size_t i = 0; i < values.size(); i++) values[i] = static_cast<int16_t>(i * 3 - 9000);
    Bytes file = wav16(1, 44100, values);
    file.insert(file.begin() + 36, {'L', 'I', 'S', 'T', 20, 0, 0, 0});
    file.insert(file.begin() + 44, 20, 'x');
    {
        PipeFeed feed(file, pthread_self(), true);
        reader = PcmReader{};
        ASSERT_EQ(wav_open(reader, feed.path().c_str()), 1) << reader.error;
        std::vector<int16_t> got;
        int16_t block[WAV_BLOCK_VALUES];
        for (int n; (n = wav_read(reader, 1152, block)) > 0;) got.insert(got.end(), block, block + n);
        EXPECT_EQ(reader.read_failed, 0);
        EXPECT_EQ(got, values);
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
} // namespace svs
