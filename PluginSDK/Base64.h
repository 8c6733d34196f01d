#pragma once

#include <string>

namespace Veltrane::PluginSDK
{
    // Decodes standard base64 text. Decoding stops at the first '=' or any
    // character outside the alphabet; it never fails.
    std::string Base64Decode(const std::string& text);
}
