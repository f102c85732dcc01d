#pragma once

#include <QKeyEvent>

namespace zoda {

// Virtual key codes the hex box's rules name.
inline constexpr int VK_BACK = 8;
inline constexpr int VK_RETURN = 13;
inline constexpr int VK_DECIMAL = 110;     // numeric-pad decimal key
inline constexpr int VK_OEM_COMMA = 188;
inline constexpr int VK_OEM_PERIOD = 190;

// The other keys a box meets, with the codes its host's key handlers know them by.
inline constexpr int VK_TAB = 9;
inline constexpr int VK_ESCAPE = 27;
inline constexpr int VK_SPACE = 32;
inline constexpr int VK_END = 35;
inline constexpr int VK_HOME = 36;
inline constexpr int VK_LEFT = 37;
inline constexpr int VK_UP = 38;
inline constexpr int VK_RIGHT = 39;
inline constexpr int VK_DOWN = 40;
inline constexpr int VK_DELETE = 46;
inline constexpr int VK_OEM_MINUS = 189;

// A Qt key press as the two codes the box's filters work on: the virtual key of the key-down
// and the character it types (0 when it types none). Letters and digits keep their ASCII
// code as the virtual key; Ctrl with a letter types the control character (Ctrl+V is 22).
struct TKeyCodes {
    int VirtualKey = 0;
    int Char = 0;
};
TKeyCodes TranslateKey(const QKeyEvent& event);

}  // namespace zoda
