/*
 * Passes the arguments to process_main and returns its result as exit status.
 */
#include "core/entry.hpp"

int main(int argc, char** argv) { return norv::core::process_main(argc, argv); }
