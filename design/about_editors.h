#pragma once

#include "platform/property_editor.h"

namespace zoda {

// Editor of TVantrel's About entry: "(About)" with an editor button that shows the component's
// information box.
class TVantrelAbout : public TPropertyEditor {
public:
    void Edit() override;
    TPropertyAttributes GetAttributes() const override { return {TPropertyAttribute::paDialog}; }
    std::string GetValue() const override { return "(About)"; }
    static const char* const kCaption;
    static const char* const kText;
};

// Editor of TNibbox's About entry.
class TNibboxAboutInfo : public TPropertyEditor {
public:
    void Edit() override;
    TPropertyAttributes GetAttributes() const override { return {TPropertyAttribute::paDialog}; }
    std::string GetValue() const override { return "(About)"; }
    static const char* const kCaption;
    static const char* const kText;
};

// Registers both editors under the types of the About properties.
void RegisterAboutEditors(TPropertyEditorRegistry& registry);

}  // namespace zoda
