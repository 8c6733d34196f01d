#pragma once

#include "Core/WString.h"

namespace Veltrane
{
    // Runs a script file in the engine's Lua state: a ".lua" file as source
    // text only, a ".luac" file as a compiled chunk too. A ".lua" file with a
    // newer ".luac" beside it on disk runs the compiled file instead (a
    // compiled file is trusted only from the local disk when it stands in
    // for a source; named by the caller it may come from a mounted package).
    // False, with nothing printed, for any other extension; false with an
    // "Error: Failed to read file" line when the file cannot be read (web
    // paths never are). A script that fails to load or run is reported with
    // the editor command (ReportLuaError) and the process ends with status
    // 1: RunScript then never returns. Main thread only.
    bool RunScript(const WString& path);

    // Runs the script unless this run of the program has run it already
    // (under any spelling of its path, letter case included); true. Raises
    // RuntimeError "Failed to import file ..." when RunScript refuses it.
    bool import(const WString& path);

    namespace Core
    {
        // Forgets which scripts ran; the Lua state's creation does this.
        void ClearImportedScripts();
    }
}
