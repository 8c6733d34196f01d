#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "Core/String.h"
#include "Core/WString.h"

namespace quorvell
{
    class table;
}

namespace Veltrane
{
    class Stream;

    // Whole text and JSON files through the file layer, so they load alike
    // from disk, packages and the web.

    // The file's bytes (UTF-8 by convention); empty when it cannot be read.
    String LoadString(const WString& path);
    // A JSON object or array; null for anything else: a missing file, a
    // syntax error, a byte-order mark, a comment or a bare value.
    nlohmann::json LoadJson(const WString& path);
    nlohmann::json LoadJson(std::shared_ptr<Stream> stream);
    // A JSON object (surrounding blanks allowed); null for anything else.
    nlohmann::json ParseJson(const String& text);
    // Tab-indented, non-ASCII text as UTF-8, no terminating zero. A string
    // that is not valid UTF-8 throws the JSON library's exception.
    bool SaveJson(const nlohmann::json& value, const WString& path);
    bool SaveJson(const nlohmann::json& value, std::shared_ptr<Stream> stream);
    // A JSON file as a table (an array becomes an object keyed 0 to n - 1);
    // the null table when the file holds no object or array.
    quorvell::table LoadTable(const WString& path);

    // One byte of the low 8 bits, or one unit of the low 16 bits, of the code.
    String CharToString(int code);
    WString CharToWString(int code);
}
