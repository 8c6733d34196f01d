#include "Core/Print.h"

#include <cstdio>
#include <stdexcept>

#include "Core/String.h"

namespace Veltrane
{
    void Print(const WString& text)
    {
        String utf8 = text.ToUtf8();
        std::fwrite(utf8.data(), 1, utf8.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void RuntimeError(const WString& message)
    {
        throw std::runtime_error(message.ToAnsi());
    }

    void Assert(bool condition)
    {
        if (!condition) RuntimeError("Assert failed.");
    }
}
