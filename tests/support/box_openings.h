#pragma once

#include <string>

#include "controller/messages.h"

namespace zoda::testing {

// The first line of message `code` in `language` (about card `card_number`), as a test names a box it expects. The full
// texts are checked against their own literals in the catalogue's tests.
inline std::string BoxOpening(TQUSBLanguage language, msg::TMessageCode code, int card_number = 1) {
    const std::string body = CatalogueBody(language, code, card_number, {});
    return body.substr(0, body.find(kMsgBreak));
}

}  // namespace zoda::testing
