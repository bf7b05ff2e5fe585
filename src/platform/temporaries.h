// The registry of this process's temporary files (platform_register_temporary), for the POSIX
// and the Windows forms alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

namespace svs {

// Fixed slots of names (Char: char, or wchar_t on Windows), so that a signal or console handler
// can walk them: 0 free, 1 being filled or emptied, 2 holding the name of a file this process
// created and has not yet renamed or removed.
template <class Char, size_t NameChars>
struct TemporaryRegistry {
    static constexpr int SLOTS = 256;
    Char names[SLOTS][NameChars];
    std::atomic<int> state[SLOTS];
    static_assert(std::atomic<int>::is_always_lock_free, "the handlers read the slots");

    // The slot that now holds name, or -1 when it does not fit or every slot is taken.
    int add(const std::basic_string<Char> &name) {
        if (name.size() >= NameChars) return -1;
        for (int i = 0; i < SLOTS; i++) {
            int expected = 0;
            if (!state[i].compare_exchange_strong(expected, 1)) continue;
            std::memcpy(names[i], name.c_str(), (name.size() + 1) * sizeof(Char));
            state[i].store(2);
            return i;
        }
        return -1;
    }

    void remove(int slot) {
        if (slot < 0) return;
        state[slot].store(1);
        names[slot][0] = Char(0);
        state[slot].store(0);
    }

    // Calls erase on every name held (async-signal-safe when erase is).
    template <class Erase>
    void erase_all(Erase erase) {
        for (int i = 0; i < SLOTS; i++)
            if (state[i].load() == 2) erase(names[i]);
    }
};

} // namespace svs
