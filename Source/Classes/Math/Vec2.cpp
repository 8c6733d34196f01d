/*
 * Turns a two-component vector into text and raises the index error that the vector classes share
 * in their subscript operators.
 */
#include "Math/Vec2.h"

#include <cstdint>

#include "Core/Print.h"
#include "Core/String.h"
#include "Core/WString.h"

namespace Veltrane
{
    namespace Detail
    {
        void ThrowIndexOutOfRange()
        {
            RuntimeError("Index out of range.");
        }
    }

    WString Vec2::ToString() const
    {
        return WString(x) + u", " + WString(y);
    }
}
