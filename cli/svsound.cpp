#include <cstdio>

#include "svsound.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: svsound IN.wav OUT.mp3 [WORD...]\n");
        return 2;
    }
    return WAVtoMP3(nullptr, argv[1], argv[2], argc - 2, argv + 2) == 0 ? 0 : 1;
}
