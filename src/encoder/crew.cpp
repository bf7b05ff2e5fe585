#include "encoder/crew.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "bitstream/bitwriter.h"
#include "encoder/context.h"
#include "encoder/pipeline.h"
#include "platform/threads.h"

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

// Bytes one frame's formatting can write (the output buffer of one frame).
constexpr int FRAME_BYTES = 2048;

// Cache lines: what two threads write at the same time is kept on lines of its own.
constexpr int LINE = PIPELINE_LINE;

// One looped frame for the formatter: what format_looped_frame reads of the frame records and
// the header, copied as the loops left them (the caller's records belong to the next frame's
// loops at once), and the bytes the formatter wrote for it.
struct alignas(LINE) FormatJob {
    FrameHeader header;
    FrameSettings settings; // its header is the one above
    int frame_bits;
    SideInfo side;
    ScaleFactors sf;
    FrameValues quant; // signed by the formatting
    FrameSigns negative;
    int count;  // bytes written
    int failed; // the writer or the frame check failed the stream at this frame or before
    uint8_t bytes[FRAME_BYTES];
};

} // namespace

// The crew's record, in the parts crew.h names: what is fixed at the start, the caller's own,
// what the lock guards, the formatter lane's own, the slots that change hands by the counters,
// and the threads.
struct AnalysisCrew {
    // Fixed by crew_start before the first worker starts; read by all.
    void *memory; // the allocation the crew is aligned in
    EncoderContext *ctx;
    int channels;
    int lanes;
    int format_lane; // the index of the formatter's lane: lanes
    int workers;
    // Worker w keeps to the lanes l with owner[l] == w, so that a lane's state stays in the
    // cache of one core.
    int owner[MAX_LANES];

    // The caller's alone: frames handed to the formatter whose bytes it took, and whether one
    // of them failed the stream.
    struct Caller {
        long collected;
        bool failed;
    } caller;

    // The formatter lane's alone (whoever is on it): main_data_begin as the last formatted
    // frame left it for the next, once there is one.
    struct alignas(LINE) FormatterLane {
        int main_data_begin;
        bool main_data_begin_known;
    } formatter;

    // Guarded by lock. Frame numbers count from the crew's start. queued, finished and handed
    // are written by the caller alone (under the lock), which therefore reads them without it.
    struct alignas(LINE) Shared {
        std::mutex lock;
        std::condition_variable work[MAX_LANES]; // worker w sleeps on work[w]
        std::condition_variable done;            // the caller sleeps here, waiting for a frame
        long queued;          // frames taken into the ring
        long finished;        // frames the caller has taken through the loops
        long handed;          // looped frames handed to the formatter (in jobs)
        long next[MAX_LANES]; // the frame each lane works on next (the formatter's: job)
        bool busy[MAX_LANES]; // a thread is on the lane
        bool idle[MAX_LANES]; // worker w sleeps until someone clears this and wakes it
        bool caller_waiting;  // the caller sleeps until a worker clears this and wakes it
        // Wake-ups decided under the lock and sent after it is let go, so that the woken thread
        // does not at once find the lock held: the workers (bit w) and the caller.
        unsigned wake_workers;
        bool wake_caller;
        bool draining; // no more frames come before the ring is empty: every frame is worth a worker
        bool stop;
    } shared;

    // The slots, whose parts change hands as the counters above move (crew.h).
    FrameAnalysis ring[CREW_RING];
    FormatJob jobs[FORMAT_SLOTS];

    // The threads, started and joined by the caller; a lane whose worker could not be started
    // is the caller's.
    struct Start {
        AnalysisCrew *crew;
        int worker;
    } start[MAX_LANES];
    PlatformThread threads[MAX_LANES];
    int started;
};

