#include "encoder/crew.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "encoder/context.h"
#include "quantize/loop.h"

namespace svs {

namespace {

// Two lanes per channel: 2 ch is the channel's model, 2 ch + 1 its filterbank and MDCT. Behind
// them the formatter's lane, which takes the looped frames through the formatter and the
// writer in order.
constexpr int MAX_LANES = 2 * MAX_CHANNELS + 1;

// A sleeping worker is woken when one of its lanes is less than this many frames ahead of the
// caller's loops: with the ring full that is half the ring waiting, so each wake-up pays for
// several frames' work, and at the start of the samples it is at once.
constexpr long WAKE_LEAD = CREW_RING / 2;
constexpr long WAKE_BATCH = 8;

// Looped frames that may wait for the formatter (or, formatted, for the caller to take their
// bytes). A sleeping worker is woken for the formatter when FORMAT_WAKE of them wait, so that
// each wake-up pays for a few frames while the caller seldom finds every slot taken.
constexpr int FORMAT_SLOTS = CREW_FORMAT_SLOTS;
constexpr long FORMAT_WAKE = 12;

// Words of sign bits of one granule's lines.
constexpr int LINE_SIGN_WORDS = LINES_PER_GRANULE / 64;

// Bytes one frame's formatting can write (the output buffer of one frame).
constexpr int FRAME_BYTES = 2048;

// Cache lines: what two threads write at the same time is kept on lines of its own.
constexpr int LINE = 64;

// What a channel's model gives one frame, on lines no other lane writes.
struct alignas(LINE) ChannelModel {
    double ratio_l[GRANULES_PER_FRAME][LONG_BANDS];
    double ratio_s[GRANULES_PER_FRAME][SHORT_BANDS][SHORT_WINDOWS];
    double pe[GRANULES_PER_FRAME];
    GranuleInfo granule[GRANULES_PER_FRAME]; // the block type fields
};

// One frame in the ring: its samples, and what the lanes make of them. Each row of the
// spectrum is a whole number of lines.
struct alignas(LINE) CrewFrame {
    int16_t pcm[MAX_CHANNELS][SAMPLES_PER_FRAME];
    alignas(LINE) double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE];
    ChannelModel model[MAX_CHANNELS];
    // What the loops take of the spectrum before they scale it (the filterbank lane's too).
    alignas(LINE) PreparedLines prepared[GRANULES_PER_FRAME][MAX_CHANNELS];
    // The signs of the spectrum (sign_mask), which the scaling of the loops keeps: the
    // formatter's lane gives them to the values.
    alignas(LINE) uint64_t negative[GRANULES_PER_FRAME][MAX_CHANNELS][LINE_SIGN_WORDS];
};

// One looped frame for the formatter: what format_signed_frame reads of the frame records and
// the header, copied as the loops left them (the caller's records belong to the next frame's
// loops at once), and the bytes the formatter wrote for it.
struct alignas(LINE) FormatJob {
    FrameHeader header;
    FrameSettings settings; // its header is the one above
    int frame_bits;
    SideInfo side;
    ScaleFactors sf;
    int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE]; // signed by format_job
    uint64_t negative[GRANULES_PER_FRAME][MAX_CHANNELS][LINE_SIGN_WORDS];
    int count;  // bytes written
    int failed; // the writer or the frame check failed the stream at this frame or before
    uint8_t bytes[FRAME_BYTES];
};

} // namespace

struct AnalysisCrew {
    void *memory; // the allocation the crew is aligned in
    EncoderContext *ctx;
    int channels;
    int lanes;
    double sample_rate_hz;
    int format_lane; // the index of the formatter's lane: lanes
    CrewFrame ring[CREW_RING];
    FormatJob jobs[FORMAT_SLOTS];
    int owner[MAX_LANES]; // the worker of each lane

    // The caller's own: frames handed to the formatter whose bytes it took, and whether one of
    // them failed the stream.
    long collected;
    bool failed;
    // The formatter's own (whoever is on its lane): main_data_begin as the last formatted frame
    // left it for the next, once there is one.
    alignas(LINE) int main_data_begin;
    bool main_data_begin_known;

