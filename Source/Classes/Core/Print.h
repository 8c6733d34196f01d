#pragma once

#include "Core/WString.h"

namespace Veltrane
{
    // Writes the text and a line feed to standard output.
    void Print(const WString& text);

    // Reports a misuse of the engine and throws std::runtime_error with the text.
    [[noreturn]] void RuntimeError(const WString& message);

    // Raises RuntimeError "Assert failed." when the condition is false.
    void Assert(bool condition);
}
