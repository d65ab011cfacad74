/*
 * Hands the command line to capture_main, whose result becomes the exit code.
 */
#include "capture/capture.h"

int main(int argc, char** argv) { return zvk::capture::capture_main(argc, argv); }
