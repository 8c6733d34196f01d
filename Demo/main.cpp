#include "Veltrane.h"

using namespace Veltrane;

int main(int argc, const char* argv[])
{
    // The engine comes up on first use and shuts down at exit.
    GetLuaState();
    return 0;
}
