/*
 * Entry point: returns run()'s exit code, 0, 1 or 2.
 */
#include "command_line.h"

int main(int argc, char** argv) {
    return orbenza::cli::run(argc, argv);
}
