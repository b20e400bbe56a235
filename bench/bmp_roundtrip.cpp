// Loads a picture and saves it under another name: a whole-process timing of
// BMP input and output, to set beside copying the file.
//   bmp_roundtrip in.bmp out.bmp
#include <cstdio>
#include <exception>

#include "picture.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s in.bmp out.bmp\n", argv[0]);
        return 2;
    }
    try {
        orbenza::Picture picture;
        picture.load_from_file(argv[1]);
        picture.save_to_file(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
