#include "svsound.h"

// The recording dialog comes with the recorder; until then the call only returns.
extern "C" SVSOUND_API int WAVrec(int /*reserved*/, const char * /*help_file*/) { return 0; }
