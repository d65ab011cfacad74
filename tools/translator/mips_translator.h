#pragma once
// The build-time translator of linked VR4300 programs into C++: one native function per guest
// function in the instrumented shape that the timing model and the support runtime expect (or in
// the bounds-checked shape of the guest math sandbox), plus the image tables of the registry.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zvk::translator {

enum class Form { instrumented, sandboxed };

struct TranslatorOptions {
    std::string elf_path;
    std::string output_dir;          // receives <name>_functions.cpp and <name>_image.cpp
    std::string header_include;      // how generated sources include the generated header
    std::string header_file;         // where that header is written
    std::string name;                // C++ namespace zvk::guest_programs::<name>
    Form form = Form::instrumented;
    bool counted_default = true;     // style of functions not named below
    std::set<std::string> counted_functions;
    std::set<std::string> plain_functions;
    bool inline_blocks = true;
    bool hook_blocks = true;
    bool loops = true;
    std::string sandbox_root;        // function called by sandboxed_guest_math_root
    std::string permit_guarded;      // function that escapes at entry without the permit
    /// Instrumented form: the program is linked with a bounds-checked tree, whose root
    /// `linked_sandboxed_guest_math_root` answers (null without one).
    bool sandboxed_tree = false;
    /// Members of the fast-path sets A, B and C: each gets a dual-path translation (or, for an
    /// inline member, is performed by its set's switch) beside its ordinary one.
    std::set<std::string> fastpath_a, fastpath_b, fastpath_c;
    /// The generated variant: the ordinary translation of `variant_function` with the late-yield
    /// step inserted after the instruction at `variant_after`, resuming at `variant_resume`.
    std::string variant_function;
    std::uint32_t variant_after = 0;
    std::uint32_t variant_resume = 0;
    /// The transactional set: each member gets a translation that runs against an
    /// `InflateTransaction` (loads checked, stores into shadow pages, one work unit per loop
    /// iteration and loop exit, no accounting, direct calls among the members), the root is what
    /// `transactional_inflate` runs, and the byte stores of the output functions are the output's.
    /// A symbol __zvk_tx_reject_<outcome> on a member's instruction rejects there.
    std::string transactional_root;
    /// Fast-path set D: the cutscene pool's fit and release routines, each translated in the
    /// dual-path form with `cutscene_pool_native` called once where control first reaches the
    /// head of its scan loop (its one backward branch's target).
    std::string pool_fit, pool_release;
    std::set<std::string> transactional, transactional_output;
    /// The native-body set: each member gets a translation with no timing calls, plain RAM
    /// accesses (32-bit wrap) and direct calls among the members, except that a call of the first
    /// member (the root) goes through `collision_call`. The root is `linked_collision_body`.
    std::vector<std::string> native_body;
};

/// Translates the program; on refusal returns false with the reasons, one line per refused
/// function (each naming the address and word).
bool translate_program(const TranslatorOptions& options, std::string& error);

}  // namespace zvk::translator
