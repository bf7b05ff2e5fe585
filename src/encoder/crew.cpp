#include "encoder/crew.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "encoder/context.h"
#include "quantize/loop.h"

namespace svs {

namespace {

// Two lanes per channel: 2 ch is the channel's model, 2 ch + 1 its filterbank and MDCT.
constexpr int MAX_LANES = 2 * MAX_CHANNELS;

// A sleeping worker is woken when one of its lanes is less than this many frames ahead of the
// caller's loops: with the ring full that is half the ring waiting, so each wake-up pays for
// several frames' work, and at the start of the samples it is at once.
constexpr long WAKE_LEAD = CREW_RING / 2;

// One frame in the ring: its samples, and what the lanes make of them.
struct CrewFrame {
    int16_t pcm[MAX_CHANNELS][SAMPLES_PER_FRAME];
    double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE];
    PsyRatio ratio;
    double pe[GRANULES_PER_FRAME][MAX_CHANNELS];
    GranuleInfo granule[GRANULES_PER_FRAME][MAX_CHANNELS]; // the block type fields of the model
    // What the loops take of the spectrum before they scale it (the filterbank lane's too).
    PreparedLines prepared[GRANULES_PER_FRAME][MAX_CHANNELS];
};

} // namespace

struct AnalysisCrew {
    EncoderContext *ctx;
    int channels;
    int lanes;
    double sample_rate_hz;
    CrewFrame ring[CREW_RING];

    // Everything below is guarded by lock. Frame numbers count from the crew's start.
    std::mutex lock;
    std::condition_variable work[MAX_LANES]; // worker w sleeps on work[w]
    std::condition_variable done;            // the caller sleeps here, waiting for a frame
    long queued;                  // frames taken into the ring
    long finished;                // frames the caller has taken through the loops
    long next[MAX_LANES];         // the frame each lane works on next
    bool busy[MAX_LANES];         // a thread is on the lane
    bool idle[MAX_LANES];         // worker w is asleep
    bool caller_waiting;
    bool draining; // no more frames come before the ring is empty: every frame is worth a worker
    bool stop;

    // Worker w keeps to the lanes l with l % workers == w, so that a lane's state stays in the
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

// A lane can take its next frame: nobody is on it, the frame is in the ring and, for a
// filterbank lane, the channel's model has given the frame's block types.
bool lane_ready(const AnalysisCrew &c, int lane) {
    if (c.busy[lane] || c.next[lane] >= c.queued) return false;
    return lane % 2 == 0 || c.next[lane - 1] > c.next[lane];
}

// The ready lane of worker w (any lane for w < 0) furthest behind, or -1; with urgent_only,
// only a lane less than WAKE_LEAD frames ahead of the caller.
int pick_lane(const AnalysisCrew &c, int w, bool urgent_only) {
    int best = -1;
    for (int lane = 0; lane < c.lanes; lane++) {
        if ((w >= 0 && lane % c.workers != w) || !lane_ready(c, lane)) continue;
        if (urgent_only && c.next[lane] - c.finished >= WAKE_LEAD) continue;
        if (best < 0 || c.next[lane] < c.next[best]) best = lane;
    }
    return best;
}

// What wakes sleeping worker w.
bool worth_waking(const AnalysisCrew &c, int w) {
    return c.stop || pick_lane(c, w, !c.caller_waiting && !c.draining) >= 0;
}

void wake_if_worth(AnalysisCrew &c) {
    for (int w = 0; w < c.workers; w++)
        if (c.idle[w] && worth_waking(c, w)) c.work[w].notify_one();
}

bool frame_analysed(const AnalysisCrew &c, long frame) {
    for (int lane = 0; lane < c.lanes; lane++)
        if (c.next[lane] <= frame) return false;
    return true;
}

// The lane's work on one frame, outside the lock: the lane alone touches its channel's state
// of its stage and its fields of the frame's slot.
void run_lane(AnalysisCrew &c, int lane, long frame) {
    EncoderContext &ctx = *c.ctx;
    CrewFrame &f = c.ring[frame % CREW_RING];
    const int ch = lane / 2;
    if (lane % 2 == 0) {
        for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
            psy_model(ctx.psy, &f.pcm[ch][LINES_PER_GRANULE * gr], psy_history(ctx.psy, ch), ch, c.sample_rate_hz,
                      f.ratio.l[gr][ch], f.ratio.s[gr][ch], f.pe[gr][ch], f.granule[gr][ch]);
    } else {
        const int16_t *read = f.pcm[ch];
        for (int slot = 1; slot <= GRANULES_PER_FRAME; slot++)
            polyphase_analyze_granule(ctx.filterbank, read, ch, ctx.l3_sb_sample[ch][slot]);
        mdct_channel_granules(ctx.l3_sb_sample, f.spectrum, ch, f.granule, GRANULES_PER_FRAME);
        for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) prepare_lines(f.spectrum[gr][ch], f.prepared[gr][ch]);
    }
}

