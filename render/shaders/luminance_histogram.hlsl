// The luminance histogram of a frame and the average luminance adapted from it. The histogram
// is 64 words: bin 0 counts black pixels, bins 1 to 63 the luminance range in equal steps.
// One source for the four passes: HISTOGRAM_CLEAR empties the bins, LUMINANCE_HISTOGRAM counts an
// image into them, HISTOGRAM_AVERAGE moves the average towards their mean and HISTOGRAM_SET sets
// the average outright.
#define BIN_COUNT 64u

#if defined(HISTOGRAM_CLEAR)
[[vk::binding(0, 0)]] RWByteAddressBuffer LuminanceHistogram;

[numthreads(8, 8, 1)]
void CSMain(uint index : SV_GroupIndex) {
    LuminanceHistogram.Store(index * 4u, 0u);
}
#elif defined(LUMINANCE_HISTOGRAM)
struct LuminanceHistogramConstants {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};
[[vk::push_constant]] ConstantBuffer<LuminanceHistogramConstants> constants;
[[vk::binding(1, 0)]] Texture2D<float4> HDRTexture;
[[vk::binding(2, 0)]] RWByteAddressBuffer LuminanceHistogram;

groupshared uint bins[BIN_COUNT];

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID, uint index : SV_GroupIndex) {
    bins[index] = 0u;
    GroupMemoryBarrierWithGroupSync();
    if (id.x < constants.inputWidth && id.y < constants.inputHeight) {
        const float l = dot(HDRTexture.Load(int3(id.xy, 0)).rgb, float3(0.2127, 0.7152, 0.0722));
        uint bin = 0u;
        if (l >= 1e-6) {
            bin = 1u + uint(clamp((l - constants.minLuminance) * constants.oneOverLuminanceRange, 0.0, 1.0) * 62.0);
        }
        InterlockedAdd(bins[bin], 1u);
    }
    GroupMemoryBarrierWithGroupSync();
    LuminanceHistogram.InterlockedAdd(index * 4u, bins[index]);
}
#elif defined(HISTOGRAM_AVERAGE)
struct HistogramAverageConstants {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};
[[vk::push_constant]] ConstantBuffer<HistogramAverageConstants> constants;
[[vk::binding(1, 0)]] ByteAddressBuffer LuminanceHistogram;
[[vk::binding(2, 0)]] RWTexture2D<float> LuminanceOutput;

groupshared uint weighted[BIN_COUNT];

[numthreads(8, 8, 1)]
void CSMain(uint index : SV_GroupIndex) {
    weighted[index] = LuminanceHistogram.Load(index * 4u) * index;
    GroupMemoryBarrierWithGroupSync();
    for (uint step = BIN_COUNT / 2u; step > 0u; step >>= 1) {
        if (index < step) {
            weighted[index] += weighted[index + step];
        }
        GroupMemoryBarrierWithGroupSync();
    }
    if (index == 0u) {
        const int lit = int(constants.pixelCount) - int(LuminanceHistogram.Load(0u));
        const float mean = float(weighted[0]) / float(max(lit, 1));
        const float average = (mean - 1.0) / 62.0 * constants.luminanceRange + constants.minLuminance;
        float previous = LuminanceOutput[uint2(0, 0)];
        if (isinf(previous) || isnan(previous)) {
            previous = 1.0;
        }
        const float adapted = previous + (average - previous) * (1.0 - exp(-constants.timeDelta * constants.tau));
        LuminanceOutput[uint2(0, 0)] = max(adapted, 1e-6);
    }
}
#elif defined(HISTOGRAM_SET)
struct HistogramSetConstants {
    float luminanceValue;
};
[[vk::push_constant]] ConstantBuffer<HistogramSetConstants> constants;
[[vk::binding(1, 0)]] RWTexture2D<float> LuminanceOutput;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    LuminanceOutput[uint2(0, 0)] = constants.luminanceValue;
}
#endif
