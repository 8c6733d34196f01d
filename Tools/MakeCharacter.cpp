// Writes the demo's character model to the path given.

#include <cstdio>

#include "Character.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s output.mdl\n", argv[0]);
        return 2;
    }
    if (!VeltraneTools::WriteFile(argv[1], VeltraneTools::BuildCharacter().Bytes()))
    {
        std::fprintf(stderr, "Error: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
