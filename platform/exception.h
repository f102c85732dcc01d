#pragma once

#include <stdexcept>
#include <string>

#include "platform/platform_export.h"

namespace zoda {

// Base of every exception the components raise on purpose; carries its message text only.
class ZODA_PLATFORM_EXPORT Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

}  // namespace zoda
