#pragma once

#include <string>

namespace zoda {

enum class TQUSBLanguage : int;

// Line break of the controller's texts: LF, then CR.
inline constexpr char kMsgBreak[] = "\n\r";

// The body of message `code` (1..11) in `language`, with `card_number` for the card placeholder
// and `detail` inserted unchanged; empty for any other code or language. The caller appends the
// final break.
std::string CatalogueBody(TQUSBLanguage language, int code, int card_number, const std::string& detail);

// Codes 5 to 7 are test messages; every other code is an error.
bool IsTestMessage(int code);

}  // namespace zoda
