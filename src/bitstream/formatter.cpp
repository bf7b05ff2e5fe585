#include "bitstream/formatter.h"

// Placeholder until the formatter lands: nothing is written.
namespace svs {
void format_frame(int, const FrameSettings &, int[2][2][576], SideInfo &, const ScaleFactors &,
                  const double[2][2][576]) {}
} // namespace svs
