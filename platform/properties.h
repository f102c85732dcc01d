#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/platform_export.h"

namespace zoda {

class TComponent;

// How a published property's value is written in a form file.
enum class TPropertyKind {
    Boolean,      // True / False
    Integer,      // 32-bit signed decimal
    Enumeration,  // one of the type's value names
    String,       // single-quoted, '' for a quote
    Placeholder,  // a class-typed property that holds nothing (the About entries)
};

using TPropertyValue = std::variant<bool, std::int32_t, std::string>;

// One published property: how to read it, how to write it (absent: read-only), and whether a
// form file stores it (absent: always, as for a property without a default value).
struct ZODA_PLATFORM_EXPORT TPropertyInfo {
    std::string Name;
    TPropertyKind Kind = TPropertyKind::Integer;
    std::string TypeName;                    // "Boolean", "Integer", "TQUSBLanguage", "TVantrelAbout" ...
    std::vector<std::string> EnumNames;      // value names by ordinal, for enumerations
    std::function<TPropertyValue(const TComponent&)> Get;
    std::function<void(TComponent&, const TPropertyValue&)> Set;
    std::function<bool(const TComponent&)> Stored;

    bool Writable() const { return static_cast<bool>(Set); }
    bool IsStored(const TComponent& component) const;
};

// A component's published properties in declared order.
class ZODA_PLATFORM_EXPORT TPropertyList {
public:
    TPropertyList() = default;
    TPropertyList(std::initializer_list<TPropertyInfo> properties) : properties_(properties) {}
    // A subclass's list: the inherited properties first, then its own.
    TPropertyList(const TPropertyList& inherited, std::initializer_list<TPropertyInfo> own);

    const std::vector<TPropertyInfo>& Items() const { return properties_; }
    // Ignores case, as form files do; nullptr when there is no such property.
    const TPropertyInfo* Find(const std::string& name) const;

private:
    std::vector<TPropertyInfo> properties_;
};

// Builders that keep the component classes' property tables short and typed.
template <class C>
TPropertyInfo BooleanProperty(std::string name, bool (C::*get)() const, void (C::*set)(bool)) {
    TPropertyInfo info{std::move(name), TPropertyKind::Boolean, "Boolean", {}, {}, {}, {}};
    info.Get = [get](const TComponent& c) { return TPropertyValue{(static_cast<const C&>(c).*get)()}; };
    if (set) info.Set = [set](TComponent& c, const TPropertyValue& v) { (static_cast<C&>(c).*set)(std::get<bool>(v)); };
    return info;
}

template <class C>
TPropertyInfo IntegerProperty(std::string name, std::int32_t (C::*get)() const, void (C::*set)(std::int32_t)) {
    TPropertyInfo info{std::move(name), TPropertyKind::Integer, "Integer", {}, {}, {}, {}};
    info.Get = [get](const TComponent& c) { return TPropertyValue{(static_cast<const C&>(c).*get)()}; };
    if (set) {
        info.Set = [set](TComponent& c, const TPropertyValue& v) { (static_cast<C&>(c).*set)(std::get<std::int32_t>(v)); };
    }
    return info;
}

template <class C, class E>
TPropertyInfo EnumProperty(std::string name, std::string type_name, std::vector<std::string> names, E (C::*get)() const,
                           void (C::*set)(E)) {
    TPropertyInfo info{std::move(name), TPropertyKind::Enumeration, std::move(type_name), std::move(names), {}, {}, {}};
    info.Get = [get](const TComponent& c) {
        return TPropertyValue{static_cast<std::int32_t>((static_cast<const C&>(c).*get)())};
    };
    if (set) {
        info.Set = [set](TComponent& c, const TPropertyValue& v) {
            (static_cast<C&>(c).*set)(static_cast<E>(std::get<std::int32_t>(v)));
        };
    }
    return info;
}

template <class C>
TPropertyInfo StringProperty(std::string name, std::string (C::*get)() const, void (C::*set)(const std::string&)) {
    TPropertyInfo info{std::move(name), TPropertyKind::String, "String", {}, {}, {}, {}};
    info.Get = [get](const TComponent& c) { return TPropertyValue{(static_cast<const C&>(c).*get)()}; };
    if (set) {
        info.Set = [set](TComponent& c, const TPropertyValue& v) { (static_cast<C&>(c).*set)(std::get<std::string>(v)); };
    }
    return info;
}

// A class-typed property that never holds an object: listed for designers, never stored.
ZODA_PLATFORM_EXPORT TPropertyInfo PlaceholderProperty(std::string name, std::string type_name);

// Returns `info` with a stored-or-not rule attached.
ZODA_PLATFORM_EXPORT TPropertyInfo StoredWhen(TPropertyInfo info, std::function<bool(const TComponent&)> stored);

}  // namespace zoda
