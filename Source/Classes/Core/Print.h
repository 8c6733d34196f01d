#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Core/WString.h"
#include "Platform/MessageBox.h"

namespace Veltrane
{
    class String;

    // The engine's reporting channel. The text goes out as an EVENT_PRINT
    // event first; unless a listener stops it, it is written to standard
    // output (flushed), to standard error as well when it starts with
    // "error:" in any case, and to a script debugger that announced itself
    // with a global table "debuggee". Nothing in the text is interpreted.
    // Printed on another thread, the text is handed to the main thread and
    // goes out there, whole and in order.
    void Print(const WString& text, bool newline = true);
    void Print(const String& text);
    void Print(const std::string& text);
    void Print(const char* text, bool newline = true);
    void Print(const char16_t* text, bool newline = true);
    void Print(const wchar_t* text, bool newline = true);
    void Print(int number, bool newline = true);
    void Print(float number, bool newline = true);
    void Print(double number, bool newline = true);
    void Print(bool value, bool newline = true);

    // Reports misuse of the engine: emits EVENT_ERROR with the message. When
    // a listener stops it, the process ends at once with exit code 1;
    // otherwise the message is printed, shown in a "Runtime Error" box, and
    // thrown as std::runtime_error (characters above code 255 as "?").
    // Raised on another thread, it throws there at once and the main thread
    // emits, prints and shows it.
    [[noreturn]] void RuntimeError(const WString& message);

    // RuntimeError(message) when the condition is false or the object null;
    // without a message, "Assert failed.", made only when it fails (checks
    // sit on hot paths).
    inline void Assert(bool condition)
    {
        if (!condition) [[unlikely]] RuntimeError(WString("Assert failed."));
    }
    void Assert(bool condition, const WString& message);
    void Assert(const std::shared_ptr<Object>& object, const WString& message = WString("Assert failed."));

    // Modal message boxes.
    void Notify(const WString& text, const WString& title = WString(), bool warning = false);
    // True for OK.
    bool Confirm(const WString& text, const WString& title = WString(), bool warning = false);
    // 1 for Yes, -1 for No, 0 for Cancel or a box closed without an answer.
    int Proceed(const WString& text, const WString& title = WString(), bool warning = false);

    // Prints the prompt when it is not empty, then reads one line from
    // standard input (without its line feed; empty at the end of input).
    WString Input(const WString& prompt = WString());

    namespace Core
    {
        // The exception RuntimeError throws.
        struct RuntimeErrorException : std::runtime_error
        {
            using std::runtime_error::runtime_error;
        };

        // What shows the message boxes: text, title, buttons and warning icon
        // in; 1 (OK, Yes), -1 (No) or 0 (Cancel, closed) out. Tests put a
        // recorder here. Returns the function it replaces; null restores the
        // system's boxes.
        using MessageBoxFunction = int (*)(const WString& text, const WString& title,
                                           Platform::MessageBoxButtons buttons, bool warning);
        MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

        // EVENT_ERROR, then the exit or the printed message and the box; no throw.
        // An error raised while one is being reported on the same thread (a
        // listener of EVENT_ERROR or EVENT_PRINT failed) is only written to
        // standard output and standard error, with no event and no box, so a
        // failing listener cannot make the report recurse; the report it
        // interrupted goes on.
        void ReportRuntimeError(const WString& message);

        // Prints the text of a reported script error, the same way.
        void PrintErrorReport(const WString& text);

        // Marks what runs while it lives as part of an error report on this
        // thread (reporting true) or as independent of the report running
        // (false: the items other threads handed over are reported in full).
        class ErrorReportScope
        {
        public:
            explicit ErrorReportScope(bool reporting);
            ~ErrorReportScope();
            ErrorReportScope(const ErrorReportScope&) = delete;
            ErrorReportScope& operator=(const ErrorReportScope&) = delete;
            static bool Active();

        private:
            int saved;
        };

        // Narrow text from a C library or an exception: UTF-8 when it is
        // valid, else one unit per byte, so no message is lost to its encoding.
        WString DecodeMessage(std::string_view text);
    }
}
