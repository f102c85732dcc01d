#pragma once

#include <bitset>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_export.h"

namespace zoda {

class TPropertyList;

// The framework's state flags of a component.
enum class TComponentStateFlag {
    csLoading,
    csReading,
    csWriting,
    csDestroying,
    csDesigning,
    csAncestor,
    csUpdating,
    csFixups,
    csFreeNotification,
    csInline,
    csDesignInstance,
};

class ZODA_PLATFORM_EXPORT TComponentState {
public:
    TComponentState() = default;
    TComponentState(std::initializer_list<TComponentStateFlag> flags) {
        for (auto flag : flags) Include(flag);
    }
    bool Contains(TComponentStateFlag flag) const { return bits_.test(Index(flag)); }
    bool ContainsAny(const TComponentState& other) const { return (bits_ & other.bits_).any(); }
    void Include(TComponentStateFlag flag) { bits_.set(Index(flag)); }
    void Exclude(TComponentStateFlag flag) { bits_.reset(Index(flag)); }

private:
    static std::size_t Index(TComponentStateFlag flag) { return static_cast<std::size_t>(flag); }
    std::bitset<11> bits_;
};

enum class TOperation { opInsert, opRemove };

// Base of every component: an owner that destroys what it owns, a name unique among its
// owner's components, state flags, and the framework's hooks (Loaded, Notification, SetName).
class TComponentPrivate;

class ZODA_PLATFORM_EXPORT TComponent {
public:
    explicit TComponent(TComponent* owner);
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    // Destroys the owned components (last inserted first), then leaves the owner, which
    // tells its remaining components of the removal.
    virtual ~TComponent();

    const std::string& Name() const;
    // Throws Exception for a name that is no identifier or that a sibling already has.
    virtual void SetName(const std::string& name);

    TComponent* Owner() const;
    const std::vector<TComponent*>& Components() const;
    // Finds an owned component by name, ignoring case; nullptr when there is none.
    TComponent* FindComponent(const std::string& name) const;

    const TComponentState& ComponentState() const;
    // For the framework (streaming, designer hosts); components never set their own flags.
    void IncludeState(TComponentStateFlag flag);
    void ExcludeState(TComponentStateFlag flag);

    // Takes ownership of `component` and tells every owned component (itself included).
    void InsertComponent(TComponent* component);
    // Gives up ownership of `component` after telling every owned component.
    void RemoveComponent(TComponent* component);

    // Called once after the component's properties were read from a form file.
    virtual void Loaded();
    // Told of every component inserted into or removed from the owner; the base passes the
    // notice on to the components this one owns.
    virtual void Notification(TComponent* component, TOperation operation);

    // The class name used in form files ("TVantrel").
    virtual std::string ClassName() const = 0;
    // The published properties, in the order form files store them.
    virtual const TPropertyList& PublishedProperties() const;

    static bool IsValidIdent(const std::string& name);

private:
    friend class TComponentPrivate;
    // The owner, the owned components, the name and the state flags, behind a pointer so that
    // the classes derived from this one do not depend on their layout.
    std::unique_ptr<TComponentPrivate> d_;
};

}  // namespace zoda
