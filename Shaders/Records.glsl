// The records the renderer writes for the shaders, with the bindings of the
// global descriptor set and the push constants every draw carries. Offsets
// are in bytes; every record is read with the std430 rules, so each member
// below sits at the offset its comment gives (Tests check them against the
// engine's writers).

#ifndef VELTRANE_RECORDS_GLSL
#define VELTRANE_RECORDS_GLSL

// One vertex of the shared vertex buffer (48 bytes). Draws read it through
// the vertex attributes; the record is here for compute work and checks.
struct GPUVertex
{
    vec3 position;          // 0
    uint reserved0;         // 12
    vec4 texcoords;         // 16: u0, v0, u1, v1
    uint tangentframe;      // 32: quaternion x, y, z, w as snorm bytes
    uint color;             // 36: RGBA unorm bytes, or the bone numbers of a skinned vertex
    uint boneweights;       // 40: three weights (unorm bytes), the displacement byte last
    uint edgenormal;        // 44: snorm bytes
};

// One 64-byte unit of the object buffer: a render node's record at id x 64.
struct NodeRecord
{
    vec3 axisI;             // 0: the render matrix's i axis
    uint colorRG;           // 12: red and green as half floats (red low), or instance word 1
    vec3 axisJ;             // 16
    uint colorBA;           // 28: blue and alpha, or instance word 2
    float kScale;           // 32: k = cross(i, j) x kScale
    int skeleton;           // 36: the bone texture row; the instance source id with flag 0x08
    uint parameters;        // 40: four packed bytes
    uint scaleWord;         // 44
    vec3 position;          // 48: the render matrix's translation
    uint flags;             // 60: flag byte in the high 8 bits
};

// The 128 bytes at the start of the object buffer.
struct WorldRecord
{
    int time;               // 0: milliseconds since the world was made
    float interpolation;    // 4
    int reserved0[2];       // 8
    vec3 ambientLight;      // 16
    int recordCount;        // 28
    int environmentMaps[7]; // 32: bindless cube map slots, -1 for none
    float iblIntensity;     // 60
    int worldNode;          // 64
    float worldNodeValue[3];// 68
    uint worldNodeWords[2]; // 80
    float worldScalar;      // 88
    int worldInteger;       // 92
    int reserved1[8];       // 96
};

// A camera's nine units of the object buffer, from its render-object id.
struct CameraRecord
{
    NodeRecord node;                // 0
    int lightingVolume;             // 64
    int lightingVolumeMaterial;     // 68
    int reserved0;                  // 72
    float lightingVolumeCellSize;   // 76
    vec4 viewport;                  // 80: x, y, width, height
    vec2 range;                     // 96: near, far
    float zoom;                     // 104
    float gamma;                    // 108
    int reserved1;                  // 112
    int cascadeCount;               // 116
    int reserved2[2];               // 120
    vec4 fogColor;                  // 128
    vec2 fogRange;                  // 144
    vec2 fogAngle;                  // 152
    int reserved3[3];               // 160
    int lightingVolumeOwner;        // 172
    int one;                        // 176
    int reserved4;                  // 180
    int viewRange;                  // 184
    int timeOffset;                 // 188
    mat4 viewMatrix;                // 192
    mat4 cullingViewMatrix;         // 256
    mat4 viewProjection;            // 320
    mat4 lightMatrix;               // 384
    mat4 previousViewProjection;    // 448
    mat4 previousLightMatrix;       // 512
};
// Units of the camera record that hold whole matrices.
const int CAMERA_UNIT_VIEW = 3;
const int CAMERA_UNIT_VIEWPROJECTION = 5;

// A material's 544 bytes in the material buffer, at id x 544.
struct MaterialRecord
{
    vec4 color;                     // 0
    vec3 emission;                  // 16
    uint flags;                     // 28: 2 transparent, 8 refractive, 4 two-channel normal map
    vec4 secondaryColor;            // 32
    vec2 extraFloat2;               // 48
    int extraInt;                   // 56
    float extraFloat;               // 60
    vec4 extraVector;               // 64
    float metalness;                // 80
    float roughness;                // 84
    uint reserved0;                 // 88
    float extraScale;               // 92
    vec3 extraScale3;               // 96
    uint reserved1;                 // 108
    float refractionIndex;          // 112
    float refractionParameter;      // 116
    vec2 displacement;              // 120: scale, offset
    int textureIndex[32];           // 128: bindless slot per texture slot, -1 for none
    vec4 textureMapping[16];        // 256: scale x, y, offset x, y
    vec3 extraVector2;              // 512
    uint extraVector2Word;          // 524
    ivec2 textureSize;              // 528
    uint reserved2[2];              // 536
};

