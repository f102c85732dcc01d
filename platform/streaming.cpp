/*
 * Turns components into form text and form text back into components. Reading runs in two stages:
 * TFormParser turns the whole text into ParsedObject records of typed values, then ReadComponents
 * creates components from them. Syntax, class, value and name errors are raised in the first
 * stage, while no component exists yet. FormatValue and ParseValue both choose by the property's
 * Kind, so a new kind needs a branch in each. The records point into the class registry and its
 * property lists, which must stay alive meanwhile.
 */
#include "streaming.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "component.h"
#include "format.h"
#include "properties.h"

namespace zoda {
namespace {

// Takes out the variant alternative that Kind calls for; std::get throws std::bad_variant_access
// when the value holds another type. A placeholder gives an empty text.
std::string FormatValue(const TPropertyInfo& info, const TPropertyValue& value) {
    switch (info.Kind) {
        case TPropertyKind::Boolean:
            return std::get<bool>(value) ? "True" : "False";
        case TPropertyKind::Integer:
            return IntToStr(std::get<std::int32_t>(value));
        case TPropertyKind::Enumeration: {
            const auto ordinal = std::get<std::int32_t>(value);
            // With three names, ordinal 2 gives the last one, while 3 or -1 is written as a
            // number. The sign is tested before the cast, which would turn -1 into a huge index.
            if (ordinal >= 0 && ordinal < static_cast<std::int32_t>(info.EnumNames.size())) {
                return info.EnumNames[static_cast<std::size_t>(ordinal)];
            }
            return IntToStr(ordinal);
        }
        case TPropertyKind::String: {
            std::string quoted = "'";
            // An inner quote is doubled so that ParseString can tell it from the closing one: it's
            // becomes 'it''s'.
            for (char c : std::get<std::string>(value)) {
                quoted += c;
                if (c == '\'') quoted += '\'';
            }
            return quoted + "'";
        }
        case TPropertyKind::Placeholder:
            break;
    }
    return {};
}

std::string_view Trim(std::string_view s) {
    // CR counts as blank because NextLine cuts at LF and leaves the CR of a CR LF line end in
    // place.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A decimal integer with at most one sign: "5", "+5", "-5" (leading zeros allowed). The
// '+' is dropped only when a digit follows, so "+-5", "++5" and "+" stay malformed instead
// of reaching from_chars as "-5", "+5" or "".
std::optional<std::int32_t> ParseInteger(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
    std::int64_t value = 0;
    // Reading into 64 bits lets 2147483648 parse and then fail the range test below; a number too
    // long even for that sets error. Comparing end refuses trailing text, as in 12x.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> ParseString(std::string_view text) {
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\'') {
            // A quote inside must be followed by another that is not the closing one. Three quotes
            // in a row are refused, as i + 2 reaches the size 3; four give a string of one quote.
            if (i + 2 >= text.size() || text[i + 1] != '\'') return std::nullopt;
            ++i;
        }
        value += text[i];
    }
    return value;
}

// Parses one value text for `info`; throws with the line's number when it does not fit.
TPropertyValue ParseValue(const TPropertyInfo& info, std::string_view text, int line) {
    // Makes the exception but leaves the throw to the caller, so each branch of the switch visibly
    // ends.
    auto bad = [&](const std::string& expected) {
        return EFormReadError(line, "bad value '" + std::string(text) + "' for " + info.Name + ": " + expected);
    };
    switch (info.Kind) {
        case TPropertyKind::Boolean:
            if (SameText(text, "True")) return true;
            if (SameText(text, "False")) return false;
            throw bad("expected True or False");
        case TPropertyKind::Integer:
            if (auto value = ParseInteger(text)) return *value;
            throw bad("expected a 32-bit integer");
        case TPropertyKind::Enumeration: {
            for (std::size_t i = 0; i < info.EnumNames.size(); ++i) {
                // The position in EnumNames is the ordinal; it is cast to the 32-bit type
                // FormatValue takes out of the variant.
                if (SameText(text, info.EnumNames[i])) return static_cast<std::int32_t>(i);
            }
            std::string names;
            for (const auto& name : info.EnumNames) names += (names.empty() ? "" : ", ") + name;
            throw bad("expected one of " + names);
        }
        case TPropertyKind::String:
            if (auto value = ParseString(text)) return *value;
            throw bad("expected a quoted string");
        case TPropertyKind::Placeholder:
            break;
    }
    throw EFormReadError(line, "property " + info.Name + " holds no value and cannot be read");
}

struct ParsedProperty {
    const TPropertyInfo* Info;
    TPropertyValue Value;
};

// Line is the header's line, kept so that CheckNamesFree can still name it once parsing is over.
// Class points to the registry's own entry.
struct ParsedObject {
    int Line = 0;
    std::string Name;
    const TClassRegistry::Entry* Class = nullptr;
    std::vector<ParsedProperty> Properties;
};

// Reads its text once, from start to end: pos_ and line_ are not reset, so a second Parse finds no
// lines. The text and the registry are referred to, not copied, and must outlive the parser.
class TFormParser {
public:
    TFormParser(std::string_view text, const TClassRegistry& classes) : text_(text), classes_(classes) {}

