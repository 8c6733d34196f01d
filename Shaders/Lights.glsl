// The lights a surface point receives. The camera's cluster table (found
// at the draw's index offset in the cluster buffer) names, for each cell of
// its 16 x 8 x 24 view grid, the render-object ids of the lights binned into
// it, and at its end the ids of the directional lights bound to the camera.
// Each id leads to the light's record in the object buffer: its node part
// places and colours the light, its light part (from byte 704) gives range,
// cone, kind, falloff and the shadow map with the matrices it was drawn
// with.

#ifndef VELTRANE_LIGHTS_GLSL
#define VELTRANE_LIGHTS_GLSL

#include "Records.glsl"

layout(set = 0, binding = 1, std430) readonly buffer ObjectWords { uint objectwords[]; };
layout(set = 0, binding = 3, std430) readonly buffer ClusterTables { int clusters[]; };
layout(set = 0, binding = 8) uniform sampler2DShadow shadowmaps2d[256];

// Light kinds.
const int LIGHT_PROBE = 0;
const int LIGHT_SPOT = 1;
const int LIGHT_BOX = 3;
const int LIGHT_POINT = 4;
const int LIGHT_DIRECTIONAL = 5;

// Byte offsets in a light's record.
const int LIGHTRECORD_FACEMATRICES = 320;
const int LIGHTRECORD_RANGE = 704;
const int LIGHTRECORD_CONE = 712;
const int LIGHTRECORD_KIND = 724;
const int LIGHTRECORD_FALLOFF = 732;
const int LIGHTRECORD_SHADOWMAP = 736;

const int LIGHTFALLOFF_INVERSESQUARE = 0;
const int LIGHTFALLOFF_LINEAR = 1;

// The cluster grid, and the power depths are sliced by (cells grow with
// distance), as the culling thread bins.
const ivec3 CLUSTER_GRID = ivec3(16, 8, 24);
const float CLUSTER_SLICE_EXPONENT = 0.55;
// More lights than this in one cell are not shaded.
const int MAX_CELL_LIGHTS = 256;
// Shader flag: the camera builds no cluster table.
const int SHADERFLAG_UNLIT = 0x80;

float LightFloat(int id, int offset)
{
    return uintBitsToFloat(objectwords[id * 16 + offset / 4]);
}

int LightInt(int id, int offset)
{
    return int(objectwords[id * 16 + offset / 4]);
}

// The matrix at the offset of a record: four columns.
mat4 LightMatrix(int id, int offset)
{
    return objectunits[id + offset / 64];
}

// The point in the light's shadow view: x and y in 0..1 across the map, z
// the depth the map holds. False outside the view.
bool ShadowCoordinates(mat4 viewprojection, vec3 position, out vec3 coordinates)
{
    vec4 clip = viewprojection * vec4(position, 1.0);
    coordinates = vec3(0.0);
    if (clip.w <= 0.0) return false;
    vec3 ndc = clip.xyz / clip.w;
    if (any(greaterThan(abs(ndc.xy), vec2(1.0))) || ndc.z < 0.0 || ndc.z > 1.0) return false;
    coordinates = vec3(ndc.xy * 0.5 + 0.5, ndc.z);
    return true;
}

// 1 where the light reaches the point, 0 in shadow, filtered by the
// comparison sampler. A light without a shadow map lights everything.
float SpotShadow(int id, vec3 position)
{
    int map = LightInt(id, LIGHTRECORD_SHADOWMAP);
    if (map < 0) return 1.0;
    vec3 coordinates;
    if (!ShadowCoordinates(LightMatrix(id, LIGHTRECORD_FACEMATRICES), position, coordinates)) return 1.0;
    return texture(shadowmaps2d[map], coordinates);
}

// A directional light's shadow: the first of its cascades (box lights with
// maps of their own) whose view holds the point.
float DirectionalShadow(int id, vec3 position)
{
    for (int cascade = 0; cascade < 4; ++cascade)
    {
        int cascadeid = LightInt(id, LIGHTRECORD_FACEMATRICES + cascade * 4);
        if (cascadeid <= 0) continue;
        int map = LightInt(cascadeid, LIGHTRECORD_SHADOWMAP);
        if (map < 0) continue;
        vec3 coordinates;
        if (ShadowCoordinates(LightMatrix(cascadeid, LIGHTRECORD_FACEMATRICES), position, coordinates))
            return texture(shadowmaps2d[map], coordinates);
    }
    return 1.0;
}

