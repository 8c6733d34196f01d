/*
 * Joins the four components into comma-separated text, x first.
 */
#include "Math/dVec4.h"

#include "Core/WString.h"

namespace Veltrane
{
    WString dVec4::ToString() const
    {
        return WString(x) + u", " + WString(y) + u", " + WString(z) + u", " + WString(w);
    }
}
