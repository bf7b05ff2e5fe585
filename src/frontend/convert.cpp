#include "svsound.h"

// Placeholder until the conversion entry lands.
extern "C" SVSOUND_API int WAVtoMP3(SvsProgressWindow, const char *, const char *, int, char **) { return 0; }
