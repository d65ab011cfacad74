#include "platform/key_names.h"

#include <array>

namespace zvk::platform {
namespace {

struct KeyNameRow {
    std::int32_t code;
    std::string_view name;
};

// The names a US keyboard layout gives each key's scan code (extended keys with their extended
// names); letters and digits are their own character.
constexpr KeyNameRow named_keys[] = {
    {0x03, "Break"},        {0x08, "Backspace"},    {0x09, "Tab"},          {0x0C, "Num 5"},
    {0x0D, "Enter"},        {0x10, "Shift"},        {0x11, "Ctrl"},         {0x12, "Alt"},
    {0x13, "Pause"},        {0x14, "Caps Lock"},    {0x1B, "Esc"},          {0x20, "Space"},
    {0x21, "Page Up"},      {0x22, "Page Down"},    {0x23, "End"},          {0x24, "Home"},
    {0x25, "Left"},         {0x26, "Up"},           {0x27, "Right"},        {0x28, "Down"},
    {0x2C, "Print Screen"}, {0x2D, "Insert"},       {0x2E, "Delete"},       {0x5B, "Left Windows"},
    {0x5C, "Right Windows"}, {0x5D, "Application"}, {0x60, "Num 0"},        {0x61, "Num 1"},
    {0x62, "Num 2"},        {0x63, "Num 3"},        {0x64, "Num 4"},        {0x65, "Num 5"},
    {0x66, "Num 6"},        {0x67, "Num 7"},        {0x68, "Num 8"},        {0x69, "Num 9"},
    {0x6A, "Num *"},        {0x6B, "Num +"},        {0x6D, "Num -"},        {0x6E, "Num Del"},
    {0x6F, "Num /"},        {0x90, "Num Lock"},     {0x91, "Scroll Lock"},  {0xA0, "Shift"},
    {0xA1, "Right Shift"},  {0xA2, "Ctrl"},         {0xA3, "Right Ctrl"},   {0xA4, "Alt"},
    {0xA5, "Right Alt"},    {0xBA, ";"},            {0xBB, "="},            {0xBC, ","},
    {0xBD, "-"},            {0xBE, "."},            {0xBF, "/"},            {0xC0, "`"},
    {0xDB, "["},            {0xDC, "\\"},           {0xDD, "]"},            {0xDE, "'"},
    {0xE2, "\\"},
};

constexpr std::string_view letters_and_digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

constexpr std::array<std::string_view, 24> function_keys{
    "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

}  // namespace

std::string_view key_name_of_virtual_key(std::int32_t virtual_key) noexcept {
    if (virtual_key >= '0' && virtual_key <= '9') return letters_and_digits.substr(static_cast<std::size_t>(virtual_key - '0'), 1);
    if (virtual_key >= 'A' && virtual_key <= 'Z')
        return letters_and_digits.substr(static_cast<std::size_t>(virtual_key - 'A' + 10), 1);
    if (virtual_key >= 0x70 && virtual_key <= 0x87) return function_keys[static_cast<std::size_t>(virtual_key - 0x70)];
    for (const KeyNameRow& row : named_keys) {
        if (row.code == virtual_key) return row.name;
    }
    return {};
}

}  // namespace zvk::platform
