#pragma once

#include <string>
#include <vector>

#include "Core/String.h"

namespace Veltrane
{
    // Reports a script error: prints the text, opens the failing file at its
    // line with the editor command of the settings ("luaErrorCommand" and
    // its argument line "luaErrorCommandArguments") when the text names a
    // file that exists, then prints "Error: " and the error's last line.
    // While another error is being reported the lines are only written out
    // (Core::PrintErrorReport), so a report never recurses. Never raises and
    // never ends the process: that is the caller's choice.
    void ReportLuaError(const String& text);

    // After a failed protected call: prints "Error: " and the error value on
    // the top of the stack (its lines trimmed and joined by "|") and ends the
    // process with status 1. A value that is not text raises "Assert failed.".
    [[noreturn]] void AbortOnLuaError();

    namespace Core
    {
        // What a script error's text tells: the file and line of its quoted
        // chunk name ([string "/game/main.lua"]:3:) and the message line.
        struct LuaErrorPlace
        {
            String file;    // empty when the text names none
            int line = 0;   // 0 when none follows the name
            String message; // the last line, trimmed, first letter upper-cased
        };
        LuaErrorPlace ParseLuaError(const String& text);

        // The editor's argument list: the template is split into arguments
        // first, then "$BaseDir", "$CurrentFile" and "$CurrentLine" are
        // replaced inside each, so whatever a file name holds stays inside
        // its one argument and is never read as a placeholder.
        std::vector<std::string> EditorArguments(const String& argumentLine, const String& baseDir,
                                                 const String& file, int line);
    }
}