    // Everything below is guarded by lock. Frame numbers count from the crew's start.
    alignas(LINE) std::mutex lock;
    std::condition_variable work[MAX_LANES]; // worker w sleeps on work[w]
    std::condition_variable done;            // the caller sleeps here, waiting for a frame
    long queued;                  // frames taken into the ring
    long finished;                // frames the caller has taken through the loops
    long handed;                  // looped frames handed to the formatter (in jobs)
    long next[MAX_LANES];         // the frame each lane works on next (the formatter's: job)
    bool busy[MAX_LANES];         // a thread is on the lane
    bool idle[MAX_LANES];         // worker w sleeps until someone clears this and wakes it
    bool caller_waiting;          // the caller sleeps until a worker clears this and wakes it
    // Wake-ups decided under the lock and sent after it is let go, so that the woken thread
    // does not at once find the lock held: the workers (bit w) and the caller.
    unsigned wake_workers;
    bool wake_caller;
    bool draining; // no more frames come before the ring is empty: every frame is worth a worker
    bool stop;

    // Worker w keeps to the lanes l with owner[l] == w, so that a lane's state stays in the
    // cache of one core. Set before the first worker starts.
    int workers;
    pthread_t threads[MAX_LANES];
    int started;
    struct Start {
        AnalysisCrew *crew;
        int worker;
    } start[MAX_LANES];
};

namespace {

// A lane can take its next frame: nobody is on it, the frame is in the ring (for the
// formatter: handed over) and, for a filterbank lane, the channel's model has given the frame's
// block types.
bool lane_ready(const AnalysisCrew &c, int lane) {
    if (c.busy[lane]) return false;
    if (lane == c.format_lane) return c.next[lane] < c.handed;
    if (c.next[lane] >= c.queued) return false;
    return lane % 2 == 0 || c.next[lane - 1] > c.next[lane];
}

// A lane worth waking a worker for: an analysis lane less than WAKE_LEAD frames ahead of the
// caller's loops, the formatter with FORMAT_WAKE frames waiting. A filterbank lane whose model
// runs on another worker needs WAKE_BATCH frames given by the model as well (or the caller's
// next frame): woken for each frame the model gives, its worker would sleep and wake frame by
// frame.
bool lane_urgent(const AnalysisCrew &c, int lane) {
    if (lane == c.format_lane) return c.handed - c.next[lane] >= FORMAT_WAKE;
    const long lead = c.next[lane] - c.finished;
    if (lead >= WAKE_LEAD) return false;
    if (lane % 2 == 0 || c.owner[lane] == c.owner[lane - 1] || lead < 2) return true;
    return c.next[lane - 1] - c.next[lane] >= WAKE_BATCH;
}

// The ready lane of worker w (any lane for w < 0) furthest behind, or -1; with urgent_only,
// only an urgent one.
int pick_lane(const AnalysisCrew &c, int w, bool urgent_only) {
    int best = -1;
    for (int lane = 0; lane <= c.format_lane; lane++) {
        if ((w >= 0 && c.owner[lane] != w) || !lane_ready(c, lane)) continue;
        if (urgent_only && !lane_urgent(c, lane)) continue;
        if (best < 0 || c.next[lane] < c.next[best]) best = lane;
    }
    return best;
}

// What wakes sleeping worker w.
bool worth_waking(const AnalysisCrew &c, int w) {
    return c.stop || pick_lane(c, w, !c.caller_waiting && !c.draining) >= 0;
}

// Marks the sleeping workers worth waking to be woken (each once: a worker marked is no longer
// idle).
void wake_if_worth(AnalysisCrew &c) {
    for (int w = 0; w < c.workers; w++)
        if (c.idle[w] && worth_waking(c, w)) {
            c.idle[w] = false;
            c.wake_workers |= 1u << w;
        }
}

// The caller, when it sleeps waiting for a frame, is to be woken: the frame may be complete,
// or one of its lanes free for the caller to take.
void wake_caller_if_waiting(AnalysisCrew &c) {
    if (!c.caller_waiting) return;
    c.caller_waiting = false;
    c.wake_caller = true;
}

// Lets go of the lock and wakes whom the holder marked.
void unlock_and_wake(AnalysisCrew &c, std::unique_lock<std::mutex> &lk) {
    const unsigned workers = c.wake_workers;
    const bool caller = c.wake_caller;
    c.wake_workers = 0;
    c.wake_caller = false;
    lk.unlock();
    for (int w = 0; workers >> w; w++)
        if (workers >> w & 1u) c.work[w].notify_one();
    if (caller) c.done.notify_one();
}

// The caller sleeps (held by lk) until a worker wakes it, having sent the wake-ups it owes.
void caller_sleep(AnalysisCrew &c, std::unique_lock<std::mutex> &lk) {
    c.caller_waiting = true;
    wake_if_worth(c);
    if (c.wake_workers || c.wake_caller) {
        unlock_and_wake(c, lk);
        lk.lock();
    }
    while (c.caller_waiting) c.done.wait(lk);
}

bool frame_analysed(const AnalysisCrew &c, long frame) {
    for (int lane = 0; lane < c.lanes; lane++)
        if (c.next[lane] <= frame) return false;
    return true;
}

// Formats job `job` (the formatter's lane): the formatter, the writer and the frame check of
// the context are the lane's alone.
void format_job(AnalysisCrew &c, long job) {
    EncoderContext &ctx = *c.ctx;
    FormatJob &j = c.jobs[job % FORMAT_SLOTS];
    // The records' main_data_begin is the formatter's to carry from frame to frame; the loops
    // only set it for the first frame of the run.
    if (c.main_data_begin_known) j.side.main_data_begin = c.main_data_begin;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < c.channels; ch++) apply_signs(j.quant[gr][ch], j.negative[gr][ch]);
    writer_begin(ctx.writer, j.bytes);
    format_signed_frame(ctx.formatter, ctx.writer, ctx.quantize.huffman, j.frame_bits, j.settings, j.quant, j.side,
                        j.sf, &ctx.check);
    j.count = writer_bytes(ctx.writer);
    j.failed = writer_failed(ctx.writer) || ctx.check.failed;
    c.main_data_begin = j.side.main_data_begin;
    c.main_data_begin_known = true;
}

