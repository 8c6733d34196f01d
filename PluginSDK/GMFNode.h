#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PluginSDK/GMFLod.h"

namespace Veltrane::PluginSDK
{
    class GMFFile;

    // An entity of a model document. Parents come before their children.
    //
    // Made with new and owned by the document from then on: the destructor
    // is private, so a node cannot live outside one.
    class GMFNode
    {
    public:
        // Which transform members a node sets.
        enum TransformFlags
        {
            POSITION = 1,
            ROTATION = 2,
            QUATERNION = 4,
            SCALE = 8,
            MATRIX = 16,
        };

        // Appended to the document, which deletes it when cleared. Kind 0
        // is a plain node, kind 1 a node with meshes.
        GMFNode(GMFFile& document, int kind);
        GMFNode(const GMFNode&) = delete;
        GMFNode& operator=(const GMFNode&) = delete;

        int kind = 0;
        // 1-based position in the document's list.
        int index = 0;
        // The TransformFlags of the members below that are set.
        int transformflags = 0;
        // 1-based position of the parent; 0 for a root.
        int parent = 0;
        double position[3] = {0.0, 0.0, 0.0};
        // Euler angles in degrees.
        float rotation[3] = {0.0f, 0.0f, 0.0f};
        // x, y, z, w.
        float quaternion[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        double scale[3] = {1.0, 1.0, 1.0};
        // Column after column.
        double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Red, green, blue, alpha.
        float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        std::u16string name;
        // Kind 1 only: one entry per level of detail.
        std::vector<GMFLod> lods;

    private:
        friend struct std::default_delete<GMFNode>;
        ~GMFNode() = default;
    };
}
