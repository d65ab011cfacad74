// Enhanced shadows. MaskVS and MaskPS render one actor's casters (or its ellipsoid proxy) along the
// light onto the ground plane into a 512 x 512 height map that keeps the highest caster point per
// texel; ReceiverVS and ReceiverPS redraw a receiver's triangles at the game's own screen positions
// and darken them with a percentage-closer soft shadow read from that map.

struct Constants {
    float4 bounds;  // mask origin x, z, size in world units, 1 / size
    float4 screen;  // the draw's screen scale (xy) and offset (zw)
    float4 light;   // light direction per unit of height: x, z now, then x, z before
    float alpha;
    uint first;
    uint receiverFirst;
    uint receiverCount;
    float4 proxyCurrent;   // centre x, y, z and horizontal radius
    float4 proxyPrevious;
    float4 proxyShape;     // vertical half-height now and before, 1 for a proxy
};
[[vk::push_constant]] ConstantBuffer<Constants> gConstants;

// 48 bytes; the padding is three scalars so that the structured layout keeps that size.
struct ShadowVertex {
    float3 current;
    uint source;  // the game vertex in the frame's screen-position buffer
    float3 previous;
    float opacity;
    float previousOpacity;
    float padding0;
    float padding1;
    float padding2;
};

struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

[[vk::binding(1, 0)]] StructuredBuffer<ShadowVertex> Vertices;
[[vk::binding(2, 0)]] Texture2D<float> HeightMap;
[[vk::binding(3, 0)]] StructuredBuffer<float4> ScreenPositions;
[[vk::binding(4, 0)]] ConstantBuffer<FramebufferParams> Framebuffer;

static const float maskSize = 512.0;
static const float goldenAngle = 2.399963;

float2 displayLight() { return lerp(gConstants.light.zw, gConstants.light.xy, gConstants.alpha); }
bool isProxy() { return gConstants.proxyShape.z > 0.5; }

struct MaskOutput {
    float4 position : SV_Position;
    float height : TEXCOORD0;
};

MaskOutput MaskVS(uint vertexId : SV_VertexID) {
    MaskOutput output;
    if (isProxy()) {
        const float2 corners[6] = {float2(-1.0, 1.0), float2(1.0, 1.0), float2(-1.0, -1.0),
                                   float2(-1.0, -1.0), float2(1.0, 1.0), float2(1.0, -1.0)};
        output.position = float4(corners[vertexId], 0.5, 1.0);
        output.height = 0.0;
    } else {
        const ShadowVertex v = Vertices[gConstants.first + vertexId];
        const float3 p = lerp(v.previous, v.current, gConstants.alpha);
        const float2 ground = p.xz + displayLight() * p.y;
        const float2 uv = (ground - gConstants.bounds.xy) * gConstants.bounds.w;
        output.position = float4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.5, 1.0);
        output.height = p.y;
    }
    output.position.y = -output.position.y;  // Vulkan's clip space points down
    return output;
}

float MaskPS(MaskOutput input) : SV_Target0 {
    if (!isProxy()) return input.height;
    // The upper intersection of the texel's light ray with the proxy ellipsoid.
    const float2 L = displayLight();
    const float4 P = lerp(gConstants.proxyPrevious, gConstants.proxyCurrent, gConstants.alpha);
    const float h = lerp(gConstants.proxyShape.y, gConstants.proxyShape.x, gConstants.alpha);
    const float2 w = gConstants.bounds.xy + input.position.xy * gConstants.bounds.z / maskSize;
    const float2 d = w - P.xz - L * P.y;
    const float r2 = P.w * P.w;
    const float a = dot(L, L) / r2 + 1.0 / (h * h);
    const float b = -2.0 * dot(d, L) / r2;
    const float c = dot(d, d) / r2 - 1.0;
    const float discriminant = b * b - 4.0 * a * c;
    if (discriminant < 0.0) discard;
    return P.y + (-b + sqrt(discriminant)) / (2.0 * a);
}

struct ReceiverOutput {
    float4 position : SV_Position;
    float3 world : TEXCOORD0;
    float opacity : TEXCOORD1;
};

ReceiverOutput ReceiverVS(uint vertexId : SV_VertexID) {
    const ShadowVertex v = Vertices[gConstants.first + vertexId];
    const float4 s = ScreenPositions[v.source];  // pixel x, pixel y, depth, w
    const float2 resolution = Framebuffer.resolution;
    const float2 ndc = (s.xy - resolution * 0.5) / (resolution * float2(0.5, -0.5));
    float4 clip = float4(ndc * s.w, s.z * s.w, s.w);
    clip.xy = clip.xy * gConstants.screen.xy + gConstants.screen.zw * s.w;
    clip.y = -clip.y;  // Vulkan's clip space points down
    ReceiverOutput output;
    output.position = clip;
    output.world = lerp(v.previous, v.current, gConstants.alpha);
    output.opacity = lerp(v.previousOpacity, v.opacity, gConstants.alpha);
    return output;
}

float3 receiverVertex(uint index) {
    const ShadowVertex v = Vertices[index];
    return lerp(v.previous, v.current, gConstants.alpha);
}

