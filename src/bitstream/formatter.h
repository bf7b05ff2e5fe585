// The frame formatter: header, side information, scalefactors and Huffman coded spectrum of
// one frame into the holders, then into the stream.
#pragma once

#include "encoder/frame_data.h"

namespace svs {

// Formats and emits one frame; afterwards side.main_data_begin holds the next frame's value.
void format_frame(int frame_bits, const FrameSettings &settings, int quant[2][2][576], SideInfo &side,
                  const ScaleFactors &sf, const double spec[2][2][576]);

} // namespace svs
