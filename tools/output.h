// Output of our tools that cannot be mistaken for success when it fails: a
// full disk, a closed pipe or a missing folder gives a message and a non-zero
// exit, never a quiet exit 0.
#ifndef BOXDESCENT_TOOLS_OUTPUT_H
#define BOXDESCENT_TOOLS_OUTPUT_H

#include <string>

namespace boxdescent::host {

// Flushes standard output and reports (as "TOOL: cannot write standard
// output: ...") whether everything written to it arrived. Call before exiting.
bool finish_output(const char* tool);

// Copies the file at from to the file at to (created or replaced), or to
// standard output when to is empty, checking every write and the close.
bool copy_file_to(const std::string& from, const std::string& to, std::string& why);

// Runs a tool's body with what every tool shares: a closed pipe or a
// file-size limit makes a write fail (reported, exit 2) instead of killing
// the process, and what the body throws is printed after the tool's name,
// exit 2; memory_hint follows "out of memory".
int run_tool(const char* tool, const char* memory_hint, int (*body)(int argc, char** argv), int argc, char** argv);

}  // namespace boxdescent::host

#endif
