#pragma once

#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <memory>

#include "hexentry/hexentry_export.h"
#include "platform/component.h"
#include "platform/properties.h"

namespace zoda {

class TNibboxAboutInfo;
class TNibboxPrivate;

// A single-line box for a 32-bit value in hexadecimal. Typing is limited to hex digits and
// backspace and to `maxlength` characters; on focus loss, on Enter and on the NumRETURN
// trigger the text is turned into Hexvalue and rewritten as zero-padded uppercase hex.
class ZODA_HEXENTRY_EXPORT TNibbox : public QLineEdit, public TComponent {
    Q_OBJECT
    // For Qt Designer and .ui files; uic calls the setters by Qt's naming.
    Q_PROPERTY(int Hexvalue READ Hexvalue WRITE setHexvalue)
    Q_PROPERTY(int maxlength READ maxlength WRITE setMaxlength)
    // QLineEdit's own limit, which the box keeps unlimited and enforces maxlength itself: kept
    // out of Designer's property editor and of .ui files, where it would stand beside maxlength.
    Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength DESIGNABLE false STORED false)

public:
    // Host events, called with the code after the box's own filter; a handler may change it
    // (0 drops the key), as the box itself does.
    std::function<void(TNibbox& sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown;
    std::function<void(TNibbox& sender, char& key)> OnKeyPress;

    explicit TNibbox(TComponent* owner, QWidget* parent = nullptr);
    ~TNibbox() override;
    // A box that no component owns, as forms made from .ui files create it.
    explicit TNibbox(QWidget* parent = nullptr) : TNibbox(static_cast<TComponent*>(nullptr), parent) {}
    explicit TNibbox(std::nullptr_t owner, QWidget* parent = nullptr) : TNibbox(static_cast<TComponent*>(owner), parent) {}

    std::string ClassName() const override { return "TNibbox"; }
    const TPropertyList& PublishedProperties() const override { return Properties(); }
    static const TPropertyList& Properties();

    TNibboxAboutInfo* About() const;
    // Always false: writing true is the command to normalize now.
    bool NumRETURN() const;
    void SetNumRETURN(bool value);
    std::int32_t Hexvalue() const;
    // Stores the value only; the text stays as it is.
    void SetHexvalue(std::int32_t value);
    // The most characters typing may give, and the width of the normalized text; 0 = no limit.
    std::int32_t maxlength() const;
    void Setmaxlength(std::int32_t length);
    // The same setters under the names uic calls (not QLineEdit::setMaxLength).
    void setHexvalue(int value) { SetHexvalue(value); }
    void setMaxlength(int length) { Setmaxlength(length); }

    // Hexvalue := the value of the text; the text := Hexvalue in maxlength hex digits.
    void NormalizeText();

    // The filters, applied in place before the host's handlers and the edit box see the key.
    virtual void KeyDown(int& key, Qt::KeyboardModifiers shift);
    virtual void KeyPress(char& key);

    // Streaming access to the edit box's own published properties.
    std::string Text() const { return text().toStdString(); }
    void SetText(const std::string& text) { setText(QString::fromStdString(text)); }
    std::int32_t Left() const { return x(); }
    void SetLeft(std::int32_t v) { move(v, y()); }
    std::int32_t Top() const { return y(); }
    void SetTop(std::int32_t v) { move(x(), v); }
    std::int32_t Width() const { return width(); }
    void SetWidth(std::int32_t v) { resize(v, height()); }
    std::int32_t Height() const { return height(); }
    void SetHeight(std::int32_t v) { resize(width(), v); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    // Hexvalue, maxlength and the rest of the box's own state, behind a pointer so that the
    // class's layout does not depend on them.
    std::unique_ptr<TNibboxPrivate> nibbox_;
};

// The text as the single-byte characters the conversion reads; characters outside that
// range become one that counts as no digit.
ZODA_HEXENTRY_EXPORT std::string SingleByteText(const QString& text);

}  // namespace zoda