namespace {

// A lane can take its next frame: nobody is on it, the frame is in the ring (for the
// formatter: handed over) and, for a filterbank lane, the channel's model has given the frame's
// block types.
bool lane_ready(const AnalysisCrew &c, int lane) {
    if (c.shared.busy[lane]) return false;
    if (lane == c.format_lane) return c.shared.next[lane] < c.shared.handed;
    if (c.shared.next[lane] >= c.shared.queued) return false;
    return lane % 2 == 0 || c.shared.next[lane - 1] > c.shared.next[lane];
}

// A lane worth waking a worker for: an analysis lane less than WAKE_LEAD frames ahead of the
// caller's loops, the formatter with FORMAT_WAKE frames waiting. A filterbank lane whose model
// runs on another worker needs WAKE_BATCH frames given by the model as well (or the caller's
// next frame): woken for each frame the model gives, its worker would sleep and wake frame by
// frame.
bool lane_urgent(const AnalysisCrew &c, int lane) {
    if (lane == c.format_lane) return c.shared.handed - c.shared.next[lane] >= FORMAT_WAKE;
    const long lead = c.shared.next[lane] - c.shared.finished;
    if (lead >= WAKE_LEAD) return false;
    if (lane % 2 == 0 || c.owner[lane] == c.owner[lane - 1] || lead < 2) return true;
    return c.shared.next[lane - 1] - c.shared.next[lane] >= WAKE_BATCH;
}

// The ready lane of worker w (any lane for w < 0) furthest behind, or -1; with urgent_only,
// only an urgent one.
int pick_lane(const AnalysisCrew &c, int w, bool urgent_only) {
    int best = -1;
    for (int lane = 0; lane <= c.format_lane; lane++) {
        if ((w >= 0 && c.owner[lane] != w) || !lane_ready(c, lane)) continue;
        if (urgent_only && !lane_urgent(c, lane)) continue;
        if (best < 0 || c.shared.next[lane] < c.shared.next[best]) best = lane;
    }
    return best;
}

// What wakes sleeping worker w.
bool worth_waking(const AnalysisCrew &c, int w) {
    return c.shared.stop || pick_lane(c, w, !c.shared.caller_waiting && !c.shared.draining) >= 0;
}

// Marks the sleeping workers worth waking to be woken (each once: a worker marked is no longer
// idle).
void wake_if_worth(AnalysisCrew &c) {
    for (int w = 0; w < c.workers; w++)
        if (c.shared.idle[w] && worth_waking(c, w)) {
            c.shared.idle[w] = false;
            c.shared.wake_workers |= 1u << w;
        }
}

// The caller, when it sleeps waiting for a frame, is to be woken: the frame may be complete,
// or one of its lanes free for the caller to take.
void wake_caller_if_waiting(AnalysisCrew &c) {
    if (!c.shared.caller_waiting) return;
    c.shared.caller_waiting = false;
    c.shared.wake_caller = true;
}

// Lets go of the lock and wakes whom the holder marked.
void unlock_and_wake(AnalysisCrew &c, std::unique_lock<std::mutex> &lk) {
    const unsigned workers = c.shared.wake_workers;
    const bool caller = c.shared.wake_caller;
    c.shared.wake_workers = 0;
    c.shared.wake_caller = false;
    lk.unlock();
    for (int w = 0; workers >> w; w++)
        if (workers >> w & 1u) c.shared.work[w].notify_one();
    if (caller) c.shared.done.notify_one();
}

// The caller sleeps (held by lk) until a worker wakes it, having sent the wake-ups it owes.
void caller_sleep(AnalysisCrew &c, std::unique_lock<std::mutex> &lk) {
    c.shared.caller_waiting = true;
    wake_if_worth(c);
    if (c.shared.wake_workers || c.shared.wake_caller) {
        unlock_and_wake(c, lk);
        lk.lock();
    }
    while (c.shared.caller_waiting) c.shared.done.wait(lk);
}

bool frame_analysed(const AnalysisCrew &c, long frame) {
    for (int lane = 0; lane < c.lanes; lane++)
        if (c.shared.next[lane] <= frame) return false;
    return true;
}

// Formats job `job` (the formatter's lane): the formatter, the writer and the frame check of
// the context are the lane's alone.
void format_job(AnalysisCrew &c, long job) {
    EncoderContext &ctx = *c.ctx;
    FormatJob &j = c.jobs[job % FORMAT_SLOTS];
    // The records' main_data_begin is the formatter's to carry from frame to frame; the loops
    // only set it for the first frame of the run.
    if (c.formatter.main_data_begin_known) j.side.main_data_begin = c.formatter.main_data_begin;
    j.count = format_looped_frame(ctx, j.settings, j.frame_bits, j.quant, j.negative, j.side, j.sf, j.bytes);
    j.failed = writer_failed(ctx.writer) || ctx.check.failed;
    c.formatter.main_data_begin = j.side.main_data_begin;
    c.formatter.main_data_begin_known = true;
}

// The lane's work on one frame, outside the lock: the lane alone touches its channel's state
// of its stage and its fields of the frame's slot.
void run_lane(AnalysisCrew &c, int lane, long frame) {
    if (lane == c.format_lane) {
        format_job(c, frame);
        return;
    }
    // A channel's two steps of the frame (encoder/pipeline.h).
    FrameAnalysis &f = c.ring[frame % CREW_RING];
    if (lane % 2 == 0)
        analyse_model(*c.ctx, f, lane / 2);
    else
        analyse_lines(*c.ctx, f, lane / 2);
}

// Takes the lane (held by lk), runs its frames for as long as it stays ready, and gives it back.
// With one_frame, only its next frame (the caller's help: it has its own frame to finish).
void work_lane(AnalysisCrew &c, std::unique_lock<std::mutex> &lk, int lane, bool one_frame, int worker = -1) {
    c.shared.busy[lane] = true;
    wake_if_worth(c); // another lane may be worth a worker too
    for (;;) {
        const long frame = c.shared.next[lane];
        unlock_and_wake(c, lk);
        run_lane(c, lane, frame);
        lk.lock();
        c.shared.next[lane] = frame + 1;
        wake_caller_if_waiting(c);
        if (lane % 2 == 0 && lane != c.format_lane) wake_if_worth(c); // the filterbank lane may now have frames
        if (one_frame || c.shared.stop) break;
        c.shared.busy[lane] = false;
        // On with the lane while it is the worker's furthest behind: a filterbank lane keeps
        // in step with its model, a frame behind it, rather than waiting for the model to
        // catch up with the ring (while the caller would take its frames).
        if (!lane_ready(c, lane) || pick_lane(c, worker, false) != lane) return;
        c.shared.busy[lane] = true;
    }
    c.shared.busy[lane] = false;
}

void worker_main(void *arg) {
    const AnalysisCrew::Start &start = *static_cast<const AnalysisCrew::Start *>(arg);
    AnalysisCrew &c = *start.crew;
    const int w = start.worker;
    std::unique_lock<std::mutex> lk(c.shared.lock);
    while (!c.shared.stop) {
        const int lane = pick_lane(c, w, false);
        if (lane >= 0) {
            work_lane(c, lk, lane, false, w);
            continue;
        }
        c.shared.idle[w] = true;
        if (c.shared.wake_workers || c.shared.wake_caller) {
            unlock_and_wake(c, lk);
            lk.lock();
        }
        while (c.shared.idle[w]) c.shared.work[w].wait(lk);
    }
    c.shared.idle[w] = false;
    unlock_and_wake(c, lk);
}

// Takes the bytes of the oldest frame handed to the formatter, which the caller saw formatted,
// into buffer and returns their count.
int take_bytes(AnalysisCrew &c, uint8_t *buffer) {
    const long job = c.caller.collected;
    const FormatJob &j = c.jobs[job % FORMAT_SLOTS];
    std::memcpy(buffer, j.bytes, static_cast<size_t>(j.count));
    if (j.failed) c.caller.failed = true;
    c.caller.collected = job + 1;
    return j.count;
}

// Takes the bytes of the oldest frame handed to the formatter into buffer and returns their
// count (0 when there is none), waiting for it to be formatted: the caller formats it itself
// when the formatter's lane is free.
int collect(AnalysisCrew &c, uint8_t *buffer) {
    if (c.caller.collected == c.shared.handed) return 0;
    const long job = c.caller.collected;
    {
        std::unique_lock<std::mutex> lk(c.shared.lock);
        while (c.shared.next[c.format_lane] <= job) {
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
// formatter. When every slot is taken the oldest frame's bytes are taken first, into buffer; returns their count.
int hand_over(AnalysisCrew &c, long frame, const FrameAnalysis &f, uint8_t *buffer) {
    const int written = c.shared.handed - c.caller.collected == FORMAT_SLOTS ? collect(c, buffer) : 0;
    EncoderContext &ctx = *c.ctx;
    FrameRecords &records = ctx.frame;
    // The slot is free: its last job was collected, and the formatter works on handed jobs only.
    FormatJob &j = c.jobs[c.shared.handed % FORMAT_SLOTS];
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
    std::unique_lock<std::mutex> lk(c.shared.lock);
    c.shared.finished = frame + 1;
    c.shared.handed++;
    wake_if_worth(c);
    unlock_and_wake(c, lk);
    return written;
}

// Waits until the oldest frame in the ring is analysed, working on its lanes meanwhile, then
// runs its loops and hands it to the formatter. Returns the bytes of a formatted frame taken meanwhile (or 0).
int finish_oldest(AnalysisCrew &c, uint8_t *buffer) {
    const long frame = c.shared.finished;
    {
        std::unique_lock<std::mutex> lk(c.shared.lock);
        while (!frame_analysed(c, frame)) {
            // A lane of this frame that nobody is on: the caller takes its frame itself.
            int lane = -1;
            for (int l = 0; l < c.lanes && lane < 0; l++)
                if (c.shared.next[l] == frame && lane_ready(c, l)) lane = l;
            if (lane >= 0)
                work_lane(c, lk, lane, true);
            else
                caller_sleep(c, lk);
        }
        unlock_and_wake(c, lk);
    }
    // The loops read the spectrum where the filterbank lanes left it: the slot stays the
    // frame's until the caller queues the next block into it, after the hand-over.
    FrameAnalysis &f = c.ring[frame % CREW_RING];
    loop_frame(*c.ctx, f);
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
    c.formatter.main_data_begin = ctx.frame.side_info.main_data_begin;
    c.formatter.main_data_begin_known = ctx.quantize.loop.marks.first_frame_done != 0;
    // The set-up the stages would do at their first call, done before two lanes could race
    // for it.
    psy_start(ctx.psy, 1000.0 * sample_rate_khz[ctx.header.sampling_frequency]);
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
        if (!platform_thread_start(c.threads[c.started], worker_main, &c.start[w])) break;
        c.started++;
    }
    return crew;
}

void crew_stop(AnalysisCrew *crew) {
    if (!crew) return;
    {
        std::lock_guard<std::mutex> lk(crew->shared.lock);
        crew->shared.stop = true;
        for (int w = 0; w < crew->workers; w++) crew->shared.idle[w] = false;
    }
    for (int w = 0; w < crew->workers; w++) crew->shared.work[w].notify_one();
    for (int i = 0; i < crew->started; i++) platform_thread_join(crew->threads[i]);
    void *memory = crew->memory;
    crew->~AnalysisCrew();
    std::free(memory);
}

int crew_workers(const AnalysisCrew &crew) { return crew.started; }

long crew_waiting(const AnalysisCrew &crew) { return crew.shared.queued - crew.caller.collected; }

int crew_formatting(const AnalysisCrew &crew) { return crew.caller.collected < crew.shared.handed; }

int crew_failed(const AnalysisCrew &crew) { return crew.caller.failed; }

int crew_queue(AnalysisCrew &c, const int16_t *block, uint8_t *buffer) {
    int written = 0;
    // The ring is read by the caller alone between these two points: finished and queued move
    // only on this thread.
    if (c.shared.queued - c.shared.finished == CREW_RING) written = finish_oldest(c, buffer);
    take_block(c.ring[c.shared.queued % CREW_RING].pcm, block, c.channels);
    bool formatted;
    {
        std::unique_lock<std::mutex> lk(c.shared.lock);
        c.shared.queued++;
        wake_if_worth(c);
        formatted = c.caller.collected < c.shared.handed && c.shared.next[c.format_lane] > c.caller.collected;
        unlock_and_wake(c, lk);
    }
    // A formatted frame's bytes when none were taken yet, so that the slots stay free.
    if (written == 0 && formatted) written = take_bytes(c, buffer);
    return written;
}

int crew_drain(AnalysisCrew &c, uint8_t *buffer) {
    if (c.shared.finished == c.shared.queued && c.caller.collected == c.shared.handed) {
        c.ctx->frame.side_info.main_data_begin = c.formatter.main_data_begin;
        return 0;
    }
    {
        // The last frames of the ring would otherwise wait for a backlog that never comes.
        std::unique_lock<std::mutex> lk(c.shared.lock);
        c.shared.draining = true;
        wake_if_worth(c);
        unlock_and_wake(c, lk);
    }
    int written = 0;
    while (c.shared.finished < c.shared.queued) written += finish_oldest(c, buffer + written);
    while (c.caller.collected < c.shared.handed) written += collect(c, buffer + written);
    std::lock_guard<std::mutex> lk(c.shared.lock);
    c.shared.draining = false;
    // The records as formatting on one thread leaves them.
    c.ctx->frame.side_info.main_data_begin = c.formatter.main_data_begin;
    return written;
}

} // namespace svs
