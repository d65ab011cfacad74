// zvk-render-harness --rdram <file> [--display-list <address>]... [--rdp <start>:<end>]...
//                    [--workload <out.json>] [--render-to-ram 0|1] [--rdram-out <file>]
//                    [--frame <out.ppm>] [--present <out.ppm>] [--match <out.json>]
//                    [--interpolate <out.json>] [--target-rate <Hz>] [--texture-pack <path>]... [--unload]
//                    [--presets <presets.json>] [--texture-dump <folder>] [--stream-wait] [--game-hooks]
//                    [--inspector-text <out.txt>]
//
// Runs the display lists and raw RDP streams of a 4 MiB RAM capture (the console's byte order, as
// ZVK_PHASE8_RDRAM_CAPTURE writes it) through the renderer core, in command-line order, and writes
// the recorded workload as JSON. With render to RAM on, a full sync renders the frame on a Vulkan
// device into the RAM image, written out in the console's byte order, and --frame writes the last
// pair's colour target. --present records the submitted frame as the presentation side draws it
// (weight 1, scale 1, aspect 1) on a Vulkan device and writes its last pair's colour target.
// --match shows the submitted workloads one after another as the render thread's frame states do
// and writes what the transform matching found for each (it needs two display lists that end in a
// full sync). --interpolate writes the render thread's display frames of each submitted workload
// at --target-rate Hz (60 if not given). --texture-pack loads a directory or zip pack (later ones
// override earlier ones) on a Vulkan device before the tasks run, so their textures are drawn
// replaced; --unload unloads the packs after the tasks ran once and runs them again, every output
// being of that second run. Bad input: one "render harness: <what>" line, exit code 2; no Vulkan
// device: exit code 3. --presets reads a document {"materialPresets": {...}, "drawCallPresets":
// {...}, "scenePresets": {...}} (name to preset, each in its JSON form) into the renderer tools'
// libraries before the lists run. --texture-dump writes each TMEM image the uploads hand the
// texture cache into an existing folder, as the inspector's "Start dumping textures" does.
// --stream-wait (with --texture-pack) waits after the first run until the stream workers have
// delivered the streamed images it asked for, and runs the tasks again, every output being of
// that second run. --game-hooks runs each display list through the game's own command table with
// a game hook context, as the game program does; a list the table rejects ends at that command
// with one "render harness: display list <address> rejected by the game's command table at
// <offset> (<w0> <w1>, code <n>)" line and the run goes on. --inspector-text draws one frame of
// the renderer debugger's window, every header open, over the recorded workload in a context of
// its own and writes the text it shows.
//
// zvk-render-harness --application --rdram <file> --vi <14 words> [--antialiasing 0-3]
//                    [--display-list <address>]... [--rdp <start>:<end>]... [--rdram-out <file>]
//                    [--game-hooks] [--developer [--screens <folder>] [--view-framebuffer <n>]
//                    [--view-depth-buffer] [--view-draw-call <n>] [--interpolation-weight <w>]]
//
// --application runs the tasks through a whole renderer application (with its own window where a
// window system starts) as the graphics bridge does, each pass followed by one VI capture of the
// 14 VI register words: first with the uber pipelines while the specialisation workers wait, then
// with the specialised pipelines of every description. It prints one JSON line
// {"kind":"zvk-render-application",...} with the sample count, the descriptions, the specialised
// shaders and the RDRAM bytes the two passes left different; --rdram-out writes the second pass's
// RAM; --game-hooks runs the lists through the game's own command table there too. --developer runs
// the application in developer mode and, after the passes, pushes F1 into SDL's queue twice: the
// inspector overlay opens over the last frame shown again and closes; --screens writes the shown
// image before, while and after as inspector-closed.ppm, inspector-open.ppm and
// inspector-reclosed.ppm into an existing folder. --view-framebuffer, --view-depth-buffer,
// --view-draw-call and --interpolation-weight set the renderer debugger's sliders of those names
// before F1 (-1 for none; the weight from 0 to 1): the overlay's frames hand them to the renderer,
// and the frame shown after the overlay closed shows them. Bad input: one "render harness: <what>" line,
// exit code 2; no Vulkan device: exit code 3.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/render_harness/render_harness.h"

#if defined(__SANITIZE_ADDRESS__)
// An X window's SDL opens the session bus, whose library keeps a buffer it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// A run whose leaks were all suppressed writes nothing more on standard error, which tests compare.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return zvk::render_harness::run(args, stderr);
}
