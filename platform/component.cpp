/*
 * Keeps a tree of components in which each one owns, and in its destructor deletes, the components
 * in its list. That list and the members' owner_ pointers are two halves of one link, which
 * insertion and removal change together. Both announce the change through Notification, which
 * starts at the owner and travels down through what it owns. Names are checked against the
 * siblings on insertion and on renaming, but empty names are exempt, so several unnamed components
 * can share an owner.
 */
#include "component.h"

#include <algorithm>

#include "exception.h"
#include "format.h"
#include "properties.h"

namespace zoda {

TComponent::TComponent(TComponent* owner) {
    if (owner == nullptr) return;
    if (owner->ComponentState().Contains(TComponentStateFlag::csDesigning)) {
        state_.Include(TComponentStateFlag::csDesigning);
    }
    // Only the base part of the object exists here, so its own insert notice runs
    // TComponent::Notification, not a derived override.
    owner->InsertComponent(this);
}

TComponent::~TComponent() {
    state_.Include(TComponentStateFlag::csDestroying);
    while (!components_.empty()) {
        TComponent* last = components_.back();
        components_.pop_back();
        // With owner_ cleared, the child's destructor skips RemoveComponent, so its remaining
        // siblings get no removal notice during this teardown.
        last->owner_ = nullptr;
        delete last;
    }
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty()) return nullptr;
    auto it = std::find_if(components_.begin(), components_.end(),
                           [&](const TComponent* c) { return SameText(c->Name(), name); });
    return it == components_.end() ? nullptr : *it;
}

bool TComponent::IsValidIdent(const std::string& name) {
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !alpha(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || digit(c); });
}

void TComponent::ValidateRename(const std::string& new_name) const {
    if (!new_name.empty() && !IsValidIdent(new_name)) {
        throw Exception("'" + new_name + "' is not a valid component name");
    }
    // A change of case only, "edit1" to "Edit1", must pass here: FindComponent would return this
    // very component and report a clash.
    if (owner_ == nullptr || SameText(new_name, name_)) return;
    if (owner_->FindComponent(new_name) != nullptr) {
        throw Exception("A component named " + new_name + " already exists");
    }
}

void TComponent::SetName(const std::string& name) {
    if (name == name_) return;
    ValidateRename(name);
    name_ = name;
}

void TComponent::InsertComponent(TComponent* component) {
    if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
    if (FindComponent(component->Name()) != nullptr) {
        throw Exception("A component named " + component->Name() + " already exists");
    }
    components_.push_back(component);
    component->owner_ = this;
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it == components_.end()) return;
    // Sent while the component is still listed and owner_ is still set, so the component is told
    // of its own removal too.
    Notification(component, TOperation::opRemove);
    // The notice may have run code that changed the list; look the component up again.
    it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end()) components_.erase(it);
    component->owner_ = nullptr;
}

void TComponent::Loaded() { state_.Exclude(TComponentStateFlag::csLoading); }

void TComponent::Notification(TComponent* component, TOperation operation) {
    // Copy: a receiver may insert or remove components while it is told.
    const std::vector<TComponent*> receivers = components_;
    for (auto it = receivers.rbegin(); it != receivers.rend(); ++it) {
        // An earlier receiver may have removed or deleted this one, so its pointer is looked up in
        // the live list before it is used.
        if (std::find(components_.begin(), components_.end(), *it) != components_.end()) {
            (*it)->Notification(component, operation);
        }
    }
}

const TPropertyList& TComponent::PublishedProperties() const {
    static const TPropertyList none;
    return none;
}

}  // namespace zoda