float Falloff(int mode, float distance, float far)
{
    if (mode == LIGHTFALLOFF_LINEAR) return clamp(1.0 - distance / far, 0.0, 1.0);
    float fade = clamp(1.0 - pow(distance / far, 4.0), 0.0, 1.0);
    return fade * fade / max(distance * distance, 0.01);
}

// What reaches the point from one light: the light's colour times its
// falloff, cone and shadow, and the direction towards the light. Most
// lights of a cell do not reach a given point: the distance is tested
// before anything else is read.
vec3 LightArriving(int id, vec3 position, out vec3 tolight)
{
    int kind = LightInt(id, LIGHTRECORD_KIND);
    float far = LightFloat(id, LIGHTRECORD_RANGE + 4);
    vec3 fromlight = position - nodes[id].position;
    float distance = length(fromlight);
    tolight = vec3(0.0);
    bool local = kind == LIGHT_POINT || kind == LIGHT_SPOT;
    if (local && distance >= far) return vec3(0.0);
    if (!local && kind != LIGHT_BOX && kind != LIGHT_DIRECTIONAL) return vec3(0.0);

    NodeRecord node = nodes[id];
    vec3 color = NodeColor(node).rgb;
    vec3 axis = normalize(NodeDirectionToWorld(node, vec3(0.0, 0.0, 1.0)));
    tolight = -axis;
    if (kind == LIGHT_DIRECTIONAL) return color * DirectionalShadow(id, position);
    if (kind == LIGHT_BOX)
    {
        // Parallel light through the box: width and height across the
        // axis, near to far along it, evenly bright inside.
        vec3 i = normalize(node.axisI), j = normalize(node.axisJ);
        vec2 area = vec2(LightFloat(id, LIGHTRECORD_CONE), LightFloat(id, LIGHTRECORD_CONE + 4));
        float depth = dot(fromlight, axis);
        if (abs(dot(fromlight, i)) > area.x * 0.5 || abs(dot(fromlight, j)) > area.y * 0.5 ||
            depth < LightFloat(id, LIGHTRECORD_RANGE) || depth > far)
            return vec3(0.0);
        return color * SpotShadow(id, position);
    }
    tolight = distance > 0.0 ? -fromlight / distance : axis;
    float attenuation = Falloff(LightInt(id, LIGHTRECORD_FALLOFF), distance, far);
    // Point lights light without shadows for now: their maps are cubes,
    // and lavapipe never finishes building a pipeline that samples a cube
    // with comparison.
    if (kind == LIGHT_SPOT)
    {
        float outer = LightFloat(id, LIGHTRECORD_CONE), inner = LightFloat(id, LIGHTRECORD_CONE + 4);
        attenuation *= smoothstep(outer, inner, dot(-tolight, axis));
        if (attenuation <= 0.0) return vec3(0.0);
        attenuation *= SpotShadow(id, position);
    }
    return color * attenuation;
}

// Where the camera's table starts in the cluster buffer, and whether the
// camera has one.
bool ClusterTable(out int table)
{
    table = draw.indexOffset;
    return (draw.shaderFlags & SHADERFLAG_UNLIT) == 0;
}

// The cell of the camera's grid that holds the point, as the culling thread
// binned it: from the camera's view when it was culled, across the target
// in columns and rows (up is up), along its range in slices.
int ClusterCell(vec3 position)
{
    mat4 view = objectunits[draw.cameraId + 4];
    vec3 p = (view * vec4(position, 1.0)).xyz;
    vec2 range = vec2(LightFloat(draw.cameraId, 96), LightFloat(draw.cameraId, 100));
    float zoom = LightFloat(draw.cameraId, 104);
    vec2 size = vec2(LightFloat(draw.cameraId, 88), LightFloat(draw.cameraId, 92));
    if (size.x <= 0.0 || size.y <= 0.0) size = vec2(float(draw.targetWidth), float(draw.targetHeight));
    vec2 screen;
    if (draw.projectionMode == 1)
        screen = p.xy * zoom / size + 0.5;
    else
    {
        float f = 1.0 / zoom;
        float aspect = size.x / size.y;
        screen = vec2(p.x * 0.5 / (aspect * f), p.y * 0.5 / f) / max(p.z, 1e-6) + 0.5;
    }
    float slice = p.z > 0.0 ? pow(p.z / range.y, CLUSTER_SLICE_EXPONENT) : 0.0;
    ivec3 cell = clamp(ivec3(floor(vec3(screen, slice) * vec3(CLUSTER_GRID))), ivec3(0), CLUSTER_GRID - 1);
    return (cell.z * CLUSTER_GRID.y + cell.y) * CLUSTER_GRID.x + cell.x;
}

#endif
