/*
 * Splits one Qt key press into a key code and a character code, each worked out on its own from
 * the event. The box filters the key code first and the character second. A character of 0 marks a
 * key that types nothing, which skips the character filter.
 */
#include "key_codes.h"

namespace zoda {
namespace {

int VirtualKeyOf(const QKeyEvent& event) {
    const int key = event.key();
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    // Tested before the switch, which would give these keypad keys the main keyboard's codes.
    if (keypad && (key == Qt::Key_Period || key == Qt::Key_Comma)) return VK_DECIMAL;
    switch (key) {
        case Qt::Key_Comma: return VK_OEM_COMMA;
        case Qt::Key_Period: return VK_OEM_PERIOD;
        case Qt::Key_Backspace: return VK_BACK;
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_Space: return VK_SPACE;
        case Qt::Key_Tab: return VK_TAB;
        case Qt::Key_Delete: return VK_DELETE;
        case Qt::Key_Left: return VK_LEFT;
        case Qt::Key_Up: return VK_UP;
        case Qt::Key_Right: return VK_RIGHT;
        case Qt::Key_Down: return VK_DOWN;
        case Qt::Key_Home: return VK_HOME;
        case Qt::Key_End: return VK_END;
        case Qt::Key_Minus: return VK_OEM_MINUS;
        default: break;
    }
    // Qt's codes for these keys equal ASCII, so they need no mapping.
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return key;
    return key & 0xFF;
}

int CharOf(const QKeyEvent& event) {
    const int key = event.key();
    // These keys are settled by key code, because the control-character test on the text below
    // would turn them into 0.
    if (key == Qt::Key_Backspace) return VK_BACK;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return VK_RETURN;
    if (key == Qt::Key_Escape) return VK_ESCAPE;
    if (key == Qt::Key_Tab) return VK_TAB;
    const bool control = event.modifiers().testFlag(Qt::ControlModifier);
    // Taken from the key for the same reason: 'V' - 'A' + 1 = 22 whatever the text holds.
    if (control && key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
    const QString text = event.text();
    // Empty text, or a character that needs two UTF-16 units, counts as typing nothing.
    if (text.size() != 1) return 0;
    const char16_t unit = text.at(0).unicode();
    // Editing and cursor keys type nothing, whatever text the platform attaches to them.
    if (unit < 0x20 || unit == 0x7F) return 0;
    // Outside the single-byte range: a character that no digit rule accepts.
    return unit > 0xFF ? 0xFF : unit;
}

}  // namespace

TKeyCodes TranslateKey(const QKeyEvent& event) { return {VirtualKeyOf(event), CharOf(event)}; }

}  // namespace zoda
