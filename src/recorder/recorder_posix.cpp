// Where there is no window system the recorder dialog cannot be shown yet; a host that asks
// for it gets the result of a closed dialog at once. The window layer's calls have no window
// to open.
#include "recorder/recorder.h"
#include "svsound.h"

namespace svs {

void show_wav_setup(DialogWindow) {}
void show_mp3_setup(DialogWindow) {}
DialogWindow open_saving_box(DialogWindow) { return nullptr; }
void close_saving_box(DialogWindow) {}

} // namespace svs

extern "C" SVSOUND_API int WAVrec(int /*reserved*/, const char * /*help_file*/) { return 0; }
