// Data files read through mappings, and what a host must do about files cut shorter.
//
// A dBASE table and a limit index file read their file through a shared read-only mapping for
// as long as the table or view lives (its length fixed when the mapping is made). When another
// process cuts such a file shorter meanwhile, a read of a byte behind the new end is not an
// error the library can see: the system sends SIGBUS to the thread that reads, and its
// default action ends the process (exit status 135 in a shell).
//
// A host that maps data files other programs may truncate must therefore do one of these:
// - make sure no data file is cut while a table has it open (a refresh maps a file anew and
//   reads only what the new mapping holds);
// - install the guard below, which turns such a fault into a message and an orderly exit, as
//   mxview does;
// - handle SIGBUS itself (MappedFileMessage tells whether an address lies in a mapped data
//   file, and what to report).
// Nothing in the library can go on after such a fault: the read that faulted is in the middle
// of a call that cannot be resumed.
#pragma once

#include <cstddef>

#include "morvex/export.h"

namespace morvex {

// Installs a SIGBUS handler for the process. A fault on a byte of a mapped data file writes
// the line "Файл \"<name>\" стал короче, пока его читали" (UTF-8, ending with a line feed) to
// stderr and ends the process with _exit(1): buffered output that was not written yet is lost.
// Any other SIGBUS goes to the action that was installed before, or, when that was the default,
// kills the process as it would have. Safe to call more than once.
MORVEX_API void InstallMappedFileGuard();
// The same, the line written after `prefix` (such as "mxview: "; a text that lives as long as
// the process, which the handler reads as it is).
MORVEX_API void InstallMappedFileGuard(const char* prefix);

// For a host's own SIGBUS handler (async-signal-safe: no allocation, no lock): when `address`
// lies in the mapping of a data file that is open now, true with `message` pointing at the
// guard's line for it (UTF-8, with its line feed; valid while the file stays mapped) and
// `length` its bytes; false otherwise.
MORVEX_API bool MappedFileMessage(const void* address, const char*& message, size_t& length);

}  // namespace morvex
