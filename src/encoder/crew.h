// The analysis crew of an encoder context: threads of the context's own that run the analysis
// of the coming frames (psychoacoustic model, polyphase filterbank, MDCT) while the calling
// thread takes the finished frames through the loops and the reservoir in order, and format
// those frames behind the loops (formatter, writer, frame check). The work is the steps of
// encoder/pipeline.h, which the single-threaded encoder runs one after the other: only who runs
// them, and when, is the crew's.
//
// The analysis of a channel depends only on its samples and on its own state, so each channel
// has two lanes: its model (analyse_model), and its filterbank with the MDCT (analyse_lines,
// which needs the block types its model gave the same frame). A lane works through the frames
// in order; the lanes run side by side, a channel's two on one worker. The frames wait in a
// ring of CREW_RING slots (FrameAnalysis): the caller fills a slot with a frame's samples, the
// lanes add their results, and the caller runs the loops on them (loop_frame). The loops of a
// frame read nothing the formatting of the frame before it writes (its main_data_begin is the
// formatter's own from frame to frame, and the values get their signs from the masks the
// filterbank lane kept), so one more lane formats the looped frames in order
// (format_looped_frame) from copies of what they left while the caller runs the loops of the
// next. The caller takes the bytes of the formatted frames back in order: the stream has the
// same bytes for every number of threads.
//
// Nobody spins: a thread with nothing to do sleeps on a condition variable, and a sleeping
// worker is woken only when a lane has a few frames waiting (or the caller waits for one), so
// that the hand-overs stay few; wake-ups go out after the lock is let go. The caller itself
// works on the lanes of the frame it waits for, so a crew whose threads could not be started
// (platform_thread_start refused them) still encodes, on the caller alone.
//
// ---- Who owns what, and the hand-overs -------------------------------------------------------
//
// The crew's record (crew.cpp) has these parts:
//   fixed      channels, lanes, workers, the owner of each lane: set by crew_start before the
//              first worker starts, then only read.
//   caller     collected (frames whose bytes were taken), failed: the calling thread's alone.
//              So are, in the context, the frame records, the loops' and the reservoir's
//              state, the header and the frame length, the index of the frames.
//   shared     guarded by shared.lock: the counters queued, finished, handed; next[lane] (the
//              frame each lane takes next; the formatter's: the job), busy[lane] (a thread is
//              on the lane), the sleep and wake flags, draining, stop. queued, finished and
//              handed are written by the caller alone, under the lock, so the caller reads
//              them without it.
//   lanes      whoever holds a lane (busy[lane], taken and given back under the lock) alone
//              touches its state, outside the lock:
//                model lane of ch       the model's state of channel ch (history,
//                                       predictions, thresholds), and model[ch] of its frame's
//                                       slot; it reads the slot's samples pcm[ch].
//                filterbank lane of ch  the filterbank's history of ch, the subband slots of
//                                       ch, and of its frame's slot spectrum[*][ch],
//                                       prepared[*][ch], negative[*][ch]; it reads pcm[ch] and
//                                       model[ch].
//                formatter lane         the context's formatter, writer and frame check, the
//                                       lane's main_data_begin, and its job's slot (signs the
//                                       values, writes the bytes, count and failed).
//   slots      ring[f % CREW_RING] and jobs[j % CREW_FORMAT_SLOTS], which change hands as the
//              counters move (every move under the lock, so what one thread wrote before it is
//              seen by the next):
//                ring slot of frame f   the caller's while f >= queued: it writes the samples,
//                                       then queued = f + 1 hands the slot to the lanes. The
//                                       model lane of ch takes it at next[2 ch] == f and gives
//                                       model[ch] to the filterbank lane with next[2 ch] = f + 1;
//                                       that lane gives its rows back with next[2 ch + 1] = f + 1.
//                                       Once every lane's next is past f the slot is the
//                                       caller's again: the loops read it, and finished = f + 1
//                                       frees it for frame f + CREW_RING.
//                job slot j             the caller's while j >= handed: it copies in what the
//                                       loops left (values, signs, side information,
//                                       scalefactors, header, frame_bits), and handed = j + 1
//                                       gives it to the formatter lane, which gives it back
//                                       formatted with next[formatter] = j + 1; the caller takes
//                                       the bytes (collected = j + 1) and the slot is free.
//   threads    started in crew_start and joined in crew_stop, both by the caller.
//
// The writer and the frame check go back to the caller when every handed frame is collected
// (crew_formatting 0; crew_drain waits for that), and with them main_data_begin, which
// crew_drain puts back into the frame records. A lane whose worker could not be started is
// worked by the caller alone, through the same busy flag.
#pragma once

#include <cstdint>

namespace svs {

struct EncoderContext;
struct AnalysisCrew;

// Frames the ring holds: the lanes may run this far ahead of the loops.
constexpr int CREW_RING = 32;

// Looped frames that may wait for the formatter, or formatted for their bytes to be taken.
constexpr int CREW_FORMAT_SLOTS = 16;

// Starts threads - 1 workers for ctx (at most one per channel and one for the formatter);
// threads <= 1 starts none and returns null. Returns null as well when the memory cannot be
// had. The context's analysis stages are set up here, before any worker touches them.
AnalysisCrew *crew_start(EncoderContext &ctx, int threads);

// Stops the workers (each finishes the frame it is on), waits for them and frees the crew;
// null is allowed. Frames still in the ring are dropped.
void crew_stop(AnalysisCrew *crew);

// Workers that were started (for tests and tools).
int crew_workers(const AnalysisCrew &crew);

// Takes one frame's block (as encoder_encode takes it) into the ring. When the ring is full the
// oldest frame goes through the loops first and on to the formatter. The bytes of at most one
// formatted frame (the oldest whose bytes were not taken) are written into buffer; returns
// their count (0 when none was ready).
int crew_queue(AnalysisCrew &crew, const int16_t *block, uint8_t *buffer);

// Finishes every frame in the ring and every frame at the formatter, in order, writing their
// bytes one behind the other into buffer (at most 2048 bytes per frame). Returns the byte
// count.
int crew_drain(AnalysisCrew &crew, uint8_t *buffer);

// Frames taken into the ring whose bytes were not taken yet: at most CREW_RING +
// CREW_FORMAT_SLOTS.
long crew_waiting(const AnalysisCrew &crew);

// 1 while frames handed to the formatter have not had their bytes taken (crew_drain takes
// them all): the context's writer and frame check are then the formatter's.
int crew_formatting(const AnalysisCrew &crew);

// 1 once a frame whose bytes were taken failed the stream (the writer or the frame check).
int crew_failed(const AnalysisCrew &crew);

} // namespace svs
