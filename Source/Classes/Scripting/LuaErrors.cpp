/*
 * Takes a script error's text apart and shows it to the user. ReportLuaError prints the decoded
 * text, has ParseLuaError find the place and the message in it, tries to start the configured
 * editor there, and prints the message last. StartEditor builds the command from the engine's
 * settings, with EditorArguments filling in the template. AbortOnLuaError is the separate way out
 * for a failed protected call: it reads the error from the Lua stack, prints it on one line and
 * exits.
 */
#include "Scripting/LuaErrors.h"

#include <climits>
#include <cstdlib>

#include <lua.hpp>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Core/Table.h"
#include "Core/WString.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Platform/Process.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    namespace LuaErrorsDetail
    {
        // What the binding layer may put in front of an error's text.
        constexpr std::string_view HandlerPrefix = "[sol3] An error occurred and has been passed to an error handler: ";
        constexpr std::string_view RuntimePrefix = "sol: runtime error: ";
        constexpr std::string_view SyntaxPrefix = "sol: syntax error: ";

        // Cuts one copy of the prefix and only at the very start, so the same words later in a
        // message survive.
        void RemovePrefix(std::string& text, std::string_view prefix)
        {
            if (text.starts_with(prefix)) text.erase(0, prefix.size());
        }

        // Leading decimal digits; 0 when there are none, capped where an
        // int ends.
        int LeadingNumber(std::string_view text)
        {
            long long value = 0;
            for (char c : text)
            {
                if (c < '0' || c > '9') break;
                value = value * 10 + (c - '0');
                // Checked after each digit, so value never exceeds ten times INT_MAX plus nine and
                // the long long cannot overflow, however many digits follow.
                if (value > INT_MAX) return INT_MAX;
            }
            return static_cast<int>(value);
        }

        String SettingText(quorvell::table& settings, const char* key)
        {
            auto found = settings.find(key);
            // A missing key and a value of another type both give an empty String, which
            // StartEditor takes as "no editor configured" for the command.
            if (found == settings.get_map()->end() || !found->second.is_string()) return String();
            return String(found->second.text);
        }

        void StartEditor(const Core::LuaErrorPlace& place)
        {
            Core::GameEngine* engine = Core::GameEngine::Get();
            if (!engine) return;
            String command = SettingText(engine->settings, "luaErrorCommand");
            if (command.empty()) return;
            String argumentLine = SettingText(engine->settings, "luaErrorCommandArguments");
            // A bare name is looked up in PATH; the editor is left running.
            std::string program = Platform::FindProgram(command);
            if (program.empty()) return;
            // The program's own path goes first, as argument zero; the filled-in template
            // arguments follow it.
            std::vector<std::string> arguments{program};
            for (std::string& argument :
                 Core::EditorArguments(argumentLine, String(Core::SystemPath(AppDir())), place.file, place.line))
                arguments.push_back(std::move(argument));
            Platform::StartProgram(arguments);
        }
    }

    namespace Core
    {
        LuaErrorPlace ParseLuaError(const String& text)
        {
            using namespace LuaErrorsDetail;
            std::string copy = text;
            // This prefix stands in front of the other two, so it has to go first: the later calls
            // match only at the start of the text.
            RemovePrefix(copy, HandlerPrefix);
            std::vector<String> lines = String(copy).Split("\n");

            LuaErrorPlace place;
            // The place is read from the first line, while the message comes from the last; for a
            // one-line error they are the same line.
            std::string working = lines.empty() ? std::string() : std::string(lines.front());
            RemovePrefix(working, RuntimePrefix);
            RemovePrefix(working, SyntaxPrefix);

            // The chunk name is quoted inside the first brackets:
            // [string "/game/main.lua"]:3: message
            size_t open = working.find('[');
            size_t close = open == std::string::npos ? open : working.find(']', open);
            if (close != std::string::npos)
            {
                size_t first = working.find('"', open);
                // npos is the largest size_t, so "first < close" and "second < close" also reject
                // a quote that was not found. Both quotes must lie inside the brackets, or file
                // stays empty.
                size_t second = first < close ? working.find('"', first + 1) : std::string::npos;
                if (second < close)
                {
                    place.file = String(working.substr(first + 1, second - first - 1));
                    // The line follows the quote and bracket that close the
                    // name, whatever colons the name itself holds.
                    if (second + 1 == close && close + 1 < working.size() && working[close + 1] == ':')
                        place.line = LeadingNumber(std::string_view(working).substr(close + 2));
                }
            }

            if (!lines.empty())
            {
                std::string message = lines.back().Trim();
                // Only ASCII a to z is changed, so the first byte of a multi-byte UTF-8 letter is
                // left intact.
                if (!message.empty() && message[0] >= 'a' && message[0] <= 'z') message[0] = char(message[0] - 'a' + 'A');
                place.message = String(std::move(message));
            }
            return place;
        }

        std::vector<std::string> EditorArguments(const String& argumentLine, const String& baseDir, const String& file,
                                                 int line)
        {
            // No placeholder is the beginning of another, so the order of this list does not
            // affect which one matches.
            const std::pair<std::string_view, std::string> placeholders[] = {
                {"$BaseDir", baseDir}, {"$CurrentFile", file}, {"$CurrentLine", std::to_string(line)}};
            std::vector<std::string> arguments;
            for (const std::string& piece : Platform::SplitCommandLine(argumentLine))
            {
                // One pass over the template's own text: what is put in is
                // never searched again.
                std::string argument;
                for (size_t at = 0; at < piece.size();)
                {
                    bool replaced = false;
                    for (const auto& [name, value] : placeholders)
                        if (piece.compare(at, name.size(), name) == 0)
                        {
                            argument += value;
                            at += name.size();
                            replaced = true;
                            break;
                        }
                    // A "$" that starts no known placeholder is copied like any other character.
                    if (!replaced) argument += piece[at++];
                }
                arguments.push_back(std::move(argument));
            }
            return arguments;
        }
    }

    void ReportLuaError(const String& text)
    {
        using namespace LuaErrorsDetail;
        Core::PrintErrorReport(Core::DecodeMessage(text));
        Core::LuaErrorPlace place = Core::ParseLuaError(text);
        try
        {
            // The empty check comes first, so the file system is not asked about an error that
            // names no file. Decoding and the file test sit inside the try too, so the closing
            // line below is still printed if they throw.
            if (!place.file.empty() && FileType(Core::DecodeMessage(place.file), false) == 1) StartEditor(place);
        }
        catch (...)
        {
            // The editor is a convenience: failing to start it costs the
            // report nothing.
        }
        Core::PrintErrorReport(WString("Error: ") + Core::DecodeMessage(place.message));
    }

    void AbortOnLuaError()
    {
        lua_State* L = GetLuaState();
        // lua_isstring also accepts numbers, so a numeric error value passes and lua_tolstring
        // turns it into text in its stack slot.
        Assert(lua_isstring(L, -1));
        size_t length = 0;
        const char* value = lua_tolstring(L, -1, &length);
        // The explicit length keeps zero bytes inside the message, which a plain C string would
        // cut short.
        std::vector<String> lines = String(std::string(value, length)).Split("\n");
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // The separator goes before every line but the first: "a\n  b" becomes "a|b".
            if (i) joined += '|';
            joined += lines[i].Trim();
        }
        Print(WString("Error: ") + Core::DecodeMessage(joined));
        std::exit(1);
    }
}
