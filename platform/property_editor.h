#pragma once

#include <bitset>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "platform/platform_export.h"

namespace zoda {

struct TPropertyInfo;

// What a designer offers for a property.
enum class TPropertyAttribute {
    paValueList,
    paSubProperties,
    paDialog,  // an editor button that opens Edit
    paMultiSelect,
    paAutoUpdate,
    paSortList,
    paReadOnly,
    paRevertable,
};

class ZODA_PLATFORM_EXPORT TPropertyAttributes {
public:
    TPropertyAttributes() = default;
    TPropertyAttributes(std::initializer_list<TPropertyAttribute> attributes) {
        for (auto a : attributes) bits_.set(static_cast<std::size_t>(a));
    }
    bool Contains(TPropertyAttribute a) const { return bits_.test(static_cast<std::size_t>(a)); }
    bool operator==(const TPropertyAttributes&) const = default;

private:
    std::bitset<8> bits_;
};

// A design-time editor of one published property: its value text, its attributes, and what
// pressing its editor button does.
class ZODA_PLATFORM_EXPORT TPropertyEditor {
public:
    virtual ~TPropertyEditor() = default;
    virtual void Edit() {}
    virtual TPropertyAttributes GetAttributes() const {
        return {TPropertyAttribute::paMultiSelect, TPropertyAttribute::paRevertable};
    }
    virtual std::string GetValue() const { return "(unknown)"; }
};

// Maps the type of a published property to its editor, as a designer host looks them up.
class ZODA_PLATFORM_EXPORT TPropertyEditorRegistry {
public:
    using Factory = std::function<std::unique_ptr<TPropertyEditor>()>;
    void Register(const std::string& type_name, Factory factory);
    // nullptr when no editor is registered for the property's type.
    std::unique_ptr<TPropertyEditor> EditorFor(const TPropertyInfo& property) const;

private:
    std::map<std::string, Factory> factories_;
};

}  // namespace zoda