// The lane's work on one frame, outside the lock: the lane alone touches its channel's state
// of its stage and its fields of the frame's slot.
void run_lane(AnalysisCrew &c, int lane, long frame) {
    if (lane == c.format_lane) {
        format_job(c, frame);
        return;
    }
    EncoderContext &ctx = *c.ctx;
    CrewFrame &f = c.ring[frame % CREW_RING];
    const int ch = lane / 2;
    if (lane % 2 == 0) {
        ChannelModel &m = f.model[ch];
        for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
            psy_model(ctx.psy, &f.pcm[ch][LINES_PER_GRANULE * gr], psy_history(ctx.psy, ch), ch, c.sample_rate_hz,
                      m.ratio_l[gr], m.ratio_s[gr], m.pe[gr], m.granule[gr]);
    } else {
        const int16_t *read = f.pcm[ch];
        for (int slot = 1; slot <= GRANULES_PER_FRAME; slot++)
            polyphase_analyze_granule(ctx.filterbank, read, ch, ctx.l3_sb_sample[ch][slot]);
        // The MDCT reads the channel's block types alone.
        GranuleInfo blocks[GRANULES_PER_FRAME][MAX_CHANNELS];
        for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) blocks[gr][ch] = f.model[ch].granule[gr];
        mdct_channel_granules(ctx.l3_sb_sample, f.spectrum, ch, blocks, GRANULES_PER_FRAME);
        // With them what the loops take of the lines and the model's ratios before they scale
        // any line.
        const ChannelModel &m = f.model[ch];
        for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
            sign_mask(f.spectrum[gr][ch], f.negative[gr][ch]);
            prepare_lines(f.spectrum[gr][ch], f.prepared[gr][ch]);
            prepare_allowed(ctx.quantize.quantizer, f.spectrum[gr][ch], m.ratio_l[gr], m.ratio_s[gr], m.granule[gr],
                            f.prepared[gr][ch]);
        }
    }
}

