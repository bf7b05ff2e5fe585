// The analysis crew of an encoder context: threads of the context's own that run the analysis
// of the coming frames (psychoacoustic model, polyphase filterbank, MDCT) while the calling
// thread takes the finished frames through the loops and the reservoir in order, and format
// those frames behind the loops (formatter, writer, frame check).
//
// The analysis of a channel depends only on its samples and on its own state, so each channel
// has two lanes: its model, and its filterbank with the MDCT (which needs the block types its
// model gave the same frame). A lane works through the frames in order; the lanes run side by
// side, a channel's two on one worker. The frames wait in a ring of CREW_RING slots: the
// caller fills a slot with a frame's samples, the lanes add their results, and the caller runs
// the loops on them (the spectrum read in the slot, the models' few values copied into the
// context's frame records) exactly as the single-threaded encoder does.
//
// The loops of a frame read nothing the formatting of the frame before it writes (its
// main_data_begin is the formatter's own from frame to frame, and the values get their signs
// in the formatter's copy, from the signs of the lines the filterbank lane kept), so one more
// lane, on a worker of its own, formats the looped frames in order from copies of what they
// left while the caller runs the loops of the next: the stream
// has the same bytes for every number of threads. The caller takes the bytes of the formatted
// frames back in order.
//
// Nobody spins: a thread with nothing to do sleeps on a condition variable, and a sleeping
// worker is woken only when a lane has a few frames waiting (or the caller waits for one), so
// that the hand-overs stay few; wake-ups go out after the lock is let go. The caller itself
// works on the lanes of the frame it waits for, so a crew whose threads could not be started
// still encodes, on the caller alone.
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
