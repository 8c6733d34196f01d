#include "AnimationDemo.h"

// The engine comes up on first use and shuts down at exit. The demo ends
// with 0 however its loop ends, and with 1 when it cannot start.
int main(int argc, const char* argv[])
{
    VeltraneDemo::AnimationDemo demo;
    if (!demo.Start()) return 1;
    demo.Run();
    return 0;
}
