// The conversion's thread priority by the names of its PRIO= word, for WAVtoMP3 and the
// front end for files alike.
#pragma once

namespace svs {

// 1 when name is one of "HIGHEST", "HIGHER", "NORMAL", "LOWER", "LOWEST", "IDLE" (null: the
// default, "LOWEST"), else 0.
int priority_known(const char *name);

// Sets the calling thread's priority by name (null means "LOWEST"). Returns 0 for any other
// name (nothing changed), and the platform's answer for a known one.
int set_priority(const char *name);

} // namespace svs
