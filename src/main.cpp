/*
 * Passes the arguments to the application and returns its result as exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return vezoror::app::run(argc, argv); }
