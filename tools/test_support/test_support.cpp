#include "tools/test_support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/environment.h"

namespace zvk::test_support {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvk-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void exit_trap(void*, std::string_view category, std::string_view operation, std::uint32_t target) noexcept {
    std::fprintf(stderr, "trap %.*s/%.*s 0x%08x\n", static_cast<int>(category.size()), category.data(),
                 static_cast<int>(operation.size()), operation.data(), static_cast<unsigned>(target));
    std::fflush(stderr);
    std::_Exit(4);
}

TimingRig::TimingRig() {
    execution::init_timing_memory_map(s);
    s.rdram = ram.data();
    s.icache_tags = icache;
    s.dcache_tags = dcache;
    s.statistics = &stats;
    s.epoch_source = &device_epoch;
    s.count_mirror = &count_copy;
    s.cycle_model = 1;
    s.deadline = ~0ull;
    execution::attach_execution_session(s, session);
    activate();
}

TimingRig::~TimingRig() { ::session_timing_pointer = nullptr; }

void TimingRig::activate() noexcept { ::session_timing_pointer = &s; }

void TimingRig::put_word(std::uint32_t guest, std::uint32_t value) noexcept {
    std::memcpy(ram.data() + (guest - 0x8000'0000u), &value, 4);
}

std::uint32_t TimingRig::word_at(std::uint32_t guest) const noexcept {
    std::uint32_t v;
    std::memcpy(&v, ram.data() + (guest - 0x8000'0000u), 4);
    return v;
}

void TimingRig::map_module(std::uint32_t segment, std::uint32_t ram_address, std::uint32_t table) noexcept {
    put_word(0x8000'0000u + execution::module_table_pointer_offset, table);
    const std::uint32_t row = table + segment * execution::module_table_stride;
    if (row >= 0x8000'0000u && row <= 0x803F'FFFCu) put_word(row, ram_address);
}

void TimingRig::fill_icache(std::uint32_t address) noexcept {
    icache[(address >> 5) & 0x1FF] = {address & execution::cache_tag_mask, 1, 0};
}

void TimingRig::fill_dcache(std::uint32_t address, bool dirty) noexcept {
    dcache[(address >> 4) & 0x1FF] = {address & execution::cache_tag_mask, 1, dirty ? 1u : 0u};
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : m_name(std::move(name)), m_old(platform::get_environment(m_name)) {
    if (value) platform::set_environment(m_name, *value);
    else platform::unset_environment(m_name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_old) platform::set_environment(m_name, *m_old);
    else platform::unset_environment(m_name);
}

platform::ProcessExit run_child(const std::filesystem::path& program, std::vector<std::string> args, Environment set,
                                std::vector<std::string> unset, std::chrono::milliseconds timeout) {
    return run_child({program, std::move(args), std::move(set), std::move(unset), {}}, timeout);
}

platform::ProcessExit run_child(const platform::ProcessOptions& options, std::chrono::milliseconds timeout) {
    return platform::run_process(options, timeout);
}

}  // namespace zvk::test_support
