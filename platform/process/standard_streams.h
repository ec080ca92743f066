#pragma once

// The standard streams of a process that may have been started with some of them closed
// (`prog >&-`).
namespace platform::process {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (0 for reading, 1 and 2 for
// writing), so that no file the program opens later takes its number: the command's output to a
// closed standard output is then lost, and never lands in a trace or configuration file. Call it
// first thing, before anything opens a file. Where /dev/null cannot be opened (a root without
// /dev), the descriptors stay as they are.
void OpenClosedStandardStreams();

}  // namespace platform::process
