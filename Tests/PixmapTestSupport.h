/*
 * Moves bytes between test literals and pixmaps: PixmapOf fills a buffer and wraps it, BytesOf
 * reads it back, and BytesOfValues lays out wider values for either side of a comparison.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"

namespace VeltraneTest
{
    using Bytes = std::vector<uint8_t>;

    // A pixmap holding exactly these bytes.
    inline std::shared_ptr<Veltrane::Pixmap> PixmapOf(int width, int height, int format, const Bytes& bytes)
    {
        // The buffer has the size of the given bytes, not of the image, so a literal of the wrong
        // length makes CreatePixmap raise.
        auto buffer = Veltrane::CreateBuffer(bytes.size());
        if (!bytes.empty()) buffer->Poke(0, bytes.data(), bytes.size());
        return Veltrane::CreatePixmap(width, height, Veltrane::TextureFormat(format), buffer);
    }

    // Null and pixel-less pixmaps give no bytes, so a comparison fails instead of crashing.
    inline Bytes BytesOf(const std::shared_ptr<Veltrane::Pixmap>& pixmap)
    {
        if (!pixmap || !pixmap->pixels) return {};
        Bytes bytes(pixmap->pixels->GetSize());
        if (!bytes.empty()) pixmap->pixels->Peek(0, bytes.data(), bytes.size());
        return bytes;
    }

    // What the action printed on standard output.
    inline std::string StdoutOf(const std::function<void()>& action)
    {
        // GoogleTest allows one capture at a time, so calls must not nest.
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }

    // The bytes of values of any plain type, one after another.
    template <class T>
    Bytes BytesOfValues(std::initializer_list<T> values)
    {
        Bytes bytes(values.size() * sizeof(T));
        size_t i = 0;
        for (T v : values) std::memcpy(&bytes[sizeof(T) * i++], &v, sizeof(T));
        return bytes;
    }
}
