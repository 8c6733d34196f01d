/*
 * Connects the engine to the desktop and the operating system, through Platform calls and through
 * other programs it starts. For a dialog, a Core function builds the picker's command line,
 * DialogResult runs it, and the path it prints is converted back to engine text. Opening files,
 * folders and URLs ends either in a program started directly or in the desktop's own opener. The
 * state kept between calls is two atomics: the filter index of the last file request and the
 * replaceable dialog runner.
 */
#include "Files/SystemServices.h"

#include <algorithm>
#include <atomic>

#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Platform/Clipboard.h"
#include "Platform/Process.h"
#include "Platform/System.h"

namespace Veltrane
{
    namespace SystemServicesDetail
    {
        // Counts in the order of the filter text, not in the order shown by the picker.
        // RequestFile resets it before the dialog opens, so it reads 0 after a cancelled request.
        std::atomic<int> selectedFilter{0};

        // Replaces the program name with the path found for it, in a copy because the caller's
        // list is const. The -1 for a missing program is not zero, so DialogResult treats it like
        // a cancelled dialog.
        int RunDialogProgram(const std::vector<std::string>& arguments, std::string& output)
        {
            if (arguments.empty()) return -1;
            std::string program = Platform::FindProgram(arguments[0]);
            if (program.empty()) return -1;
            std::vector<std::string> command = arguments;
            command[0] = program;
            return Platform::RunProgram(command, &output);
        }

        std::atomic<Core::DialogRunner> dialogRunner{nullptr};

        // The picker's answer: one path on its first line.
        WString DialogResult(const std::vector<std::string>& arguments)
        {
            std::string output;
            // Loaded once, so the null test and the call see the same pointer even if
            // SetDialogRunner runs in between.
            Core::DialogRunner runner = dialogRunner.load();
            int status = runner ? runner(arguments, output) : RunDialogProgram(arguments, output);
            if (status != 0) return WString();
            // Drops the line end and whatever follows it: "/tmp/a.txt" with a newline after it
            // becomes "/tmp/a.txt". Output without a newline is used whole.
            size_t end = output.find('\n');
            if (end != std::string::npos) output.resize(end);
            WString path;
            if (output.empty() || !Core::FromSystemPath(output, path)) return WString();
            return FixPath(path);
        }

        // The picker's own form of a pattern list: "*.png;*.jpg" becomes
        // "*.png *.jpg"; "*.*", which means every file, becomes "*".
        std::string PickerPatterns(const WString& pattern)
        {
            std::string result;
            size_t start = 0;
            // The last piece sets start to size + 1, which ends the loop. A trailing ';' gives one
            // more pass with start equal to the size; its piece is empty and is skipped, so no
            // stray space is added.
            while (start <= pattern.size())
            {
                size_t end = pattern.find(u';', start);
                if (end == WString::npos) end = pattern.size();
                WString piece = pattern.substr(start, end - start);
                start = end + 1;
                if (piece.empty()) continue;
                if (!result.empty()) result += ' ';
                result += piece == u"*.*" ? std::string("*") : piece.ToUtf8();
            }
            return result;
        }

        bool StartWith(const std::vector<std::string>& arguments, const std::string& folder)
        {
            return Platform::StartProgram(arguments, folder);
        }

        // Leaves the choice of program to xdg-open, which takes files, folders and URLs alike.
        // False when xdg-open is not found.
        bool OpenWithDesktop(const WString& target)
        {
            std::string opener = Platform::FindProgram("xdg-open");
            if (opener.empty()) return false;
            return Platform::StartProgram({opener, Core::SystemPath(target)});
        }
    }

    // With the filter "Images:png,jpg;Models:mdl", default 1 and save set, a picked "/tmp/ship"
    // comes back as "/tmp/ship.mdl". An empty result returns before the extension step, so a
    // cancelled save never turns into a bare extension.
    WString RequestFile(const WString& title, const WString& file, const WString& filter, int defaultfilter, bool save)
    {
        SystemServicesDetail::selectedFilter = 0;
        WString path = SystemServicesDetail::DialogResult(Core::RequestFileArguments(title, file, filter, defaultfilter, save));
        if (path.empty()) return path;
        // The picker does not say which filter was chosen: the default one
        // is listed first and taken as the choice.
        auto filters = Core::ParseFileFilter(filter);
        // An index out of range falls back to 0, matching RequestFileArguments, which then leaves
        // the first filter in front.
        int selected = defaultfilter >= 0 && defaultfilter < static_cast<int>(filters.size()) ? defaultfilter : 0;
        SystemServicesDetail::selectedFilter = selected;
        if (save) path = Core::AppendFilterExtension(path, filter, selected);
        return path;
    }

