#pragma once

#include <string>

#include "Core/WString.h"

namespace Veltrane::Core
{
    // Where Print and RuntimeError (Core/Print.h) reach the event queue
    // (Window/Events.h) and a script debugger (Scripting/), which sit above
    // Core. The engine's start-up puts them in (Engine/EngineStartup.cpp);
    // a print or an error that finds its hook empty makes the engine first,
    // as emitting an event does. A hook still empty after that (the engine
    // is being made on this thread) does nothing: no listener can have been
    // registered yet, and the text goes out on the spot.
    struct PrintHooks
    {
        // Emits EVENT_PRINT or EVENT_ERROR with the text on the main thread;
        // false when a listener stopped it.
        bool (*emitPrint)(const WString& text) = nullptr;
        bool (*emitError)(const WString& message) = nullptr;
        // Hands a print or an error raised on another thread to the main
        // thread, which puts it out when it next delivers pending events.
        void (*postPrint)(const WString& text, bool newline) = nullptr;
        void (*postError)(const WString& message) = nullptr;
    };
    void SetPrintHooks(const PrintHooks& hooks);

    // Hands the text printed on the main thread (UTF-8, without the line
    // feed) to a script debugger, when one listens.
    void SetDebuggerPrintHook(void (*send)(const std::string& line));
}
