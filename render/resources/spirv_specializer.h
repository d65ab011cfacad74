#pragma once
// A small SPIR-V optimiser of our own: a precompiled module is parsed once, then specialised as
// often as needed by fixing some of its specialisation constants, folding the integer and boolean
// arithmetic that depends only on constants, replacing branches on known values by their taken
// path and removing what became unreachable. A parsed module is read only, so any number of
// threads may specialise it at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kiln {

/// The new value of one specialisation constant: its literal words, lowest first.
struct SpecConstant {
    std::uint32_t specId = 0;
    std::vector<std::uint32_t> values;
};

class SpirvSpecializer {
public:
    struct InstructionRecord {
        std::uint32_t wordIndex = 0;
        std::int32_t adjacentListIndex = -1;  // first UseNode of the edge list, -1 when empty
    };
    /// One edge of the dependency graph; lists are singly linked, newest edge first.
    struct UseNode {
        std::uint32_t instructionIndex = 0;
        std::int32_t nextListIndex = -1;
    };
    struct SpecConstantSlot {
        std::uint32_t constantInstructionIndex = none;
        std::uint32_t decorationInstructionIndex = none;
    };
    static constexpr std::uint32_t none = 0xFFFFFFFFu;

    SpirvSpecializer() = default;

    /// Reads, analyses and sorts the module. The words are used in place: they must stay valid and
    /// unchanged while the module is specialised. Returns false when the module cannot be used,
    /// after printing the reason (one line) to standard error, or into `message` when one is given.
    bool parse(const void* data, std::size_t size, std::string* message = nullptr);

    /// Writes into `output` a copy of `module` whose constants are fixed to `constants` and, with
    /// `optimize`, folded, with the branches on them taken and what became unreachable removed.
    /// An OpSpecConstantOp is carried through as it stands and left to the driver. Returns false on
    /// failure, after printing the reason as `parse` does. Safe to call on several threads at once
    /// with the same module, each with its own output.
    static bool specialize(const SpirvSpecializer& module, const SpecConstant* constants, std::uint32_t constantCount,
                           std::vector<std::uint8_t>& output, bool optimize, std::string* message = nullptr);

    const std::uint32_t* words() const { return m_words; }
    std::size_t wordCount() const { return m_wordCount; }
    const std::vector<InstructionRecord>& instructions() const { return m_instructions; }
    const std::vector<std::uint32_t>& instructionInDegrees() const { return m_instructionInDegrees; }
    const std::vector<std::uint32_t>& instructionUserCounts() const { return m_instructionUserCounts; }
    const std::vector<std::uint32_t>& instructionOrder() const { return m_instructionOrder; }
    const std::vector<std::uint32_t>& results() const { return m_results; }
    const std::vector<SpecConstantSlot>& specializations() const { return m_specializations; }
    const std::vector<std::uint32_t>& decorations() const { return m_decorations; }
    const std::vector<std::uint32_t>& phis() const { return m_phis; }
    const std::vector<UseNode>& listNodes() const { return m_listNodes; }
    std::int32_t defaultSwitchOpConstantInt() const { return m_defaultSwitchOpConstantInt; }
    /// Whether the module has a loop (an OpLoopMerge).
    bool hasLoops() const { return m_hasLoops; }

private:
    bool parseModule(const void* data, std::size_t size);
    bool buildGraph();
    bool sortInstructions();
    void addEdge(std::uint32_t from, std::uint32_t to);

    const std::uint32_t* m_words = nullptr;
    std::size_t m_wordCount = 0;
    std::vector<InstructionRecord> m_instructions;
    std::vector<std::uint32_t> m_instructionInDegrees;
    std::vector<std::uint32_t> m_instructionUserCounts;
    std::vector<std::uint32_t> m_instructionOrder;
    std::vector<std::uint32_t> m_results;
    std::vector<SpecConstantSlot> m_specializations;
    std::vector<std::uint32_t> m_decorations;
    std::vector<std::uint32_t> m_phis;
    std::vector<UseNode> m_listNodes;
    std::int32_t m_defaultSwitchOpConstantInt = -1;
    bool m_parsed = false;  // a failed parse leaves partial tables behind
    std::string* m_message = nullptr;  // where the running parse reports
    bool m_hasLoops = false;
};

}  // namespace Kiln