    std::vector<ParsedObject> Parse() {
        std::vector<ParsedObject> objects;
        ParsedObject* open = nullptr;
        const TPropertyList* properties = nullptr;
        std::set<const TPropertyInfo*> seen;
        for (std::string_view raw; NextLine(raw);) {
            const std::string_view line = Trim(raw);
            if (line.empty()) continue;
            if (StartsWithWord(line, "object")) {
                if (open != nullptr) throw EFormReadError(line_, "nested objects are not supported; missing 'end'?");
                objects.push_back(ParseHeader(line.substr(6)));
                // The pointer into the vector stays good while the object is open, because another
                // push_back needs open to be null first.
                open = &objects.back();
                properties = open->Class->Properties;
                seen.clear();
            } else if (SameText(line, "end")) {
                if (open == nullptr) throw EFormReadError(line_, "'end' without 'object'");
                open = nullptr;
            } else {
                if (open == nullptr) throw EFormReadError(line_, "expected 'object Name: TClass'");
                open->Properties.push_back(ParseProperty(line, *properties, seen));
            }
        }
        if (open != nullptr) throw EFormReadError(line_ + 1, "missing 'end' of object " + open->Name);
        return objects;
    }

private:
    bool NextLine(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const auto end = text_.find('\n', pos_);
        line = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
        // Stepping past the LF means a final line break adds no empty line, while a last line
        // without one is still returned.
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        ++line_;
        return true;
    }

    static bool StartsWithWord(std::string_view line, std::string_view word) {
        // The blank after the word is required, so a property line such as ObjectCount = 3 is not
        // taken for a header.
        return line.size() > word.size() && SameText(line.substr(0, word.size()), word) &&
               (line[word.size()] == ' ' || line[word.size()] == '\t');
    }

    ParsedObject ParseHeader(std::string_view rest) {
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) throw EFormReadError(line_, "expected 'object Name: TClass'");
        ParsedObject object;
        object.Line = line_;
        object.Name = std::string(Trim(rest.substr(0, colon)));
        const std::string class_name(Trim(rest.substr(colon + 1)));
        // An empty name, as in object : TClass, is let through and later skipped by
        // CheckNamesFree.
        if (!object.Name.empty() && !TComponent::IsValidIdent(object.Name)) {
            throw EFormReadError(line_, "'" + object.Name + "' is not a valid component name");
        }
        object.Class = classes_.Find(class_name);
        if (object.Class == nullptr) throw EFormReadError(line_, "unknown class '" + class_name + "'");
        return object;
    }

    ParsedProperty ParseProperty(std::string_view line, const TPropertyList& properties,
                                 std::set<const TPropertyInfo*>& seen) {
        // The first equals sign splits the line, so a quoted value may contain more of them.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) throw EFormReadError(line_, "expected 'Property = Value'");
        const std::string name(Trim(line.substr(0, equals)));
        const TPropertyInfo* info = properties.Find(name);
        if (info == nullptr) throw EFormReadError(line_, "unknown property '" + name + "'");
        // Placeholders pass this test so that ParseValue can refuse them with the more exact
        // message that they hold no value.
        if (!info->Writable() && info->Kind != TPropertyKind::Placeholder) {
            throw EFormReadError(line_, "property " + info->Name + " is read-only");
        }
        if (!seen.insert(info).second) throw EFormReadError(line_, "property " + info->Name + " given twice");
        return {info, ParseValue(*info, Trim(line.substr(equals + 1)), line_)};
    }

