// The recorder's sound device on Windows: the MCI "waveaudio" device by command strings, and
// the MCI CD audio device for the door.
#include "platform/sound_capture.h"

#include <windows.h>
#include <mmsystem.h>

namespace svs {

int capture_input_devices() {
    return static_cast<int>(waveInGetNumDevs());
}

// A null answer is passed with length 0 whatever size says, for commands whose reply is not
// needed.
unsigned capture_command(const char *command, char *answer, size_t size, DialogWindow callback) {
    if (answer && size) answer[0] = '\0';
    return static_cast<unsigned>(
        mciSendStringA(command, answer, answer ? static_cast<UINT>(size) : 0, callback));
}

void capture_error_text(unsigned error, char *text, size_t size) {
    if (!size) return;
    text[0] = '\0';
    // The number stands in when MCI has no text for the code. wsprintfA takes no buffer size, so
    // text needs room for 15 bytes: "MCI 4294967295" and its terminator.
    if (!mciGetErrorStringA(error, text, static_cast<UINT>(size)) || !text[0])
        wsprintfA(text, "MCI %u", error);
    text[size - 1] = '\0';
}

// Gives an MCI_MODE_ value; these are all nonzero, so 0 can mean an alias that is not open or a
// failed query.
int capture_mode(const char *alias) {
    const MCIDEVICEID device = mciGetDeviceIDA(alias);
    if (!device) return 0;
    MCI_STATUS_PARMS status = {};
    status.dwItem = MCI_STATUS_MODE;
    if (mciSendCommandA(device, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)))
        return 0;
    return static_cast<int>(status.dwReturn);
}

unsigned capture_cd_open(unsigned &device) {
    MCI_OPEN_PARMSA open = {};
    // With MCI_OPEN_TYPE_ID this pointer field carries the numeric device type in its low word,
    // not the address of a name.
    open.lpstrDeviceType = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(MCI_DEVTYPE_CD_AUDIO));
    const MCIERROR error = mciSendCommandA(0, MCI_OPEN,
                                           MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_SHAREABLE,
                                           reinterpret_cast<DWORD_PTR>(&open));
    // A failed open leaves 0 in device, so no earlier id survives.
    device = error ? 0 : open.wDeviceID;
    return static_cast<unsigned>(error);
}

unsigned capture_cd_open_door(unsigned device) {
    MCI_SET_PARMS set = {};
    return static_cast<unsigned>(
        mciSendCommandA(device, MCI_SET, MCI_SET_DOOR_OPEN, reinterpret_cast<DWORD_PTR>(&set)));
}

} // namespace svs
