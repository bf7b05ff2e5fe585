// File services the library needs beyond the C streams.
#pragma once

#include <cstddef>

namespace svs {

// 1 when path a and path b name the same existing file (the same file by identity, not by
// spelling: links and other spellings of one file count), else 0. A null a stands for the
// standard input.
int platform_same_file(const char *a, const char *b);

// Makes the standard input deliver its bytes untranslated (Windows opens it in text mode).
void platform_binary_stdin();

// The system's folder for temporary files, ending with a path separator, into folder of the
// given size. 1 on success; 0 when there is none or it does not fit (folder is then empty).
int platform_temp_folder(char *folder, size_t size);

// 1 when something exists at path (a file or a folder), else 0.
int platform_file_exists(const char *path);

// Removes the file at path; 1 when it is gone.
int platform_delete_file(const char *path);

} // namespace svs
