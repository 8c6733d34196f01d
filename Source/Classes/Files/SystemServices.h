#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/String.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Stream;

    // The system's file picker; "All Files:*" style filters ("Images:png,jpg;Models:mdl"),
    // the default filter counted from 0. A save dialog appends the chosen
    // filter's first extension to a name that has no dot. Empty when
    // cancelled or when no picker is installed.
    WString RequestFile(const WString& title = WString(u"Open File"), const WString& file = WString(),
                        const WString& filter = WString(u"All Files:*"), int defaultfilter = 0, bool save = false);
    WString RequestDir(const WString& title = WString(u"Open Folder"), const WString& startpath = WString());

    // Shows a folder (or the folder holding a file) in the file manager.
    bool OpenDir(const WString& path);
    // Opens a file with its program, or starts it when it is a program,
    // with the parameters as its arguments and its own folder as working folder.
    bool RunFile(const WString& file, const WString& parameters = WString());
    // Runs a shell command line and returns its exit status. With a stream,
    // the command's standard output is written into it with a terminating
    // zero byte and the stream is set back to where it was, so the caller
    // reads the output from there.
    int Command(const WString& command, std::shared_ptr<Stream> stream = nullptr);

    // Main thread only.
    WString GetClipboardText();
    void SetClipboardText(const WString& text);

    // A new random UUID: 36 lower-case characters in groups of 8-4-4-4-12.
    String Uuid();
    // Bytes of the process's memory resident in RAM; 0 when unknown.
    uint64_t GetMemoryUsage();
    // Hands control to an attached debugger; nothing happens when none is attached.
    void DebugBreak();

    namespace Core
    {
        // The filter text as (name, pattern) pairs: "Images:png,jpg" gives
        // ("Images", "*.png;*.jpg"), "All Files:*" gives ("All Files", "*.*").
        std::vector<std::pair<WString, WString>> ParseFileFilter(const WString& filter);
        // A saved name with no dot anywhere gets the first extension of the
        // chosen filter, unless that is empty or "*".
        WString AppendFilterExtension(const WString& path, const WString& filter, int selected);
        // The picker's command line, program name first.
        std::vector<std::string> RequestFileArguments(const WString& title, const WString& file, const WString& filter,
                                                      int defaultfilter, bool save);
        std::vector<std::string> RequestDirArguments(const WString& title, const WString& startpath);
        // The index of the filter chosen in the last RequestFile.
        int GetSelectedFilter();

        // Runs a picker program (arguments[0] is its name) and collects what
        // it prints; returns its exit code, -1 when it is not installed.
        // Tests install a recorder; null restores the real one.
        using DialogRunner = int (*)(const std::vector<std::string>& arguments, std::string& output);
        void SetDialogRunner(DialogRunner runner);
    }
}
