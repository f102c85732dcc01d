/*
 * Two version strings, inline so that including files share one definition.
 */
#pragma once

namespace zoda {

inline constexpr char kFileVersion[] = "1.0.0.36";
inline constexpr char kProductVersion[] = "1.0.0.0";

}  // namespace zoda
