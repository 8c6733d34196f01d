#pragma once

#include "Core/WString.h"
#include "Files/PathText.h"

namespace Veltrane::Core
{
    // A path as the loading and deleting lines of assets show it: in double
    // quotation marks, the working folder taken out wherever it occurs.
    inline WString ShownPath(const WString& path)
    {
        return WString(u"\"") + path.Replace(CurrentDir() + u"/", WString()) + u"\"";
    }
}
