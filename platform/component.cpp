#include "component.h"

#include <algorithm>

#include "exception.h"
#include "format.h"
#include "properties.h"

namespace zoda {

class TComponentPrivate {
public:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::string name_;
    TComponentState state_;

    static TComponentPrivate& Of(TComponent& component) { return *component.d_; }
    void ValidateRename(const std::string& new_name) const;
};

TComponent::TComponent(TComponent* owner) : d_(std::make_unique<TComponentPrivate>()) {
    if (owner == nullptr) return;
    if (owner->ComponentState().Contains(TComponentStateFlag::csDesigning)) {
        d_->state_.Include(TComponentStateFlag::csDesigning);
    }
    owner->InsertComponent(this);
}

TComponent::~TComponent() {
    d_->state_.Include(TComponentStateFlag::csDestroying);
    while (!d_->components_.empty()) {
        TComponent* last = d_->components_.back();
        d_->components_.pop_back();
        TComponentPrivate::Of(*last).owner_ = nullptr;
        delete last;
    }
    if (d_->owner_ != nullptr) d_->owner_->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty()) return nullptr;
    auto it = std::find_if(d_->components_.begin(), d_->components_.end(),
                           [&](const TComponent* c) { return SameText(c->Name(), name); });
    return it == d_->components_.end() ? nullptr : *it;
}

bool TComponent::IsValidIdent(const std::string& name) {
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !alpha(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || digit(c); });
}

void TComponentPrivate::ValidateRename(const std::string& new_name) const {
    if (!new_name.empty() && !TComponent::IsValidIdent(new_name)) {
        throw Exception("'" + new_name + "' is not a valid component name");
    }
    if (owner_ == nullptr || SameText(new_name, name_)) return;
    if (owner_->FindComponent(new_name) != nullptr) {
        throw Exception("A component named " + new_name + " already exists");
    }
}

void TComponent::SetName(const std::string& name) {
    if (name == d_->name_) return;
    d_->ValidateRename(name);
    d_->name_ = name;
}

void TComponent::InsertComponent(TComponent* component) {
    TComponent* previous_owner = TComponentPrivate::Of(*component).owner_;
    if (previous_owner != nullptr) previous_owner->RemoveComponent(component);
    if (FindComponent(component->Name()) != nullptr) {
        throw Exception("A component named " + component->Name() + " already exists");
    }
    d_->components_.push_back(component);
    TComponentPrivate::Of(*component).owner_ = this;
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    auto it = std::find(d_->components_.begin(), d_->components_.end(), component);
    if (it == d_->components_.end()) return;
    Notification(component, TOperation::opRemove);
    // The notice may have run code that changed the list; look the component up again.
    it = std::find(d_->components_.begin(), d_->components_.end(), component);
    if (it != d_->components_.end()) d_->components_.erase(it);
    TComponentPrivate::Of(*component).owner_ = nullptr;
}

void TComponent::Loaded() { d_->state_.Exclude(TComponentStateFlag::csLoading); }

void TComponent::Notification(TComponent* component, TOperation operation) {
    // Copy: a receiver may insert or remove components while it is told.
    const std::vector<TComponent*> receivers = d_->components_;
    for (auto it = receivers.rbegin(); it != receivers.rend(); ++it) {
        if (std::find(d_->components_.begin(), d_->components_.end(), *it) != d_->components_.end()) {
            (*it)->Notification(component, operation);
        }
    }
}

const std::string& TComponent::Name() const { return d_->name_; }
TComponent* TComponent::Owner() const { return d_->owner_; }
const std::vector<TComponent*>& TComponent::Components() const { return d_->components_; }
const TComponentState& TComponent::ComponentState() const { return d_->state_; }
void TComponent::IncludeState(TComponentStateFlag flag) { d_->state_.Include(flag); }
void TComponent::ExcludeState(TComponentStateFlag flag) { d_->state_.Exclude(flag); }

const TPropertyList& TComponent::PublishedProperties() const {
    static const TPropertyList none;
    return none;
}

}  // namespace zoda