// Takes the lane (held by lk), runs its frames for as long as it stays ready, and gives it back.
// With one_frame, only its next frame (the caller's help: it has its own frame to finish).
void work_lane(AnalysisCrew &c, std::unique_lock<std::mutex> &lk, int lane, bool one_frame, int worker = -1) {
    c.busy[lane] = true;
    wake_if_worth(c); // another lane may be worth a worker too
    for (;;) {
        const long frame = c.next[lane];
        unlock_and_wake(c, lk);
        run_lane(c, lane, frame);
        lk.lock();
        c.next[lane] = frame + 1;
        wake_caller_if_waiting(c);
        if (lane % 2 == 0 && lane != c.format_lane) wake_if_worth(c); // the filterbank lane may now have frames
        if (one_frame || c.stop) break;
        c.busy[lane] = false;
        // On with the lane while it is the worker's furthest behind: a filterbank lane keeps
        // in step with its model, a frame behind it, rather than waiting for the model to
        // catch up with the ring (while the caller would take its frames).
        if (!lane_ready(c, lane) || pick_lane(c, worker, false) != lane) return;
        c.busy[lane] = true;
    }
    c.busy[lane] = false;
}

void *worker_main(void *arg) {
    const AnalysisCrew::Start &start = *static_cast<const AnalysisCrew::Start *>(arg);
    AnalysisCrew &c = *start.crew;
    const int w = start.worker;
    std::unique_lock<std::mutex> lk(c.lock);
    while (!c.stop) {
        const int lane = pick_lane(c, w, false);
        if (lane >= 0) {
            work_lane(c, lk, lane, false, w);
            continue;
        }
        c.idle[w] = true;
        if (c.wake_workers || c.wake_caller) {
            unlock_and_wake(c, lk);
            lk.lock();
        }
        while (c.idle[w]) c.work[w].wait(lk);
    }
    c.idle[w] = false;
    unlock_and_wake(c, lk);
    return nullptr;
}

// Takes the bytes of the oldest frame handed to the formatter, which the caller saw formatted,
// into buffer and returns their count.
int take_bytes(AnalysisCrew &c, uint8_t *buffer) {
    const long job = c.collected;
    const FormatJob &j = c.jobs[job % FORMAT_SLOTS];
    std::memcpy(buffer, j.bytes, static_cast<size_t>(j.count));
    if (j.failed) c.failed = true;
    c.collected = job + 1;
    return j.count;
}

// Takes the bytes of the oldest frame handed to the formatter into buffer and returns their
// count (0 when there is none), waiting for it to be formatted: the caller formats it itself
// when the formatter's lane is free.
int collect(AnalysisCrew &c, uint8_t *buffer) {
    if (c.collected == c.handed) return 0;
    const long job = c.collected;
    {
        std::unique_lock<std::mutex> lk(c.lock);
        while (c.next[c.format_lane] <= job) {
            if (lane_ready(c, c.format_lane))
                work_lane(c, lk, c.format_lane, true);
            else
                caller_sleep(c, lk);
        }
        unlock_and_wake(c, lk);
    }
    return take_bytes(c, buffer);
}

// Hands the frame the loops just finished in the context's records (its analysis in f) to the
// formatter. When every
// slot is taken the oldest frame's bytes are taken first, into buffer; returns their count.
int hand_over(AnalysisCrew &c, long frame, const CrewFrame &f, uint8_t *buffer) {
    const int written = c.handed - c.collected == FORMAT_SLOTS ? collect(c, buffer) : 0;
    EncoderContext &ctx = *c.ctx;
    FrameRecords &records = ctx.frame;
    // The slot is free: its last job was collected, and the formatter works on handed jobs only.
    FormatJob &j = c.jobs[c.handed % FORMAT_SLOTS];
    // The values go to the job as the loops left them, with the signs of the lines beside them
    // for the formatter's lane (the records keep them unsigned: the next frame's loops rewrite
    // them).
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < c.channels; ch++) {
            std::memcpy(j.quant[gr][ch], records.quantized[gr][ch], sizeof j.quant[gr][ch]);
            std::memcpy(j.negative[gr][ch], f.negative[gr][ch], sizeof j.negative[gr][ch]);
        }
    j.header = ctx.header;
    j.settings = ctx.settings;
    j.settings.header = &j.header;
    j.frame_bits = ctx.length.frame_bits;
    j.side = records.side_info;
    j.sf = records.scalefactors;
    std::unique_lock<std::mutex> lk(c.lock);
    c.finished = frame + 1;
    c.handed++;
    wake_if_worth(c);
    unlock_and_wake(c, lk);
    return written;
}

