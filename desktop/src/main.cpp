/*
 * Hands the command line to `run`, which ends the process itself.
 */
#include "run.hpp"

int main(int argc, char** argv) {
  velunda_plenko_lib::run(argc, argv);
}
