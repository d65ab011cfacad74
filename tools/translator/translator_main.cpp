// zvk_translator: translates a linked VR4300 program into the C++ of its translated functions and
// image tables. Exit code 0 on success, 1 when the program cannot be translated, 2 on bad usage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/translator/mips_translator.h"

namespace {

// bad_usage prints this text after the reason. An option followed by three dots may be repeated,
// and main collects its values. For the other options that take a value, the last one given
// replaces any earlier one. Nested brackets mark options that belong to the option they sit
// inside.
constexpr const char* usage =
    "usage: zvk_translator --elf FILE --out DIR --name NAME --header FILE --header-include PATH\n"
    "         [--style counted|plain] [--counted FUNCTION]... [--plain FUNCTION]...\n"
    "         [--form instrumented|sandboxed] [--root FUNCTION] [--permit-guarded FUNCTION] [--sandboxed-tree]\n"
    "         [--no-inline-blocks] [--no-hook-blocks] [--no-loops]\n"
    "         [--fastpath-a FUNCTION]... [--fastpath-b FUNCTION]... [--fastpath-c FUNCTION]...\n"
    "         [--variant FUNCTION --variant-after PC --variant-resume PC]\n"
    "         [--transactional-root FUNCTION [--transactional FUNCTION]... [--transactional-output FUNCTION]...]\n"
    "         [--pool-fit FUNCTION] [--pool-release FUNCTION] [--native-body FUNCTION]...\n";

// Returns the exit code as well as printing, so that main can report a problem and stop in a
// single return statement.
int bad_usage(const std::string& why) {
    std::fprintf(stderr, "zvk_translator: %s\n%s", why.c_str(), usage);
    return 2;
}

}  // namespace

// Works in three steps: read all arguments into options, check the combinations that no single
// argument can show, then translate. A usage error returns 2 before translate_program is called.
int main(int argc, char** argv) {
    zvk::translator::TranslatorOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current option and moves i onto it, so the loop's own
        // increment then lands on the next option. At the end of the command line it returns false
        // and leaves i and out alone.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // The order of this chain matters. Options without a value must be matched before the
        // branch that calls value(v), because that call consumes the next argument for everything
        // below it. It also means an unknown option in last place is reported as missing its
        // value, not as unknown.
        if (arg == "--no-inline-blocks") options.inline_blocks = false;
        else if (arg == "--no-hook-blocks") options.hook_blocks = false;
        else if (arg == "--no-loops") options.loops = false;
        else if (arg == "--sandboxed-tree") options.sandboxed_tree = true;
        else if (!value(v)) return bad_usage("missing value after " + arg);
        else if (arg == "--elf") options.elf_path = v;
        else if (arg == "--out") options.output_dir = v;
        else if (arg == "--name") options.name = v;
        else if (arg == "--header") options.header_file = v;
        else if (arg == "--header-include") options.header_include = v;
        else if (arg == "--counted") options.counted_functions.insert(v);
        else if (arg == "--plain") options.plain_functions.insert(v);
        else if (arg == "--root") options.sandbox_root = v;
        else if (arg == "--permit-guarded") options.permit_guarded = v;
        else if (arg == "--fastpath-a") options.fastpath_a.insert(v);
        else if (arg == "--fastpath-b") options.fastpath_b.insert(v);
        else if (arg == "--fastpath-c") options.fastpath_c.insert(v);
        else if (arg == "--variant") options.variant_function = v;
        else if (arg == "--transactional-root") options.transactional_root = v;
        else if (arg == "--transactional") options.transactional.insert(v);
        else if (arg == "--transactional-output") options.transactional_output.insert(v);
        else if (arg == "--pool-fit") options.pool_fit = v;
        else if (arg == "--pool-release") options.pool_release = v;
        else if (arg == "--native-body") options.native_body.push_back(v);
        else if (arg == "--variant-after" || arg == "--variant-resume") {
            char* end = nullptr;
            // Base 0 lets the prefix choose the number base: 0x for hexadecimal, a leading 0 for
            // octal, otherwise decimal.
            const unsigned long pc = std::strtoul(v.c_str(), &end, 0);
            // Refuses text without digits, trailing characters, values wider than 32 bits and
            // addresses that are not a multiple of four. For example, 0x8005083e leaves 2 in its
            // low two bits and is refused.
            if (end == v.c_str() || *end != '\0' || pc > 0xFFFF'FFFFul || (pc & 3) != 0)
                return bad_usage("bad pc " + v + " after " + arg);
            (arg == "--variant-after" ? options.variant_after : options.variant_resume) = static_cast<std::uint32_t>(pc);
        }
        else if (arg == "--style") {
            if (v == "counted") options.counted_default = true;
            else if (v == "plain") options.counted_default = false;
            else return bad_usage("unknown style " + v);
        } else if (arg == "--form") {
            if (v == "instrumented") options.form = zvk::translator::Form::instrumented;
            else if (v == "sandboxed") options.form = zvk::translator::Form::sandboxed;
            else return bad_usage("unknown form " + v);
        } else {
            return bad_usage("unknown option " + arg);
        }
    }
    // An empty string stands for an option that was not given, so passing an empty value is
    // refused in the same way.
    if (options.elf_path.empty() || options.output_dir.empty() || options.name.empty() || options.header_file.empty() ||
        options.header_include.empty())
        return bad_usage("--elf, --out, --name, --header and --header-include are required");
    // Zero is the mark for a pc that was not given, so address 0 cannot be used for either end of
    // the variant.
    if (!options.variant_function.empty() && (options.variant_after == 0 || options.variant_resume == 0))
        return bad_usage("--variant needs --variant-after and --variant-resume");
    if (options.transactional_root.empty() && (!options.transactional.empty() || !options.transactional_output.empty()))
        return bad_usage("--transactional and --transactional-output need --transactional-root");
    std::string error;
    if (!zvk::translator::translate_program(options, error)) {
        // Puts the program's prefix on each line of a message that may hold several. The min turns
        // "not found" into the end of the text: for "a\nb" the passes cover 0 to 1 and 2 to 3,
        // then begin is 4 and the loop ends. An empty error still prints one line with the bare
        // prefix.
        for (std::size_t begin = 0; begin <= error.size();) {
            const std::size_t end = std::min(error.find('\n', begin), error.size());
            // The precision limits the output to this line, since the text at begin runs on to the
            // end of the whole message.
            std::fprintf(stderr, "zvk_translator: %.*s\n", static_cast<int>(end - begin), error.data() + begin);
            begin = end + 1;
        }
        return 1;
    }
    return 0;
}