    // Leaves the selected filter alone, so GetSelectedFilter still answers for the last file
    // request.
    WString RequestDir(const WString& title, const WString& startpath)
    {
        return SystemServicesDetail::DialogResult(Core::RequestDirArguments(title, startpath));
    }

    bool OpenDir(const WString& path)
    {
        WString full = RealPath(path);
        if (full.empty()) return false;
        int type = FileType(full, true);
        if (type == 2) return SystemServicesDetail::OpenWithDesktop(full);
        // For a file, the folder around it is opened, not the file itself.
        if (type == 1) return SystemServicesDetail::OpenWithDesktop(ExtractDir(full));
        return false;
    }

    // Tries a URL first, then an existing file or folder, then a bare program name. The parameters
    // reach only a program started from here; whatever is handed to the desktop opener goes
    // without them.
    bool RunFile(const WString& file, const WString& parameters)
    {
        if (IsUrl(file)) return SystemServicesDetail::OpenWithDesktop(file);
        std::vector<std::string> arguments;
        WString full = RealPath(file);
        std::string folder;
        std::string program;
        int type = full.empty() ? 0 : FileType(full, false);
        if (type == 1)
        {
            // The program starts in its own folder, as a double-clicked file would.
            folder = Core::SystemPath(ExtractDir(full));
            program = Platform::FindProgram(Core::SystemPath(full));
            // A file that FindProgram does not accept as a program is treated as a document.
            if (program.empty()) return SystemServicesDetail::OpenWithDesktop(full);
        }
        else if (type == 2)
            return SystemServicesDetail::OpenWithDesktop(full);
        else if (file.find(u'/') == WString::npos && file.find(u'\\') == WString::npos)
            program = Platform::FindProgram(file.ToUtf8()); // a program name such as an editor's
        // Also reached by a path with a slash that leads to no file or folder: no branch above set
        // a program for it.
        if (program.empty()) return false;
        arguments.push_back(program);
        for (std::string& argument : Platform::SplitCommandLine(parameters.ToUtf8()))
            arguments.push_back(std::move(argument));
        return SystemServicesDetail::StartWith(arguments, folder);
    }

    int Command(const WString& command, std::shared_ptr<Stream> stream)
    {
        // The line goes to the shell as one argument; the output comes back
        // through a pipe, so no file is shared with anything else.
        std::vector<std::string> arguments{"/bin/sh", "-c", command.ToUtf8()};
        // Without a stream the output is not collected, and only the status comes back.
        if (!stream) return Platform::RunProgram(arguments);
        uint64_t position = stream->GetPosition();
        std::string output;
        int status = Platform::RunProgram(arguments, &output);
        // With no output the stream is left untouched. Otherwise the text is written whatever the
        // status was, so the messages of a failed command can be read too.
        if (!output.empty())
        {
            stream->WriteString(String(std::move(output)), true);
            stream->Seek(position);
        }
        return status;
    }

    WString GetClipboardText()
    {
        WString text;
        // Text that cannot be converted gives an empty result, the same as an empty clipboard.
        if (!Core::FromSystemPath(Platform::GetClipboardText(), text)) return WString();
        return text;
    }

    void SetClipboardText(const WString& text)
    {
        Platform::SetClipboardText(text.ToUtf8());
    }

    String Uuid()
    {
        return Platform::NewUuid();
    }

    uint64_t GetMemoryUsage()
    {
        return Platform::ResidentMemory();
    }

    void DebugBreak()
    {
        Platform::DebugBreak();
    }

