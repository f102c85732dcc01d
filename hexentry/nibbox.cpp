#include "nibbox.h"

#include <QFocusEvent>
#include <QInputMethodEvent>

#include "hexentry/hex.h"
#include "hexentry/key_codes.h"
#include "platform/format.h"

namespace zoda {
namespace {

constexpr std::int32_t kDefaultMaxLength = 8;
constexpr int kUnlimited = 32767;

// Backspace counts as allowed because it arrives as a character too and would otherwise be
// dropped.
bool IsHexKey(char c) {
    return c == VK_BACK || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string SingleByteText(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    // One byte for each UTF-16 unit keeps every digit at its distance from the right, which
    // decides its weight in HexToValue.
    for (QChar c : text) bytes.push_back(static_cast<char>(c.unicode() > 0xFF ? 0xFF : c.unicode()));
    return bytes;
}

class TNibboxPrivate {
public:
    TNibboxAboutInfo* FAbout = nullptr;
    bool FNumRETURN = false;
    std::int32_t FHexvalue = 0;
    std::int32_t FMaxLength = 0;
};

namespace {

// Whether typing `characters` more (over the selection) stays within `max_length`.
bool RoomFor(const QLineEdit& box, std::int32_t max_length, int characters) {
    if (max_length <= 0) return true;
    return box.text().size() - box.selectedText().size() + characters <= max_length;
}

}  // namespace

TNibbox::TNibbox(TComponent* owner, QWidget* parent)
    : QLineEdit(parent), TComponent(owner), nibbox_(std::make_unique<TNibboxPrivate>()) {
    // The box enforces its own limit on typing only: Qt's would also cut text set from code.
    QLineEdit::setMaxLength(kUnlimited);
    Setmaxlength(kDefaultMaxLength);
}

const TPropertyList& TNibbox::Properties() {
    // Built on the first call and shared by all boxes; the maxlength condition casts its component
    // to TNibbox, so the list fits only such objects.
    static const TPropertyList properties{
        IntegerProperty("Left", &TNibbox::Left, &TNibbox::SetLeft),
        IntegerProperty("Top", &TNibbox::Top, &TNibbox::SetTop),
        IntegerProperty("Width", &TNibbox::Width, &TNibbox::SetWidth),
        IntegerProperty("Height", &TNibbox::Height, &TNibbox::SetHeight),
        StoredWhen(IntegerProperty("maxlength", &TNibbox::maxlength, &TNibbox::Setmaxlength),
                   [](const TComponent& c) { return static_cast<const TNibbox&>(c).maxlength() != 0; }),
        StringProperty("Text", &TNibbox::Text, &TNibbox::SetText),
        PlaceholderProperty("About", "TNibboxAboutInfo"),
        BooleanProperty("NumRETURN", &TNibbox::NumRETURN, &TNibbox::SetNumRETURN),
        IntegerProperty("Hexvalue", &TNibbox::Hexvalue, &TNibbox::SetHexvalue),
    };
    return properties;
}

TNibbox::~TNibbox() = default;

TNibboxAboutInfo* TNibbox::About() const { return nibbox_->FAbout; }
bool TNibbox::NumRETURN() const { return nibbox_->FNumRETURN; }
std::int32_t TNibbox::Hexvalue() const { return nibbox_->FHexvalue; }
void TNibbox::SetHexvalue(std::int32_t value) { nibbox_->FHexvalue = value; }
std::int32_t TNibbox::maxlength() const { return nibbox_->FMaxLength; }
void TNibbox::Setmaxlength(std::int32_t length) { nibbox_->FMaxLength = length; }

void TNibbox::SetNumRETURN(bool value) {
    if (!value) return;
    NormalizeText();
    nibbox_->FNumRETURN = false;
}

void TNibbox::NormalizeText() {
    nibbox_->FHexvalue = HexToValue(SingleByteText(text()));
    setText(QString::fromStdString(IntToHex(nibbox_->FHexvalue, nibbox_->FMaxLength)));
}

void TNibbox::KeyDown(int& key, Qt::KeyboardModifiers shift) {
    if (key == VK_DECIMAL || key == VK_OEM_COMMA || key == VK_OEM_PERIOD) key = 0;
    // The handler runs even when the filter has set the key to 0, so it can restore the key by
    // giving it another code.
    if (OnKeyDown) OnKeyDown(*this, key, shift);
}

void TNibbox::KeyPress(char& key) {
    if (!IsHexKey(key)) key = 0;
    if (OnKeyPress) OnKeyPress(*this, key);
}

void TNibbox::keyPressEvent(QKeyEvent* event) {
    // Enter normalizes, as leaving the box does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) NormalizeText();

    const TKeyCodes codes = TranslateKey(*event);
    int key = codes.VirtualKey;
    KeyDown(key, event->modifiers());
    const bool key_down_dropped = key == 0;

    if (codes.Char == 0) {
        if (key_down_dropped) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    char typed = static_cast<char>(codes.Char);
    KeyPress(typed);
    if (typed == 0 || (typed != VK_BACK && !RoomFor(*this, nibbox_->FMaxLength, 1))) {
        event->accept();
        return;
    }
    if (!key_down_dropped && typed == static_cast<char>(codes.Char)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // A handler replaced the character (or dropped the key-down): the box gets the new one.
    const auto byte = static_cast<unsigned char>(typed);
    if (byte == VK_BACK) {
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QLineEdit::keyPressEvent(&backspace);
    } else {
        const QString text(QChar(static_cast<char16_t>(byte)));
        QKeyEvent replaced(QEvent::KeyPress, QKeySequence(text)[0].key(), Qt::NoModifier, text);
        QLineEdit::keyPressEvent(&replaced);
    }
    event->accept();
}

void TNibbox::focusOutEvent(QFocusEvent* event) {
    // A context menu takes the focus only for a moment; the user has not left the box.
    if (event->reason() != Qt::PopupFocusReason) NormalizeText();
    // Runs after normalizing, so slots on editingFinished see the rewritten text.
    QLineEdit::focusOutEvent(event);
}

void TNibbox::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text is typed text: it passes the same character filter.
    QString allowed;
    for (QChar c : event->commitString()) {
        char typed = static_cast<char>(c.unicode() > 0xFF ? 0xFF : c.unicode());
        KeyPress(typed);
        if (typed != 0 && typed != VK_BACK) allowed += QChar(static_cast<char16_t>(static_cast<unsigned char>(typed)));
    }
    if (!RoomFor(*this, nibbox_->FMaxLength, static_cast<int>(allowed.size()))) allowed.clear();
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(allowed, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
}

}  // namespace zoda
