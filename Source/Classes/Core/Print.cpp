#include "Core/Print.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Core/GameEngine.h"
#include "Core/PrintHooks.h"
#include "Core/String.h"
#include "Core/Thread.h"

namespace Veltrane
{
    namespace PrintDetail
    {
        constexpr size_t OutputBufferSize = 16384;

        void InstallOutputBuffer()
        {
            static std::once_flag once;
            std::call_once(once, [] {
                static char buffer[OutputBufferSize];
                std::fflush(stdout);
                std::setvbuf(stdout, buffer, _IOFBF, sizeof(buffer));
            });
        }

        // "error:" in any case at the very start.
        bool IsErrorLine(const WString& text)
        {
            static constexpr char16_t prefix[] = u"error:";
            if (text.size() < 6) return false;
            for (size_t i = 0; i < 6; ++i)
            {
                char16_t c = text[i];
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
                if (c != prefix[i]) return false;
            }
            return true;
        }

        void Write(std::FILE* stream, const std::string& text)
        {
            std::fwrite(text.data(), 1, text.size(), stream);
            std::fflush(stream);
        }

        int SystemMessageBox(const WString& text, const WString& title, Platform::MessageBoxButtons buttons,
                             bool warning)
        {
            return Platform::ShowMessageBox(Core::Utf16ToUtf8(text), Core::Utf16ToUtf8(title), buttons, warning);
        }

        std::atomic<Core::MessageBoxFunction> messageBoxFunction{&SystemMessageBox};

        // Error reports running on this thread.
        thread_local int reportDepth = 0;

        // True while this thread hands a print to the print listeners. What
        // they print then (an echo, an error report) is written out but
        // sends no event of its own: a listener that prints would otherwise
        // call itself without end.
        thread_local bool sendingPrint = false;
        thread_local std::vector<bool> sendingSaved;

        // An error that is not reported again: its text goes straight out.
        void WriteUnreported(const WString& text)
        {
            std::string line = Core::Utf16ToUtf8(text) + "\n";
            Write(stdout, line);
            Write(stderr, line);
        }

        // One step of a report: an error it raises has been written out by
        // then, or is written here, and the report goes on. False when the
        // step did not finish.
        template <class F>
        bool ReportStep(F&& step)
        {
            try
            {
                step();
                return true;
            }
            catch (const Core::RuntimeErrorException&)
            {
            }
            catch (const std::exception& e)
            {
                WriteUnreported(e.what() && *e.what() ? Core::DecodeMessage(e.what()) : WString("Unknown exception"));
            }
            catch (...)
            {
                WriteUnreported(WString("Unknown exception"));
            }
            return false;
        }

        // Makes a report of the steps, unless one is running on this thread
        // already: then the text is only written out.
        template <class F>
        void Report(const WString& text, F&& steps)
        {
            if (Core::ErrorReportScope::Active())
            {
                WriteUnreported(text);
                return;
            }
            Core::ErrorReportScope scope(true);
            steps();
        }

        int ShowBox(const WString& text, const WString& title, Platform::MessageBoxButtons buttons, bool warning)
        {
            return messageBoxFunction.load()(text, title, buttons, warning);
        }

        // The hooks of Core/PrintHooks.h, one atomic each: the start-up puts
        // them in one by one while other threads may print.
        std::atomic<bool (*)(const WString&)> emitPrint{nullptr};
        std::atomic<bool (*)(const WString&)> emitError{nullptr};
        std::atomic<void (*)(const WString&, bool)> postPrint{nullptr};
        std::atomic<void (*)(const WString&)> postError{nullptr};
        std::atomic<void (*)(const std::string&)> debuggerPrint{nullptr};

        // The hook, after making the engine when it is not in yet. Null while
        // the engine is being made on this thread.
        template <class F>
        F Hook(std::atomic<F>& hook)
        {
            F function = hook.load(std::memory_order_acquire);
            if (function) return function;
            Core::GameEngine::Get();
            return hook.load(std::memory_order_acquire);
        }
    }

    void Print(const WString& text, bool newline)
    {
        using namespace PrintDetail;
        if (!Core::IsMainThread())
        {
            if (auto post = Hook(postPrint))
            {
                post(text, newline);
                return;
            }
        }
        InstallOutputBuffer();
        if (!sendingPrint)
        {
            if (auto emit = Hook(emitPrint))
            {
                struct Sending
                {
                    Sending() { sendingPrint = true; }
                    ~Sending() { sendingPrint = false; }
                } sending;
                if (!emit(text)) return;
            }
        }

        std::string utf8 = Core::Utf16ToUtf8(text);
        std::string output = newline ? utf8 + "\n" : utf8;
        Write(stdout, output);
        // There is no separate debugger output stream on this platform: a
        // debugger sees standard output.
        if (IsErrorLine(text)) Write(stderr, output);
        if (auto send = debuggerPrint.load(std::memory_order_acquire)) send(utf8);
    }

    void Print(const String& text)
    {
        Print(Core::DecodeMessage(text), true);
    }

