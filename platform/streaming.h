#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exception.h"

namespace zoda {

class TComponent;
class TPropertyList;

// Refusal of a form file: Line() is the 1-based line at fault, Reason() says what is wrong.
class EFormReadError : public Exception {
public:
    EFormReadError(int line, const std::string& reason);
    int Line() const { return line_; }
    const std::string& Reason() const { return reason_; }

private:
    int line_;
    std::string reason_;
};

// The component classes a form file may name, each with the way to create one for an owner.
class TClassRegistry {
public:
    using Factory = std::function<TComponent*(TComponent* owner)>;
    struct Entry {
        Factory Create;
        const TPropertyList* Properties;  // the class's published properties, known before creating one
    };
    void Register(const std::string& class_name, Factory factory, const TPropertyList& properties);
    // nullptr when the class is not registered (names compare ignoring case).
    const Entry* Find(const std::string& class_name) const;

private:
    std::map<std::string, Entry> entries_;
};

// The form-file text of `component`:
//   object Name: TClass
//     Property = Value      (stored properties, in published order)
//   end
std::string WriteComponent(TComponent& component);

// Reads every object of `text` into new components owned by `owner`: each property is applied
// through its write operation in published order, then every new component's Loaded runs.
// Bad input throws EFormReadError before anything is created, so the owner's existing
// components are never touched; returns the new components in file order.
std::vector<TComponent*> ReadComponents(std::string_view text, TComponent* owner, const TClassRegistry& classes);

}  // namespace zoda
