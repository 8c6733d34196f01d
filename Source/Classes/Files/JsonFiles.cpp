#include "Files/JsonFiles.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Core/Table.h"
#include "Files/FileSystem.h"
#include "Files/Stream.h"

namespace Veltrane
{
    namespace JsonFilesDetail
    {
        // The C library's white space: blank, tab, line feed, vertical tab, form feed, carriage return.
        bool IsJsonBlank(uint8_t c)
        {
            return c == ' ' || (c >= '\t' && c <= '\r');
        }

        // Arrays and objects nested deeper than a table may be: whatever
        // walks such a value recursively would exhaust the stack. Brackets
        // inside strings do not count.
        bool NestedTooDeep(std::string_view text)
        {
            size_t depth = 0;
            bool inString = false;
            for (size_t i = 0; i < text.size(); ++i)
            {
                char c = text[i];
                if (inString)
                {
                    if (c == '\\') ++i;
                    else if (c == '"') inString = false;
                }
                else if (c == '"') inString = true;
                else if (c == '[' || c == '{')
                {
                    if (++depth > quorvell::max_depth) return true;
                }
                else if ((c == ']' || c == '}') && depth > 0) --depth;
            }
            return false;
        }

        // Prints the error line for text that is nested too deep; `path`
        // names where it came from, when known.
        bool RefusedAsTooDeep(std::string_view text, const WString& path)
        {
            if (!NestedTooDeep(text)) return false;
            WString where = path.empty() ? WString(u"JSON text") : WString(u"JSON file \"") + path + u"\"";
            Print(WString(u"Error: ") + where + u" is nested deeper than 512 levels.");
            return true;
        }
    }

    String LoadString(const WString& path)
    {
        auto stream = ReadFile(path, 0);
        if (!stream) return String();
        uint64_t size = stream->GetSize();
        String text(std::string(static_cast<size_t>(size), '?'));
        if (size > 0) stream->Read(text.data(), size);
        return text;
    }

    nlohmann::json LoadJson(const WString& path)
    {
        auto stream = ReadFile(path, 0);
        if (!stream) return nullptr;
        return LoadJson(stream);
    }

    nlohmann::json LoadJson(std::shared_ptr<Stream> stream)
    {
        if (!stream) return nullptr;
        // Only an object or an array is a JSON file here: the first byte that
        // is not blank decides before anything is parsed.
        uint64_t start = stream->GetPosition();
        while (!stream->Eof())
        {
            uint8_t c = stream->ReadByte();
            if (JsonFilesDetail::IsJsonBlank(c)) continue;
            if (c != '{' && c != '[') return nullptr;
            stream->Seek(start);
            // The rest in one read rather than a byte at a time; the text
            // ends at a zero byte, which is read too, as ReadString(0) does.
            const uint64_t end = stream->GetSize();
            std::string text(static_cast<size_t>(end > start ? end - start : 0), '\0');
            text.resize(static_cast<size_t>(text.empty() ? 0 : stream->Read(text.data(), text.size())));
            const size_t zero = text.find('\0');
            if (zero != std::string::npos)
            {
                text.resize(zero);
                stream->Seek(start + zero + 1);
            }
            if (JsonFilesDetail::RefusedAsTooDeep(text, stream->path)) return nullptr;
            try
            {
                return nlohmann::json::parse(text.begin(), text.end());
            }
            catch (const nlohmann::json::exception&)
            {
                return nullptr;
            }
        }
        return nullptr;
    }

    nlohmann::json ParseJson(const String& text)
    {
        String trimmed = text.Trim();
        if (trimmed.empty() || trimmed.front() != '{' || trimmed.back() != '}') return nullptr;
        // Up to the first zero byte, as C text.
        size_t end = trimmed.find('\0');
        if (end == String::npos) end = trimmed.size();
        if (JsonFilesDetail::RefusedAsTooDeep(std::string_view(trimmed).substr(0, end), WString())) return nullptr;
        try
        {
            return nlohmann::json::parse(trimmed.begin(), trimmed.begin() + static_cast<std::ptrdiff_t>(end));
        }
        catch (const nlohmann::json::exception&)
        {
            return nullptr;
        }
    }

    bool SaveJson(const nlohmann::json& value, const WString& path)
    {
        auto stream = WriteFile(path);
        if (!stream) return false;
        bool saved = SaveJson(value, stream);
        // Closed here rather than when released, so a failed write is not
        // reported as a saved file.
        stream->Close();
        return saved;
    }

    bool SaveJson(const nlohmann::json& value, std::shared_ptr<Stream> stream)
    {
        if (!stream) return false;
        std::string text = value.dump(1, '\t', false, nlohmann::json::error_handler_t::strict);
        stream->WriteString(String(std::move(text)), false);
        return true;
    }

    quorvell::table LoadTable(const WString& path)
    {
        nlohmann::json j = LoadJson(path);
        if (j.is_object() || j.is_array()) return quorvell::table(j);
        return quorvell::table(nullptr);
    }

    String CharToString(int code)
    {
        return String(std::string(1, static_cast<char>(code & 0xFF)));
    }

    WString CharToWString(int code)
    {
        return WString(std::u16string(1, static_cast<char16_t>(code & 0xFFFF)));
    }
}
