/*
 * Turns base64 text into bytes by collecting four 6-bit indices at a time and packing them into
 * three bytes; a shorter last group is filled up with zero bits.
 */
#include "PluginSDK/Base64.h"

namespace Veltrane::PluginSDK
{
    namespace
    {
        int Base64Index(char c)
        {
            if (c >= 'A' && c <= 'Z') return c - 'A';
            if (c >= 'a' && c <= 'z') return c - 'a' + 26;
            if (c >= '0' && c <= '9') return c - '0' + 52;
            if (c == '+') return 62;
            if (c == '/') return 63;
            return -1;
        }
    }

    std::string Base64Decode(const std::string& text)
    {
        std::string bytes;
        bytes.reserve(text.size() / 4 * 3 + 3);
        int group[4];
        int count = 0;
        // Packs the group and appends its first n bytes: "TWFu" gives the indices 19, 22, 5, 46
        // and so the bytes 77, 97, 110, which is "Man".
        auto emit = [&](int n) {
            const unsigned char b[3] = {
                static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4)),
                static_cast<unsigned char>((group[1] << 4) | (group[2] >> 2)),
                static_cast<unsigned char>((group[2] << 6) | group[3]),
            };
            bytes.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
        };
        for (char c : text)
        {
            int index = Base64Index(c);
            if (index < 0) break; // '=' or anything outside the alphabet ends the text
            group[count++] = index;
            if (count == 4)
            {
                emit(3);
                count = 0;
            }
        }
        // Two leftover characters carry one whole byte and three carry two; a single one holds
        // only 6 bits and is dropped.
        if (count >= 2)
        {
            for (int i = count; i < 4; ++i) group[i] = 0;
            emit(count - 1);
        }
        return bytes;
    }
}
