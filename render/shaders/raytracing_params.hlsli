// RtParams: what the post-processing and the G-buffer visualization read of the ray-tracing
// parameters.
#ifndef KILN_RAYTRACING_PARAMS_HLSLI
#define KILN_RAYTRACING_PARAMS_HLSLI

struct RaytracingParams {
    float4 resolution;  // width, height and their reciprocals
    uint visualizationMode;
    uint motionBlurSamples;
    float motionBlurStrength;
    float tonemapExposure;
    float tonemapWhite;
    float tonemapBlack;
};

#endif