// The test of one caster height against the receiver plane and the surface above it.
struct OcclusionPlanes {
    float2 origin;       // the pixel's texel position
    float height;        // the receiver's height there
    float2 slope;        // its change per texel
    float upper;         // the surface above the receiver
    float2 upperSlope;
};

bool occludes(OcclusionPlanes planes, int2 texel, out float distance) {
    distance = 0.0;
    if (any(texel < 0) || any(texel > 511)) return false;
    const float2 offset = float2(texel) - planes.origin;
    const float receiver = planes.height + dot(planes.slope, offset);
    const float upper = planes.upper + dot(planes.upperSlope, offset);
    const float H = HeightMap.Load(int3(texel, 0));
    distance = H - receiver;
    return H > receiver + 0.05 && H < upper - 0.05;
}

float4 ReceiverPS(ReceiverOutput input) : SV_Target0 {
    const float3 p = input.world;
    const float2 L = displayLight();
    const float4 bounds = gConstants.bounds;
    const float2 uv = (p.xz + L * p.y - bounds.xy) * bounds.w;
    if (!(all(uv > 0.0) && all(uv < 1.0))) discard;
    OcclusionPlanes planes;
    planes.origin = maskSize * uv - 0.5;
    planes.height = p.y;

    // The receiver's slope per texel from the screen derivatives of uv and height.
    const float2 ux = ddx(uv), uy = ddy(uv);
    const float hx = ddx(p.y), hy = ddy(p.y);
    const float det = ux.x * uy.y - ux.y * uy.x;
    planes.slope = abs(det) > 1e-12 ? float2(uy.y * hx - ux.y * hy, -uy.x * hx + ux.x * hy) / det / maskSize
                                    : float2(0.0, 0.0);

    // The lowest receiver surface above this pixel along the light, so that a caster below it
    // (on a ledge over the pixel) does not shade through it.
    planes.upper = 1000000000.0;
    planes.upperSlope = float2(0.0, 0.0);
    const float2 q = p.xz + L * p.y;
    for (uint k = 0; k + 2 < gConstants.receiverCount; k += 3) {
        const uint base = gConstants.receiverFirst + k;
        const float3 a = receiverVertex(base), b = receiverVertex(base + 1), c = receiverVertex(base + 2);
        const float2 qa = a.xz + L * a.y;
        const float2 e1 = b.xz + L * b.y - qa, e2 = c.xz + L * c.y - qa;
        const float m = e1.x * e2.y - e1.y * e2.x;
        if (abs(m) < 1e-7) continue;
        const float2 rel = q - qa;
        const float s = (rel.x * e2.y - rel.y * e2.x) / m;
        const float r = (e1.x * rel.y - e1.y * rel.x) / m;
        if (s < -0.00001 || r < -0.00001 || s + r > 1.00001) continue;
        const float2 dh = float2(b.y - a.y, c.y - a.y);
        const float height = a.y + s * dh.x + r * dh.y;
        if (height > p.y + 0.05 && height < planes.upper) {
            planes.upper = height;
            // The plane's height gradient over the ground, then per texel.
            const float2 gradient = float2(e2.y * dh.x - e1.y * dh.y, -e2.x * dh.x + e1.x * dh.y) / m;
            planes.upperSlope = gradient * bounds.z / maskSize;
        }
    }

    // Blocker search: the average caster distance above the receiver.
    float sum = 0.0, weights = 0.0;
    for (uint i = 0; i < 16; ++i) {
        const float angle = float(i) * goldenAngle;
        const float2 at = planes.origin + sqrt((float(i) + 0.5) / 16.0) * float2(cos(angle), sin(angle)) * 2048.0 *
                                              bounds.w;
        const int2 base = int2(floor(at));
        const float2 f = at - float2(base);
        const float corner[4] = {(1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y};
        const int2 offsets[4] = {int2(0, 0), int2(1, 0), int2(0, 1), int2(1, 1)};
        for (uint j = 0; j < 4; ++j) {
            float distance;
            if (occludes(planes, base + offsets[j], distance)) {
                sum += corner[j] * distance;
                weights += corner[j];
            }
        }
    }
    const float average = sum / max(weights, 1.0);
    const float radius = clamp((average * 0.015 + 0.12) * maskSize * bounds.w, 0.75, 8.0);

    // Visibility: the share of 32 bilinear occlusion samples within the radius.
    float shadow = 0.0;
    for (uint n = 0; n < 32; ++n) {
        const float angle = float(n) * goldenAngle;
        const float2 at = planes.origin + sqrt((float(n) + 0.5) / 32.0) * float2(cos(angle), sin(angle)) * radius;
        const int2 base = int2(floor(at));
        const float2 f = at - float2(base);
        float distance;
        const float o00 = occludes(planes, base, distance) ? 1.0 : 0.0;
        const float o10 = occludes(planes, base + int2(1, 0), distance) ? 1.0 : 0.0;
        const float o01 = occludes(planes, base + int2(0, 1), distance) ? 1.0 : 0.0;
        const float o11 = occludes(planes, base + int2(1, 1), distance) ? 1.0 : 0.0;
        shadow += lerp(lerp(o00, o10, f.x), lerp(o01, o11, f.x), f.y);
    }
    return float4(0.0, 0.0, 0.0, saturate(input.opacity) * 0.5 * shadow / 32.0);
}
