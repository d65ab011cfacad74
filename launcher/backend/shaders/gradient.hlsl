#define MAX_NUM_STOPS 16
// Program "gradient": linear, radial and conic gradients, repeating or not, over up to
// MAX_NUM_STOPS colour stops.
#define TRANSFORM_CONSTANTS 1
#include "common.hlsli"

[[vk::binding(0, 0)]] cbuffer SharedConstantBuffer {
    float4x4 m_transform;
    float2 m_translate;
    int m_func;
    int m_num_stops;
    float2 m_p;
    float2 m_v;
    float4 m_stop_colors[MAX_NUM_STOPS];
    float4 m_stop_positions[MAX_NUM_STOPS / 4];
};

Varyings VSMain(VertexInput input) {
    return MainVertex(input, m_transform, m_translate);
}

float StopPosition(int i) {
    return m_stop_positions[i / 4][i % 4];
}

float4 PSMain(Varyings input) : SV_Target {
    const float pi = 3.14159265;
    float2 d = input.uv - m_p;
    float t = 0.0;
    if (m_func == 0 || m_func == 3) {
        t = dot(m_v, d) / dot(m_v, m_v);
    } else if (m_func == 1 || m_func == 4) {
        t = length(m_v * d);
    } else {
        float2 q = float2(d.x * m_v.x + d.y * m_v.y, d.y * m_v.x - d.x * m_v.y);
        t = 0.5 + atan2(-q.x, q.y) / (2.0 * pi);
    }
    int count = clamp(m_num_stops, 0, MAX_NUM_STOPS);
    if (m_func >= 3 && count > 0) {
        float t0 = StopPosition(0);
        float t1 = StopPosition(count - 1);
        float x = t - t0;
        float y = t1 - t0;
        t = t0 + (x - y * floor(x / y));
    }
    float4 colour = m_stop_colors[0];
    for (int i = 1; i < count; ++i) {
        colour = lerp(colour, m_stop_colors[i], smoothstep(StopPosition(i - 1), StopPosition(i), t));
    }
    return colour * input.colour;
}
