/*
 * Keeps a static array with one scratch slot per thread index and returns references into it after
 * a range check.
 */
#include "Animation/ThreadSpace.h"

#include "Core/Print.h"

namespace Veltrane::Animation
{
    namespace ThreadSpaceDetail
    {
        ThreadSpace spaces[ThreadCount];
    }

    ThreadSpace& GetThreadSpace(int index)
    {
        if (index < 0 || index >= ThreadCount) RuntimeError("Index out of range.");
        return ThreadSpaceDetail::spaces[index];
    }
}
