// The render thread's idle work: a dispatch that does nothing but keep the GPU awake.
[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
