// Writes the command table's manifest, against which the page's operations are checked.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "command_table.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << velunda_plenko_lib::command_manifest().dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
