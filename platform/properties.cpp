/*
 * Answers whether a form file stores a property and finds properties by name; a linear search
 * serves these lists, which keep their declared order.
 */
#include "properties.h"

#include <algorithm>

#include "format.h"

namespace zoda {

bool TPropertyInfo::IsStored(const TComponent& component) const {
    if (Kind == TPropertyKind::Placeholder || !Get || !Set) return false;
    // Without a rule of its own, a property that can be read and written is stored.
    return !Stored || Stored(component);
}

TPropertyList::TPropertyList(const TPropertyList& inherited, std::initializer_list<TPropertyInfo> own)
    : properties_(inherited.properties_) {
    properties_.insert(properties_.end(), own.begin(), own.end());
}

const TPropertyInfo* TPropertyList::Find(const std::string& name) const {
    // The first match wins, so an inherited entry hides a subclass's entry of the same name. The
    // result points into this list and is valid only as long as it.
    auto it = std::find_if(properties_.begin(), properties_.end(),
                           [&](const TPropertyInfo& p) { return SameText(p.Name, name); });
    return it == properties_.end() ? nullptr : &*it;
}

TPropertyInfo PlaceholderProperty(std::string name, std::string type_name) {
    return TPropertyInfo{std::move(name), TPropertyKind::Placeholder, std::move(type_name), {}, {}, {}, {}};
}

TPropertyInfo StoredWhen(TPropertyInfo info, std::function<bool(const TComponent&)> stored) {
    info.Stored = std::move(stored);
    return info;
}

}  // namespace zoda
