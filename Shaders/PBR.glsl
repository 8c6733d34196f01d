// Metal-rough shading of surfaces. Until lights reach the shaders the
// surface is lit by the world's ambient light and by a light at the eye, so
// the shape always reads: diffuse, GGX specular and emission. ALPHA_MASK
// discards texels below half alpha; TRANSPARENT writes premultiplied colour
// for blending.

#include "SurfaceInputs.glsl"

layout(location = 0) out vec4 outColor;

const float PI = 3.14159265;

void main()
{
    vec4 base = BaseColor();
#ifdef ALPHA_MASK
    if (base.a < 0.5) discard;
#endif
    vec4 metalrough = MaterialTexture(inMaterial, TEXTURE_METALLICROUGHNESS, inTexcoords.xy, vec4(1.0));
    float metalness = clamp(materials[inMaterial].metalness * metalrough.b, 0.0, 1.0);
    float roughness = clamp(materials[inMaterial].roughness * metalrough.g, 0.045, 1.0);

    vec3 normal = normalize(inNormal);
    if (!gl_FrontFacing) normal = -normal;
    vec3 view = normalize(CameraPosition() - inWorldPosition);
    // With the light at the eye the half vector is the view vector.
    float nv = max(dot(normal, view), 0.0);
    float alpha = roughness * roughness;
    float d = alpha * alpha / (PI * pow(nv * nv * (alpha * alpha - 1.0) + 1.0, 2.0));
    float k = alpha * 0.5;
    float g = nv / (nv * (1.0 - k) + k);
    vec3 f0 = mix(vec3(0.04), base.rgb, metalness);
    vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - nv, 5.0);
    vec3 specular = fresnel * d * g * g / max(4.0 * nv * nv, 0.001);
    vec3 diffuse = (1.0 - fresnel) * (1.0 - metalness) * base.rgb / PI;

    vec3 color = world.ambientLight * base.rgb + (diffuse + specular) * nv * PI;
    color += materials[inMaterial].emission * MaterialTexture(inMaterial, TEXTURE_EMISSION, inTexcoords.xy, vec4(1.0)).rgb;
#ifdef TRANSPARENT
    outColor = vec4(color * base.a, base.a);
#else
    // A batch drawn with blending (flag 0x800) premultiplies too: the blend
    // state takes the source colour whole.
    outColor = (draw.shaderFlags & 0x800) != 0 ? vec4(color * base.a, base.a) : vec4(color, base.a);
#endif
}
