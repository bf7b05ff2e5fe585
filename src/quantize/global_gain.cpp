#include "quantize/global_gain.h"

#include "quantize/quantizer.h"

namespace svs {

int set_global_gain(GranuleInfo &info, const int values[576]) {
    if (info.quant_step > GLOBAL_GAIN_STEP_LIMIT) {
        bool silent = true;
        for (int i = 0; i < 576 && silent; i++) silent = values[i] == 0;
        // A step beyond the field with coded values would need a gain the stream cannot carry:
        // it stays, and the frame check refuses the frame rather than write its low 8 bits.
        if (silent) info.quant_step = GLOBAL_GAIN_STEP_LIMIT;
    }
    info.global_gain = nint(info.quant_step + 210);
    return info.global_gain;
}

} // namespace svs
