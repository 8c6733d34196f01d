#version 450
// Filters a cube map into one mip level of another, all six faces at once
// (one colour output per face). Mode 0 blurs toward a glossy reflection
// whose roughness grows from 0 at the first level to 1 at the last; mode 1
// gathers the diffuse light over the whole hemisphere. Both average the
// source, so a cube of one colour keeps it at every level. The source is
// read at its first level with explicit levels: directions differ between
// neighbouring pixels, so derivatives would say nothing useful.

#extension GL_EXT_nonuniform_qualifier : require

layout(set = 0, binding = 7) uniform samplerCube cubemaps[256];

layout(push_constant, std430) uniform FilterConstants
{
    float roughness;        // 0: level / (levels - 1)
    int reserved0[3];       // 4
    int sampleCount;        // 16
    int level;              // 20
    int size;               // 24: the first level's side
    int mode;               // 28: 0 glossy, 1 diffuse
    int source;             // 32: bindless cube-map slot
} filtering;

layout(location = 0) in vec2 inTexcoords;
layout(location = 0) out vec4 outFace0;
layout(location = 1) out vec4 outFace1;
layout(location = 2) out vec4 outFace2;
layout(location = 3) out vec4 outFace3;
layout(location = 4) out vec4 outFace4;
layout(location = 5) out vec4 outFace5;

const float PI = 3.14159265;

// The direction through a point of a face, in the GPU's cube-map layout.
vec3 FaceDirection(int face, vec2 uv)
{
    vec2 p = uv * 2.0 - 1.0;
    if (face == 0) return normalize(vec3(1.0, -p.y, -p.x));
    if (face == 1) return normalize(vec3(-1.0, -p.y, p.x));
    if (face == 2) return normalize(vec3(p.x, 1.0, p.y));
    if (face == 3) return normalize(vec3(p.x, -1.0, -p.y));
    if (face == 4) return normalize(vec3(p.x, -p.y, 1.0));
    return normalize(vec3(-p.x, -p.y, -1.0));
}

vec2 Hammersley(int i, int count)
{
    uint bits = bitfieldReverse(uint(i));
    return vec2(float(i) / float(count), float(bits) * 2.3283064365386963e-10);
}

// A frame around the normal.
mat3 Around(vec3 n)
{
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 t = normalize(cross(up, n));
    return mat3(t, cross(n, t), n);
}

vec4 Filter(vec3 n)
{
    int count = max(filtering.sampleCount, 1);
    if (filtering.mode == 0 && filtering.roughness <= 0.0)
        return textureLod(cubemaps[nonuniformEXT(filtering.source)], n, 0.0);
    mat3 frame = Around(n);
    float a = filtering.roughness * filtering.roughness;
    vec4 sum = vec4(0.0);
    float weights = 0.0;
    for (int i = 0; i < count; ++i)
    {
        vec2 x = Hammersley(i, count);
        float phi = 2.0 * PI * x.y;
        vec3 l;
        float weight;
        if (filtering.mode == 1)
        {
            // Cosine-weighted directions over the hemisphere.
            float r = sqrt(x.x);
            l = frame * vec3(r * cos(phi), r * sin(phi), sqrt(max(0.0, 1.0 - x.x)));
            weight = 1.0;
        }
        else
        {
            // Half vectors of the GGX distribution, reflected about them.
            float cosTheta = sqrt((1.0 - x.x) / (1.0 + (a * a - 1.0) * x.x));
            float sinTheta = sqrt(max(0.0, 1.0 - cosTheta * cosTheta));
            vec3 h = frame * vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta);
            l = reflect(-n, h);
            weight = max(dot(n, l), 0.0);
        }
        if (weight <= 0.0) continue;
        sum += textureLod(cubemaps[nonuniformEXT(filtering.source)], l, 0.0) * weight;
        weights += weight;
    }
    return weights > 0.0 ? sum / weights : textureLod(cubemaps[nonuniformEXT(filtering.source)], n, 0.0);
}

void main()
{
    outFace0 = Filter(FaceDirection(0, inTexcoords));
    outFace1 = Filter(FaceDirection(1, inTexcoords));
    outFace2 = Filter(FaceDirection(2, inTexcoords));
    outFace3 = Filter(FaceDirection(3, inTexcoords));
    outFace4 = Filter(FaceDirection(4, inTexcoords));
    outFace5 = Filter(FaceDirection(5, inTexcoords));
}
