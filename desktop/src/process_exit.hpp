#pragma once

namespace velunda_plenko_lib {

// Ends the process with `code` at once. Threads of the program (the library writer, the
// reporter, the remote servers) may still be running, so no static object is destroyed and no
// exit handler runs: only the standard streams are flushed first.
[[noreturn]] void exit_process(int code);

}  // namespace velunda_plenko_lib
