// quorvel-cli: headless mosaic builds, exports and project information.

#include "cli/Program.h"

int main(int argc, char** argv) { return quorvel::cli::runProgram(argc, argv); }
