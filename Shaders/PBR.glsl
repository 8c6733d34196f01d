// Metal-rough shading of surfaces: the world's ambient light, then every
// light the camera's cluster table gives the point (diffuse and GGX
// specular), and emission. ALPHA_MASK discards texels below half alpha;
// TRANSPARENT writes premultiplied colour for blending.

#include "SurfaceInputs.glsl"
#include "Lights.glsl"

layout(location = 0) out vec4 outColor;

const float PI = 3.14159265;

struct Surface
{
    vec3 base;
    vec3 normal;
    vec3 view;
    vec3 f0;
    float metalness;
    float alpha;
};

// Light of the radiance arriving from the direction, reflected to the eye.
// A white diffuse surface facing a light of radiance 1 returns about 1.
vec3 Reflected(Surface s, vec3 tolight, vec3 radiance)
{
    float nl = dot(s.normal, tolight);
    if (nl <= 0.0) return vec3(0.0);
    vec3 halfway = normalize(tolight + s.view);
    float nv = max(dot(s.normal, s.view), 0.0);
    float nh = max(dot(s.normal, halfway), 0.0);
    float vh = max(dot(s.view, halfway), 0.0);
    float a2 = s.alpha * s.alpha;
    float d = a2 / (PI * pow(nh * nh * (a2 - 1.0) + 1.0, 2.0));
    float k = s.alpha * 0.5;
    float g = nv / (nv * (1.0 - k) + k) * nl / (nl * (1.0 - k) + k);
    vec3 fresnel = s.f0 + (1.0 - s.f0) * pow(1.0 - vh, 5.0);
    vec3 specular = fresnel * d * g / max(4.0 * nv * nl, 0.001);
    vec3 diffuse = (1.0 - fresnel) * (1.0 - s.metalness) * s.base / PI;
    return (diffuse + specular) * nl * PI * radiance;
}

vec3 LightAt(Surface s, int id, vec3 position)
{
    vec3 tolight;
    vec3 radiance = LightArriving(id, position, tolight);
    if (all(lessThanEqual(radiance, vec3(0.0)))) return vec3(0.0);
    return Reflected(s, tolight, radiance);
}

// Every light of the point's cluster cell, then the camera's directional
// lights. The table is read only within the buffer, and a count no table
// could hold ends the walk.
vec3 Lighting(Surface s, vec3 position)
{
    int table;
    if (!ClusterTable(table)) return vec3(0.0);
    int length = clusters.length();
    int cell = table + 1 + ClusterCell(position);
    if (table < 0 || cell >= length) return vec3(0.0);
    vec3 color = vec3(0.0);
    int start = clusters[cell];
    if (start > 0 && table + start < length)
    {
        int count = min(clusters[table + start], min(MAX_CELL_LIGHTS, length - table - start - 1));
        for (int n = 1; n <= count; ++n) color += LightAt(s, clusters[table + start + n], position);
    }
    int directional = clusters[table];
    if (directional > 0 && table + directional < length)
    {
        int count = min(clusters[table + directional], min(MAX_CELL_LIGHTS, length - table - directional - 1));
        for (int n = 1; n <= count; ++n) color += LightAt(s, clusters[table + directional + n], position);
    }
    return color;
}

void main()
{
    vec4 base = BaseColor();
#ifdef ALPHA_MASK
    if (base.a < 0.5) discard;
#endif
    vec4 metalrough = MaterialTexture(inMaterial, TEXTURE_METALLICROUGHNESS, inTexcoords.xy, vec4(1.0));
    Surface s;
    s.base = base.rgb;
    s.metalness = clamp(materials[inMaterial].metalness * metalrough.b, 0.0, 1.0);
    float roughness = clamp(materials[inMaterial].roughness * metalrough.g, 0.045, 1.0);
    s.alpha = roughness * roughness;
    s.normal = normalize(inNormal);
    if (!gl_FrontFacing) s.normal = -s.normal;
    s.view = normalize(CameraPosition() - inWorldPosition);
    s.f0 = mix(vec3(0.04), base.rgb, s.metalness);

    vec3 color = world.ambientLight * base.rgb + Lighting(s, inWorldPosition);
    color += materials[inMaterial].emission * MaterialTexture(inMaterial, TEXTURE_EMISSION, inTexcoords.xy, vec4(1.0)).rgb;
#ifdef TRANSPARENT
    outColor = vec4(color * base.a, base.a);
#else
    // A batch drawn with blending (flag 0x800) premultiplies too: the blend
    // state takes the source colour whole.
    outColor = (draw.shaderFlags & 0x800) != 0 ? vec4(color * base.a, base.a) : vec4(color, base.a);
#endif
}