    namespace Core
    {
        // Empty entries are skipped and take no index: "A:x;;B:y" gives two pairs, with B at index
        // 1. AppendFilterExtension has to skip them the same way, or a selected index would point
        // at different filters in the two.
        std::vector<std::pair<WString, WString>> ParseFileFilter(const WString& filter)
        {
            std::vector<std::pair<WString, WString>> pairs;
            size_t start = 0;
            while (start < filter.size())
            {
                size_t end = filter.find(u';', start);
                if (end == WString::npos) end = filter.size();
                WString entry = filter.substr(start, end - start);
                start = end + 1;
                if (entry.empty()) continue;
                size_t colon = entry.find(u':');
                if (colon == WString::npos)
                {
                    // Without a colon the extension counts as empty, giving the same pattern as
                    // "Text:" would.
                    pairs.emplace_back(entry, WString(u"*."));
                    continue;
                }
                WString pattern;
                WString list = entry.substr(colon + 1);
                size_t from = 0;
                for (;;)
                {
                    size_t comma = list.find(u',', from);
                    WString extension = list.substr(from, comma == WString::npos ? WString::npos : comma - from);
                    // The pattern is empty only before the first extension, so the separator goes
                    // between extensions and never in front.
                    if (!pattern.empty()) pattern += u";";
                    pattern += u"*." + extension;
                    if (comma == WString::npos) break;
                    from = comma + 1;
                }
                pairs.emplace_back(entry.substr(0, colon), pattern);
            }
            return pairs;
        }

        WString AppendFilterExtension(const WString& path, const WString& filter, int selected)
        {
            if (path.find(u'.') != WString::npos || selected < 0) return path;
            std::vector<WString> entries;
            size_t start = 0;
            while (start < filter.size())
            {
                size_t end = filter.find(u';', start);
                if (end == WString::npos) end = filter.size();
                if (end > start) entries.emplace_back(filter.substr(start, end - start));
                start = end + 1;
            }
            // Covers an empty filter text too: there are no entries, so index 0 is already too
            // large.
            if (selected >= static_cast<int>(entries.size())) return path;
            const WString& entry = entries[static_cast<size_t>(selected)];
            size_t colon = entry.find(u':');
            if (colon == WString::npos || colon + 1 >= entry.size()) return path;
            // In "Images:png,jpg" the colon is at 6 and the comma at 10, so 10 - 7 = 3 characters
            // give "png". Without a comma, find returns npos; the count stays huge and substr
            // stops at the end of the entry.
            WString extension = entry.substr(colon + 1, entry.find(u',', colon + 1) - (colon + 1));
            if (extension.empty() || extension == u"*") return path;
            return path + u"." + extension;
        }

        std::vector<std::string> RequestFileArguments(const WString& title, const WString& file, const WString& filter,
                                                      int defaultfilter, bool save)
        {
            // Each option is an element of its own, so a title with spaces needs no quotes.
            std::vector<std::string> arguments{"zenity", "--file-selection", "--title=" + title.ToUtf8()};
            if (save)
            {
                arguments.push_back("--save");
                arguments.push_back("--confirm-overwrite");
            }
            if (!file.empty())
            {
                WString folder = ExtractDir(file);
                WString name = StripDir(file);
                // Only the folder goes through RealPath; the name is joined on as given, since a
                // file about to be saved may not exist yet. A name without a folder is passed as
                // it is.
                WString start = folder.empty() ? name : JoinPath(RealPath(folder), name);
                arguments.push_back("--filename=" + SystemPath(start));
            }
            // The picker shows its first filter first: the default leads.
            auto filters = ParseFileFilter(filter);
            // Moves the default to the front and shifts those before it back by one: A, B, C with
            // default 2 becomes C, A, B. Only this local list changes, so the index RequestFile
            // stores still fits the filter text.
            if (defaultfilter > 0 && defaultfilter < static_cast<int>(filters.size()))
                std::rotate(filters.begin(), filters.begin() + defaultfilter, filters.begin() + defaultfilter + 1);
            // One option per filter, in the form "Images | *.png *.jpg".
            for (const auto& [name, pattern] : filters)
                arguments.push_back("--file-filter=" + name.ToUtf8() + " | " + SystemServicesDetail::PickerPatterns(pattern));
            return arguments;
        }

        std::vector<std::string> RequestDirArguments(const WString& title, const WString& startpath)
        {
            std::vector<std::string> arguments{"zenity", "--file-selection", "--directory", "--title=" + title.ToUtf8()};
            if (!startpath.empty())
            {
                WString folder = ExtractDir(startpath);
                WString name = StripDir(startpath);
                arguments.push_back("--filename=" + SystemPath(folder.empty() ? name : JoinPath(folder, name)));
            }
            return arguments;
        }

        int GetSelectedFilter()
        {
            return SystemServicesDetail::selectedFilter;
        }

        // Takes effect from the next dialog. A replacement must return 0 and put the path in
        // output, or the request counts as cancelled.
        void SetDialogRunner(DialogRunner runner)
        {
            SystemServicesDetail::dialogRunner = runner;
        }
    }
}
