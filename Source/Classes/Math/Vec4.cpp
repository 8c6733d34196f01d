/*
 * Prints a four-component vector as its components in order, separated by commas.
 */
#include "Math/Vec4.h"

#include <cstring>

#include "Core/Print.h"
#include "Core/WString.h"

namespace Veltrane
{
    WString Vec4::ToString() const
    {
        return WString(x) + u", " + WString(y) + u", " + WString(z) + u", " + WString(w);
    }
}
