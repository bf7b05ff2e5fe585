// The encoder context: everything one conversion changes, in one record. It is made of the
// frame driver's own fields, the frame records through which the stages hand over their
// results, and each stage's own record. A context is created per output file (encoder_open)
// and handed to every stage routine that needs it, so any number of conversions can run side
// by side, on any threads; what the stages share is built once and only read (their constant
// tables and the SIMD level).
#pragma once

#include <cstdint>

#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "bitstream/frame_check.h"
#include "bitstream/info_frame.h"
#include "common/layer3.h"
#include "encoder/crew.h"
#include "encoder/encoder.h"
#include "encoder/pipeline.h"
#include "frame/frame_data.h"
#include "quantize/high_loop.h"
#include "quantize/loop.h"
#include "quantize/vbr_frame.h"

namespace svs {

// The context starts on a cache line (encoder_open aligns it), and so do the arrays the
// vector forms read and write in 64-byte pieces: none of their loads straddles two lines.
constexpr int CONTEXT_ALIGNMENT = 64;

// The high coding runs the model one frame ahead of the filterbank and the loops, so that the
// block type of every granule comes from the analysis of that granule's own samples (a start
// block then precedes the attack): the model's results of the last call of the frame before,
// and the samples of the frame the loops take next.
struct PsyOutput {
    double ratio_l[LONG_BANDS];
    double ratio_s[SHORT_BANDS][SHORT_WINDOWS];
    double pe;
    GranuleInfo blocks; // window_switching_flag, block_type, mixed_block_flag
};
struct HighLookahead {
    int blocks_taken;                              // blocks given to the model
    PsyOutput last[MAX_CHANNELS];                  // the model's latest call, per channel
    int16_t pcm[MAX_CHANNELS][SAMPLES_PER_FRAME];  // the newest block, de-interleaved
};

struct EncoderContext {
    void *memory; // the allocation the context is aligned in

    // The frame driver.
    FrameHeader header;     // the header of the frame in progress
    FrameSettings settings; // what the loop, the reservoir and the formatter share about the stream
    FrameLength length;     // the frame-length arithmetic (padding slot, budgets)
    alignas(CONTEXT_ALIGNMENT) SubbandSamples l3_sb_sample; // [channel][granule slot][k][subband]
    EncoderSizes sizes;
    int frames_encoded; // frames of the context, for the flush at exit
    FrameCheck check;   // the invariants of the stream's frames (a broken one fails it)
    FrameIndex index;   // where the frames start, for the Info frame's counts and seek table

    // The frame the caller's thread analyses (encoder/pipeline.h): its samples, one row per
    // channel, and what the analysis made of them. The high coding takes the samples and the
    // models' results of it alone.
    FrameAnalysis analysis;

    // The records of the frame in progress, and the row of the band table of the rate.
    alignas(CONTEXT_ALIGNMENT) FrameRecords frame;
    const SfbBounds *bands;

    // The stages, each with its own record. The analysis stages keep their state per channel
    // (the model's history, predictions and thresholds; the filterbank's history line; the
    // subband slots): each channel's two prediction slots turn over at that channel's own call
    // of the model, so the channels can be analysed apart (as the crew's lanes do).
    PsyModule psy;
    FilterbankState filterbank;
    QuantizeStage quantize;
    FormatterState formatter;
    WriterState writer;

    // The threads that run the analysis ahead of the loops (encoder_set_threads); null when
    // the caller's thread does everything.
    AnalysisCrew *crew;

    // The coding of the loops (ENCODER_CODING_CLASSIC or ENCODER_CODING_HIGH) and the high
    // coding's own state across frames.
    int coding;
    HighState high;
    // Variable or average bitrate (a mode of the high coding): vbr_on, and its state.
    int vbr_on;
    VbrState vbr;
    HighLookahead ahead;
};

} // namespace svs