// Waits until the oldest frame in the ring is analysed, working on its lanes meanwhile, then
// copies the lanes' results into the context's frame records, runs its loops and hands it to
// the formatter. Returns the bytes of a formatted frame taken meanwhile (or 0).
int finish_oldest(AnalysisCrew &c, uint8_t *buffer) {
    const long frame = c.finished;
    {
        std::unique_lock<std::mutex> lk(c.lock);
        while (!frame_analysed(c, frame)) {
            // A lane of this frame that nobody is on: the caller takes its frame itself.
            int lane = -1;
            for (int l = 0; l < c.lanes && lane < 0; l++)
                if (c.next[l] == frame && lane_ready(c, l)) lane = l;
            if (lane >= 0)
                work_lane(c, lk, lane, true);
            else
                caller_sleep(c, lk);
        }
        unlock_and_wake(c, lk);
    }
    // The loops read the spectrum where the filterbank lanes left it: the slot stays the
    // frame's until the caller queues the next block into it, after the hand-over. The models'
    // few values go into the frame records.
    EncoderContext &ctx = *c.ctx;
    CrewFrame &f = c.ring[frame % CREW_RING];
    FrameRecords &records = ctx.frame;
    for (int ch = 0; ch < c.channels; ch++) {
        const ChannelModel &m = f.model[ch];
        for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
            std::memcpy(records.psy_ratio.l[gr][ch], m.ratio_l[gr], sizeof m.ratio_l[gr]);
            std::memcpy(records.psy_ratio.s[gr][ch], m.ratio_s[gr], sizeof m.ratio_s[gr]);
            records.perceptual_entropy[gr][ch] = m.pe[gr];
            GranuleInfo &g = records.side_info.granule[gr][ch];
            g.block_type = m.granule[gr].block_type;
            g.window_switching_flag = m.granule[gr].window_switching_flag;
            g.mixed_block_flag = m.granule[gr].mixed_block_flag;
        }
    }
    loop_analysed_frame(ctx, f.spectrum, records.psy_ratio, records.perceptual_entropy, f.prepared);
    return hand_over(c, frame, f, buffer);
}

} // namespace

AnalysisCrew *crew_start(EncoderContext &ctx, int threads) {
    if (threads <= 1) return nullptr;
    // On a line boundary, for the records kept apart on lines of their own.
    void *memory = std::calloc(1, sizeof(AnalysisCrew) + LINE);
    if (!memory) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(memory);
    AnalysisCrew *crew = new (reinterpret_cast<void *>((at + LINE - 1) & ~uintptr_t(LINE - 1))) AnalysisCrew();
    AnalysisCrew &c = *crew;
    c.memory = memory;
    c.ctx = &ctx;
    c.channels = ctx.settings.channels;
    c.lanes = 2 * c.channels;
    c.format_lane = c.lanes;
    // The run may have formatted frames before (on one thread): the formatter goes on from
    // what they left.
    c.main_data_begin = ctx.frame.side_info.main_data_begin;
    c.main_data_begin_known = ctx.quantize.loop.marks.first_frame_done != 0;
    c.sample_rate_hz = 1000.0 * sample_rate_khz[ctx.header.sampling_frequency];
    // The set-up the stages would do at their first call, done before two lanes could race
    // for it.
    psy_start(ctx.psy, c.sample_rate_hz);
    polyphase_start(ctx.filterbank);

    // A lane whose worker could not be started is the caller's: it works on the lanes of the
    // frame it waits for.
    const int most = c.channels == 1 ? 3 : c.channels + 1;
    c.workers = threads - 1 < most ? threads - 1 : most;
    // A channel's two lanes share a worker, the filterbank a frame behind the model: the
    // channel's samples and state stay in one core's cache, and no worker waits for another
    // (with both models on one worker and both filterbanks on another the models run faster,
    // but the filterbanks' worker is woken by the other's progress, and the whole is no
    // cheaper). The formatter has a worker of its own when there is one to spare. One channel
    // alone has half the loops, which its two lanes on one worker would not keep up with: its
    // model and its filterbank get a worker each.
    for (int lane = 0; lane < c.lanes; lane++) c.owner[lane] = c.workers > 0 ? (lane / 2) % c.workers : 0;
    c.owner[c.format_lane] = c.workers > 0 ? c.channels % c.workers : 0;
    if (c.channels == 1 && c.workers >= 2) {
        c.owner[1] = 1;
        c.owner[c.format_lane] = c.workers - 1;
    }
    for (int w = 0; w < c.workers; w++) {
        c.start[w] = {crew, w};
        if (pthread_create(&c.threads[c.started], nullptr, worker_main, &c.start[w]) != 0) break;
        c.started++;
    }
    return crew;
}

