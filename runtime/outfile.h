// Output files that replace what was at their path only once they are
// complete: written to a temporary file in the same folder, synced, then
// renamed over the path, so a reader never sees half a file and a failed
// write leaves the old one. A path that is not a regular file (a FIFO, a
// device, a symbolic link such as /dev/stdout) is written in place instead:
// a rename would replace it by a regular file. One output file at a time.
#pragma once

/// Opens path for writing; the descriptor, or -1 with errno set.
int BeginOutputFile(const char* path);
/// Ends the file begun last: when written is true, syncs, closes and puts it
/// in place; otherwise, or when that fails, throws it away. False with errno
/// set when the file did not get in place.
bool EndOutputFile(bool written);