// Takes the lane (held by lk), runs its frames for as long as it stays ready, and gives it back.
// With one_frame, only its next frame (the caller's help: it has its own frame to finish).
void work_lane(AnalysisCrew &c, std::unique_lock<std::mutex> &lk, int lane, bool one_frame) {
    c.busy[lane] = true;
    wake_if_worth(c); // another lane may be worth a worker too
    for (;;) {
        const long frame = c.next[lane];
        lk.unlock();
        run_lane(c, lane, frame);
        lk.lock();
        c.next[lane] = frame + 1;
        // The caller waiting for its frame looks again: the frame may be complete, or one of
        // its lanes free for the caller to take.
        if (c.caller_waiting) c.done.notify_one();
        if (lane % 2 == 0) wake_if_worth(c); // the filterbank lane may now have frames
        if (one_frame || c.stop) break;
        c.busy[lane] = false;
        if (!lane_ready(c, lane)) return;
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
            work_lane(c, lk, lane, false);
            continue;
        }
        c.idle[w] = true;
        c.work[w].wait(lk, [&] { return worth_waking(c, w); });
        c.idle[w] = false;
    }
    return nullptr;
}

// Waits until the oldest frame in the ring is analysed, working on its lanes meanwhile, then
// copies the lanes' results into the context's frame records and finishes it. Returns its bytes.
int finish_oldest(AnalysisCrew &c, uint8_t *buffer) {
    const long frame = c.finished;
    {
        std::unique_lock<std::mutex> lk(c.lock);
        while (!frame_analysed(c, frame)) {
            // A lane of this frame that nobody is on: the caller takes its frame itself.
            int lane = -1;
            for (int l = 0; l < c.lanes && lane < 0; l++)
                if (c.next[l] == frame && lane_ready(c, l)) lane = l;
            if (lane >= 0) {
                work_lane(c, lk, lane, true);
                continue;
            }
            c.caller_waiting = true;
            wake_if_worth(c);
            c.done.wait(lk);
            c.caller_waiting = false;
        }
    }
    EncoderContext &ctx = *c.ctx;
    const CrewFrame &f = c.ring[frame % CREW_RING];
    FrameRecords &records = ctx.frame;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
        for (int ch = 0; ch < c.channels; ch++) {
            std::memcpy(records.psy_ratio.l[gr][ch], f.ratio.l[gr][ch], sizeof f.ratio.l[gr][ch]);
            std::memcpy(records.psy_ratio.s[gr][ch], f.ratio.s[gr][ch], sizeof f.ratio.s[gr][ch]);
            records.perceptual_entropy[gr][ch] = f.pe[gr][ch];
            GranuleInfo &g = records.side_info.granule[gr][ch];
            g.block_type = f.granule[gr][ch].block_type;
            g.window_switching_flag = f.granule[gr][ch].window_switching_flag;
            g.mixed_block_flag = f.granule[gr][ch].mixed_block_flag;
            std::memcpy(records.spectrum[gr][ch], f.spectrum[gr][ch], sizeof f.spectrum[gr][ch]);
        }
    }
    const int n = encode_analysed_frame(ctx, buffer, f.prepared);
    {
        std::lock_guard<std::mutex> lk(c.lock);
        c.finished = frame + 1;
        wake_if_worth(c);
    }
    return n;
}

} // namespace

AnalysisCrew *crew_start(EncoderContext &ctx, int threads) {
    if (threads <= 1) return nullptr;
    void *memory = std::calloc(1, sizeof(AnalysisCrew));
    if (!memory) return nullptr;
    AnalysisCrew *crew = new (memory) AnalysisCrew();
    AnalysisCrew &c = *crew;
    c.ctx = &ctx;
    c.channels = ctx.settings.channels;
    c.lanes = 2 * c.channels;
    c.sample_rate_hz = 1000.0 * sample_rate_khz[ctx.header.sampling_frequency];
    // The set-up the stages would do at their first call, done before two lanes could race
    // for it.
    psy_start(ctx.psy, c.sample_rate_hz);
    polyphase_start(ctx.filterbank);

    // A lane whose worker could not be started is the caller's: it works on the lanes of the
    // frame it waits for.
    c.workers = threads - 1 < c.lanes ? threads - 1 : c.lanes;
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
        for (int w = 0; w < crew->workers; w++) crew->work[w].notify_one();
    }
    for (int i = 0; i < crew->started; i++) pthread_join(crew->threads[i], nullptr);
    crew->~AnalysisCrew();
    std::free(crew);
}

int crew_workers(const AnalysisCrew &crew) { return crew.started; }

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
    std::lock_guard<std::mutex> lk(c.lock);
    c.queued++;
    wake_if_worth(c);
    return written;
}

int crew_drain(AnalysisCrew &c, uint8_t *buffer) {
    if (c.finished == c.queued) return 0;
    {
        // The last frames of the ring would otherwise wait for a backlog that never comes.
        std::lock_guard<std::mutex> lk(c.lock);
        c.draining = true;
        wake_if_worth(c);
    }
    int written = 0;
    while (c.finished < c.queued) written += finish_oldest(c, buffer + written);
    std::lock_guard<std::mutex> lk(c.lock);
    c.draining = false;
    return written;
}

} // namespace svs