// Texture slots of a material.
const int TEXTURE_BASE = 0;
const int TEXTURE_NORMAL = 1;
const int TEXTURE_METALLICROUGHNESS = 2;
const int TEXTURE_EMISSION = 4;

// Entries of a draw record (16-bit): the header, then the instance ids from
// entry 16. A draw's first instance is the position of its record.
const uint DRAW_MATERIAL = 0u;
const uint DRAW_INSTANCES = 16u;

layout(set = 0, binding = 0, std430) readonly buffer DrawRecords { uint drawrecords[]; };
layout(set = 0, binding = 1, std430) readonly buffer WorldBuffer { WorldRecord world; };
layout(set = 0, binding = 1, std430) readonly buffer NodeBuffer { NodeRecord nodes[]; };
layout(set = 0, binding = 1, std430) readonly buffer ObjectUnits { mat4 objectunits[]; };
layout(set = 0, binding = 2, std430) readonly buffer MaterialBuffer { MaterialRecord materials[]; };
layout(set = 0, binding = 6) uniform sampler2D textures2d[512];
layout(set = 0, binding = 7) uniform samplerCube cubemaps[256];

// The 128 bytes pushed with every draw.
layout(push_constant, std430) uniform DrawConstants
{
    int cameraId;           // 0
    int boneTexture;        // 4: bindless slot of the bone matrices
    int indexOffset;        // 8
    int previousBoneTexture;// 12
    int shaderFlags;        // 16
    int reserved0[3];       // 20
    int targetWidth;        // 32
    int targetHeight;       // 36
    int face;               // 40
    int projectionMode;     // 44
    vec4 reserved1;         // 48
    int reserved2[2];       // 64
    int secondMode;         // 72
    int reserved3;          // 76
    ivec4 refraction;       // 80
    ivec4 reserved4;        // 96
    ivec4 depthTextures;    // 112
} draw;

// A 16-bit entry of the draw records.
uint DrawEntry(uint entry)
{
    return (drawrecords[entry >> 1] >> ((entry & 1u) * 16u)) & 0xFFFFu;
}

// Rotates by the quaternion as the engine stores it (the conjugate of the
// usual active form), so the result is the axes' matrix applied to v.
vec3 QuatRotate(vec4 q, vec3 v)
{
    return v + 2.0 * cross(q.xyz, cross(q.xyz, v) - q.w * v);
}

// A point from node space into the world.
vec3 NodeToWorld(NodeRecord node, vec3 point)
{
    vec3 k = cross(node.axisI, node.axisJ) * node.kScale;
    return node.axisI * point.x + node.axisJ * point.y + k * point.z + node.position;
}

// A direction into the world, unnormalised.
vec3 NodeDirectionToWorld(NodeRecord node, vec3 direction)
{
    vec3 k = cross(node.axisI, node.axisJ) * node.kScale;
    return node.axisI * direction.x + node.axisJ * direction.y + k * direction.z;
}

// The node's colour, white while it is drawn as another node's instance.
vec4 NodeColor(NodeRecord node)
{
    if (((node.flags >> 24) & 0x08u) != 0u) return vec4(1.0);
    return vec4(unpackHalf2x16(node.colorRG), unpackHalf2x16(node.colorBA));
}

mat4 CameraViewProjection()
{
    return objectunits[draw.cameraId + CAMERA_UNIT_VIEWPROJECTION];
}

vec3 CameraPosition()
{
    return nodes[draw.cameraId].position;
}

// The texture of a material slot (0 to 15) at the texture coordinates,
// mapped; the fallback when the slot is empty.
vec4 MaterialTexture(uint material, int slot, vec2 texcoords, vec4 fallback)
{
    int index = materials[material].textureIndex[slot];
    if (index < 0) return fallback;
    vec4 mapping = materials[material].textureMapping[slot];
    return texture(textures2d[index], texcoords * mapping.xy + mapping.zw);
}

#endif
