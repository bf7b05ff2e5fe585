// File services the library needs beyond the C streams: file identity and the same-file check,
// binary standard input and output, the temporary folder, and for the output file and the WAV
// input exclusive creation, unnamed files, replacing a file in one step, the registry of
// temporary files for signal handlers, writes past the C stream and at an offset, telling
// regular files from devices and pipes, and 64-bit skipping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace svs {

// How the narrow names given to the services below are read: in the C library's own coding (the
// ANSI code page on Windows, as WAVtoMP3's callers give them), or as UTF-8 (the program's names;
// on Windows a name that is no valid UTF-8 is read in the ANSI code page).
enum PathText { PATH_NATIVE, PATH_UTF8 };

// What tells one file from every other, whatever path or link names it: the device and inode,
// or the volume and file index.
struct FileIdentity {
    uint64_t volume;
    uint64_t index;
    int regular; // a regular (disk) file, not a device, pipe or terminal
};

// The identity of the existing file at path (a null path: the file the standard input reads).
// 1 with id set, else 0.
int platform_file_identity(const char *path, PathText text, FileIdentity &id);

// 1 when both name one file.
inline int platform_same_identity(const FileIdentity &a, const FileIdentity &b) {
    return a.volume == b.volume && a.index == b.index;
}

// 1 when path a and path b name the same existing file (by identity, not by spelling: links and
// other spellings of one file count), else 0. A null a stands for the standard input, which is
// taken as it is, or only when it reads a regular file (regular_input).
inline int platform_same_file(const char *a, const char *b, PathText text = PATH_NATIVE, int regular_input = 0) {
    FileIdentity first, second;
    if (!platform_file_identity(a, text, first) || (!a && regular_input && !first.regular)) return 0;
    return b && platform_file_identity(b, text, second) && platform_same_identity(first, second);
}

// Makes the standard input deliver its bytes untranslated (Windows opens it in text mode).
void platform_binary_stdin();

// The system's folder for temporary files, ending with a path separator, into folder of the
// given size. 1 on success; 0 when there is none or it does not fit (folder is then empty).
int platform_temp_folder(char *folder, size_t size);

// 1 when something exists at path (a file or a folder), else 0.
int platform_file_exists(const char *path, PathText text = PATH_NATIVE);

// Removes the file at path; 1 when it is gone.
int platform_delete_file(const char *path, PathText text = PATH_NATIVE);

// The file a chain of symbolic links at path ends at (which need not exist yet), into target
// of the given size: 1 when path is such a link and the target's name fits, else 0 with target
// left as it was. An output that is a link is written beside its target and put in place over
// the target, so that the link stays a link and a failed conversion leaves the target whole.
int platform_link_target(const char *path, char *target, size_t size);

// What an output path names.
enum OutputKind {
    OUTPUT_FILE,   // nothing yet, or a regular file: written aside and put in place when done
    OUTPUT_DIRECT, // a device, a pipe, a link, or what cannot be examined: written as it is
                   // (a link to a file is resolved first: platform_link_target)
    OUTPUT_FOLDER, // a folder, which no stream can replace
};
OutputKind platform_output_kind(const char *path, PathText text = PATH_NATIVE);

// Opens a device, a pipe or a file as it is for binary writing; null with the error kept. Native
// names are opened as the C library opens them for "wb" (WAVtoMP3's way); UTF-8 names only when
// something is there, never cut, and not inherited by programs this process starts.
FILE *platform_open_direct(const char *path, PathText text);

// Creates path exclusively and opens it for binary writing; an existing file of that name is
// never opened. like, when not null, names an existing file whose permissions the new file
// takes (a replaced output keeps them). Returns 1 with file set, 0 when the name is taken,
// -1 when the folder refuses this new file (permissions, a read-only volume, a name too long),
// -2 on any other failure; the system's error is kept (platform_error_text).
int platform_create_new(const char *path, const char *like, FILE **file, PathText text = PATH_NATIVE);

// A file without a name in folder, for binary writing, that vanishes unless it is given one
// (platform_name_unnamed): where the system has them (O_TMPFILE on Linux). like as for
// platform_create_new (its group too, where ours to give). Returns 1 with file set, 0 where the
// system or the folder's file system has none, -1 when the folder cannot take it.
int platform_create_unnamed(const char *folder, const char *like, FILE **file);
// Gives the unnamed file its name: 1, or 0 (with EEXIST kept when the name is taken).
int platform_name_unnamed(FILE *file, const char *name);

// Puts from in the place of to, replacing any file there, in one step. keep_attributes: a
// file at to hands its attributes and security on (Windows). Returns 1 on success.
int platform_replace(const char *from, const char *to, PathText text = PATH_NATIVE, int keep_attributes = 0);

// What follows OUT.part in a name of the output's temporary files: "" (OUT.part itself) gives 0,
// ".PID.N" (digits both) gives PID; anything else -1, a name that is none of them.
inline long platform_temporary_owner(const char *rest) {
    if (!*rest) return 0;
    if (*rest != '.') return -1;
    long pid = 0;
    const char *p = rest + 1;
    for (; *p >= '0' && *p <= '9'; p++) pid = pid < 100000000L ? pid * 10 + (*p - '0') : pid;
    if (p == rest + 1 || *p != '.' || !p[1]) return -1;
    for (p++; *p; p++)
        if (*p < '0' || *p > '9') return -1;
    return pid;
}

// Removes the temporary files beside path that a process killed outright left
// (path.part.PID.N whose process is gone); a name without a process id may belong to a
// conversion still running in another host of the library, and is left alone.
void platform_remove_stale_temporaries(const char *path);

// The registry of the temporary files this process created and has not yet put in place or
// removed, which a signal or console handler removes (platform_remove_registered, which only
// deletes files by names held in fixed slots). Returns the slot, or -1 when none is free.
int platform_register_temporary(const char *name, PathText text);
void platform_unregister_temporary(int slot);
void platform_remove_registered();

// Writes all n bytes to the file's descriptor or handle, past the C stream's buffer (which
// holds nothing). 1 on success.
int platform_write_all(FILE *file, const void *data, size_t n);

// Writes n bytes at offset of a stream of which written bytes were written since it was
// opened, when the file can seek (a regular file, not opened for appending); its buffer is
// flushed first. rewritten tells whether it did. 1 unless a write failed.
int platform_write_at(FILE *file, uint64_t written, uint64_t offset, const void *data, size_t n, int &rewritten);

// The standard output in binary mode, a closed pipe there a failed write (not a signal).
void platform_stdout_for_binary();
// Closes the standard output so that its close is seen to fail or succeed; later output to it
// goes nowhere. 1 on success.
int platform_close_stdout();

// The system's words for the error of the last call that failed.
std::string platform_error_text();

// The process id, for names that must differ between processes.
unsigned long platform_process_id();

// 1 when the stream reads a regular file, whose position can be moved.
int platform_is_seekable(FILE *file);

// 1 with size set when the stream reads a regular file (by its mode), else 0.
int platform_regular_size(FILE *file, uint64_t &size);

// Moves the position of a seekable stream n bytes forward, for any n below 2^63. Returns 1
// on success.
int platform_seek_forward(FILE *file, uint64_t n);

} // namespace svs