    std::string_view text_;
    const TClassRegistry& classes_;
    std::size_t pos_ = 0;
    int line_ = 0;
};

// Checks names against the owner's components and against earlier objects of the same text, before
// anything is created. A null owner leaves just the second check.
void CheckNamesFree(const std::vector<ParsedObject>& objects, const TComponent* owner) {
    std::vector<std::string> taken;
    for (const auto& object : objects) {
        if (object.Name.empty()) continue;
        const bool clash = (owner != nullptr && owner->FindComponent(object.Name) != nullptr) ||
                           std::any_of(taken.begin(), taken.end(), [&](const auto& n) { return SameText(n, object.Name); });
        if (clash) throw EFormReadError(object.Line, "a component named " + object.Name + " already exists");
        taken.push_back(object.Name);
    }
}

// Walks the component's own property list rather than the file's, so write operations run in
// published order however the file arranges its lines. Properties not given are not set.
void ApplyInPublishedOrder(TComponent& component, const ParsedObject& object) {
    for (const auto& info : component.PublishedProperties().Items()) {
        auto given = std::find_if(object.Properties.begin(), object.Properties.end(),
                                  [&](const ParsedProperty& p) { return SameText(p.Info->Name, info.Name); });
        if (given != object.Properties.end()) info.Set(component, given->Value);
    }
}

}  // namespace

EFormReadError::EFormReadError(int line, const std::string& reason)
    : Exception("form file line " + IntToStr(line) + ": " + reason), line_(line), reason_(reason) {}

// Keeps the address of the property list, so the list must outlive the registry. A second
// registration under the same name, in whatever case, replaces the first.
void TClassRegistry::Register(const std::string& class_name, Factory factory, const TPropertyList& properties) {
    entries_[UpperCase(class_name)] = Entry{std::move(factory), &properties};
}

const TClassRegistry::Entry* TClassRegistry::Find(const std::string& class_name) const {
    auto it = entries_.find(UpperCase(class_name));
    return it == entries_.end() ? nullptr : &it->second;
}

std::string WriteComponent(TComponent& component) {
    // The flag is set before IsStored and Get run, so code behind them can see that the component
    // is being written.
    component.IncludeState(TComponentStateFlag::csWriting);
    std::string text = "object " + component.Name() + ": " + component.ClassName() + "\n";
    for (const auto& info : component.PublishedProperties().Items()) {
        if (!info.IsStored(component)) continue;
        text += "  " + info.Name + " = " + FormatValue(info, info.Get(component)) + "\n";
    }
    text += "end\n";
    component.ExcludeState(TComponentStateFlag::csWriting);
    return text;
}

std::vector<TComponent*> ReadComponents(std::string_view text, TComponent* owner, const TClassRegistry& classes) {
    const std::vector<ParsedObject> objects = TFormParser(text, classes).Parse();
    CheckNamesFree(objects, owner);

    // Until release below, these pointers own the new components: an exception from a write
    // operation destroys those made so far.
    std::vector<std::unique_ptr<TComponent>> created;
    for (const auto& object : objects) {
        created.emplace_back(object.Class->Create(owner));
        TComponent& component = *created.back();
        component.IncludeState(TComponentStateFlag::csLoading);
        component.IncludeState(TComponentStateFlag::csReading);
        component.SetName(object.Name);
        ApplyInPublishedOrder(component, object);
        component.ExcludeState(TComponentStateFlag::csReading);
    }
    std::vector<TComponent*> result;
    // Ownership is handed over for the whole batch before the first Loaded runs, so a Loaded can
    // rely on all objects of the text having their properties applied.
    for (auto& component : created) result.push_back(component.release());
    for (TComponent* component : result) component->Loaded();
    return result;
}

}  // namespace zoda
