/*
 * Keeps one factory per property type under its upper-cased name; registering a type again
 * replaces its factory, and a lookup runs the factory anew.
 */
#include "property_editor.h"

#include "format.h"
#include "properties.h"

namespace zoda {

void TPropertyEditorRegistry::Register(const std::string& type_name, Factory factory) {
    factories_[UpperCase(type_name)] = std::move(factory);
}

std::unique_ptr<TPropertyEditor> TPropertyEditorRegistry::EditorFor(const TPropertyInfo& property) const {
    auto it = factories_.find(UpperCase(property.TypeName));
    return it == factories_.end() ? nullptr : it->second();
}

}  // namespace zoda