void crew_stop(AnalysisCrew *crew) {
    if (!crew) return;
    {
        std::lock_guard<std::mutex> lk(crew->lock);
        crew->stop = true;
        for (int w = 0; w < crew->workers; w++) crew->idle[w] = false;
    }
    for (int w = 0; w < crew->workers; w++) crew->work[w].notify_one();
    for (int i = 0; i < crew->started; i++) pthread_join(crew->threads[i], nullptr);
    void *memory = crew->memory;
    crew->~AnalysisCrew();
    std::free(memory);
}

int crew_workers(const AnalysisCrew &crew) { return crew.started; }

long crew_waiting(const AnalysisCrew &crew) { return crew.queued - crew.collected; }

int crew_formatting(const AnalysisCrew &crew) { return crew.collected < crew.handed; }

int crew_failed(const AnalysisCrew &crew) { return crew.failed; }

int crew_queue(AnalysisCrew &c, const int16_t *block, uint8_t *buffer) {
    int written = 0;
    // The ring is read by the caller alone between these two points: finished and queued move
    // only on this thread.
    if (c.queued - c.finished == CREW_RING) written = finish_oldest(c, buffer);
    CrewFrame &f = c.ring[c.queued % CREW_RING];
    if (c.channels == 2) {
        for (int i = 0; i < SAMPLES_PER_FRAME; i++) {
            f.pcm[0][i] = block[2 * i];
            f.pcm[1][i] = block[2 * i + 1];
        }
    } else {
        std::memcpy(f.pcm[0], block, sizeof f.pcm[0]);
    }
    bool formatted;
    {
        std::unique_lock<std::mutex> lk(c.lock);
        c.queued++;
        wake_if_worth(c);
        formatted = c.collected < c.handed && c.next[c.format_lane] > c.collected;
        unlock_and_wake(c, lk);
    }
    // A formatted frame's bytes when none were taken yet, so that the slots stay free.
    if (written == 0 && formatted) written = take_bytes(c, buffer);
    return written;
}

int crew_drain(AnalysisCrew &c, uint8_t *buffer) {
    if (c.finished == c.queued && c.collected == c.handed) {
        c.ctx->frame.side_info.main_data_begin = c.main_data_begin;
        return 0;
    }
    {
        // The last frames of the ring would otherwise wait for a backlog that never comes.
        std::unique_lock<std::mutex> lk(c.lock);
        c.draining = true;
        wake_if_worth(c);
        unlock_and_wake(c, lk);
    }
    int written = 0;
    while (c.finished < c.queued) written += finish_oldest(c, buffer + written);
    while (c.collected < c.handed) written += collect(c, buffer + written);
    std::lock_guard<std::mutex> lk(c.lock);
    c.draining = false;
    // The records as formatting on one thread leaves them.
    c.ctx->frame.side_info.main_data_begin = c.main_data_begin;
    return written;
}

} // namespace svs
