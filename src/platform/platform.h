// The few operating-system services the library calls, one header per service, each with a
// Windows form (win32/) and a form of our own elsewhere (posix/). No other folder includes an
// operating-system header. The conversion needs only the first three; the recorder adds its
// dialogs and its sound device.
#pragma once

#include "platform/files.h"
#include "platform/priority.h"
#include "platform/progress_text.h"
