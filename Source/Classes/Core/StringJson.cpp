// Text from JSON values. Kept apart from the string classes' own sources,
// so only this file pays for the full JSON header.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "Core/String.h"
#include "Core/WString.h"

namespace Veltrane
{
    String::String(const nlohmann::json& j)
    {
        // Numbers take the same text as the numeric constructors give them.
        if (j.is_string())
            assign(j.get_ref<const std::string&>());
        else if (j.is_number_float())
            assign(String(j.get<double>()));
        else if (j.is_number_unsigned())
            assign(String(j.get<uint64_t>()));
        else if (j.is_number_integer())
            assign(String(j.get<int64_t>()));
    }

    WString::WString(const nlohmann::json& j)
    {
        if (!j.is_array())
        {
            std::u16string::operator=(Core::Utf8ToUtf16(String(j)));
            return;
        }
        reserve(j.size());
        for (const auto& element : j)
        {
            bool valid = element.is_number_unsigned() || (element.is_number_integer() && element.get<int64_t>() >= 0);
            if (!valid)
            {
                clear();
                return;
            }
            push_back(static_cast<char16_t>(element.get<uint64_t>() & 0xFFFF));
        }
    }
}