    void Print(const std::string& text)
    {
        Print(Core::DecodeMessage(text), true);
    }

    void Print(const char* text, bool newline)
    {
        Print(Core::DecodeMessage(text ? text : ""), newline);
    }

    void Print(const char16_t* text, bool newline)
    {
        Print(WString(text), newline);
    }

    void Print(const wchar_t* text, bool newline)
    {
        Print(WString(text), newline);
    }

    void Print(int number, bool newline)
    {
        Print(WString(String(number)), newline);
    }

    void Print(float number, bool newline)
    {
        Print(WString(String(number)), newline);
    }

    void Print(double number, bool newline)
    {
        Print(WString(String(number)), newline);
    }

    void Print(bool value, bool newline)
    {
        Print(WString(value ? "true" : "false"), newline);
    }

    void RuntimeError(const WString& message)
    {
        auto post = Core::IsMainThread() ? nullptr : PrintDetail::Hook(PrintDetail::postError);
        if (post)
            post(message);
        else
            Core::ReportRuntimeError(message);
        throw Core::RuntimeErrorException(message.ToAnsi());
    }

    void Assert(bool condition, const WString& message)
    {
        if (!condition) RuntimeError(message);
    }

    void Assert(const std::shared_ptr<Object>& object, const WString& message)
    {
        if (!object) RuntimeError(message);
    }

    void Notify(const WString& text, const WString& title, bool warning)
    {
        PrintDetail::ShowBox(text, title, Platform::MessageBoxButtons::Ok, warning);
    }

    bool Confirm(const WString& text, const WString& title, bool warning)
    {
        return PrintDetail::ShowBox(text, title, Platform::MessageBoxButtons::OkCancel, warning) == 1;
    }

    int Proceed(const WString& text, const WString& title, bool warning)
    {
        int answer = PrintDetail::ShowBox(text, title, Platform::MessageBoxButtons::YesNoCancel, warning);
        return answer > 0 ? 1 : answer < 0 ? -1 : 0;
    }

    WString Input(const WString& prompt)
    {
        if (!prompt.empty()) Print(prompt, true);
        std::string line;
        if (!std::getline(std::cin, line)) return WString();
        return Core::DecodeMessage(line);
    }

    namespace Core
    {
        void SetPrintHooks(const PrintHooks& hooks)
        {
            using namespace PrintDetail;
            emitPrint.store(hooks.emitPrint, std::memory_order_release);
            emitError.store(hooks.emitError, std::memory_order_release);
            postPrint.store(hooks.postPrint, std::memory_order_release);
            postError.store(hooks.postError, std::memory_order_release);
        }

        void SetDebuggerPrintHook(void (*send)(const std::string& line))
        {
            PrintDetail::debuggerPrint.store(send, std::memory_order_release);
        }

        MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function)
        {
            return PrintDetail::messageBoxFunction.exchange(function ? function : &PrintDetail::SystemMessageBox);
        }

        void ReportRuntimeError(const WString& message)
        {
            using namespace PrintDetail;
            Report(message, [&] {
                bool stopped = false;
                ReportStep([&] {
                    if (auto emit = Hook(emitError)) stopped = !emit(message);
                });
                if (stopped) std::exit(1);
                // A print listener that throws must not cost the message itself.
                if (!ReportStep([&] { Print(message, true); })) WriteUnreported(message);
                Notify(message, WString("Runtime Error"), true);
            });
        }

        void PrintErrorReport(const WString& text)
        {
            using namespace PrintDetail;
            Report(text, [&] {
                if (!ReportStep([&] { Print(text, true); })) WriteUnreported(text);
            });
        }

        // An independent scope (another thread's item delivered here) is no
        // print a listener makes either: its prints send their events. Scopes
        // nest, so the independent ones keep what they replaced on a stack;
        // only they leave the depth at 0 inside.
        ErrorReportScope::ErrorReportScope(bool reporting) : saved(PrintDetail::reportDepth)
        {
            PrintDetail::reportDepth = reporting ? saved + 1 : 0;
            if (!reporting)
            {
                PrintDetail::sendingSaved.push_back(PrintDetail::sendingPrint);
                PrintDetail::sendingPrint = false;
            }
        }

        ErrorReportScope::~ErrorReportScope()
        {
            if (PrintDetail::reportDepth == 0)
            {
                PrintDetail::sendingPrint = PrintDetail::sendingSaved.back();
                PrintDetail::sendingSaved.pop_back();
            }
            PrintDetail::reportDepth = saved;
        }

        bool ErrorReportScope::Active()
        {
            return PrintDetail::reportDepth > 0;
        }

        WString DecodeMessage(std::string_view text)
        {
            try
            {
                return WString(Utf8ToUtf16(text));
            }
            catch (const std::range_error&)
            {
                std::u16string units;
                units.reserve(text.size());
                for (char c : text) units.push_back(static_cast<unsigned char>(c));
                return WString(std::move(units));
            }
        }
    }
}
