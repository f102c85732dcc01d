#pragma once

#include <string>

#include "platform/property_editor.h"

namespace zoda {

// An About entry's editor: the value text "(About)", an editor button, and an information
// box with the component's caption and text.
class TAboutEditor : public TPropertyEditor {
public:
    void Edit() override;
    TPropertyAttributes GetAttributes() const override { return {TPropertyAttribute::paDialog}; }
    std::string GetValue() const override { return "(About)"; }

protected:
    TAboutEditor(const char* caption, const char* text) : caption_(caption), text_(text) {}

private:
    const char* caption_;
    const char* text_;
};

// Editor of TVantrel's About entry; its text breaks lines with LF CR.
class TVantrelAbout : public TAboutEditor {
public:
    TVantrelAbout() : TAboutEditor(kCaption, kText) {}
    static const char* const kCaption;
    static const char* const kText;
};

// Editor of TNibbox's About entry; its text breaks lines with CR LF.
class TNibboxAboutInfo : public TAboutEditor {
public:
    TNibboxAboutInfo() : TAboutEditor(kCaption, kText) {}
    static const char* const kCaption;
    static const char* const kText;
};

// Registers both editors under the types of the About properties.
void RegisterAboutEditors(TPropertyEditorRegistry& registry);

}  // namespace zoda
