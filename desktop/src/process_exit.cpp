/*
 * Flushes both output streams first, because _exit leaves stdio buffers unwritten.
 */
#include "process_exit.hpp"

#include <unistd.h>

#include <cstdio>

namespace velunda_plenko_lib {

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace velunda_plenko_lib
