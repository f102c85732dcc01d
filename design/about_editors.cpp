#include "about_editors.h"

#include "platform/application.h"

namespace zoda {

// Lines break with LF CR here, as in all of the controller's texts.
const char* const TVantrelAbout::kCaption = "About TVantrel Component";
const char* const TVantrelAbout::kText =
    "TVantrel Component \n\r"
    "Version 1.0.0.8 for C++20 with Qt 6 on Linux\n\r"
    "Drives ZODA-TTL24 cards through the card maker's driver library qlib32, converted into this component\n\r"
    "Written by the ZODA-TTL24 test program team";

// The hex box's text uses the usual CR LF.
const char* const TNibboxAboutInfo::kCaption = "About TNibbox Component";
const char* const TNibboxAboutInfo::kText =
    "TNibbox Component \r\n"
    "Version 1.0.0.19 for C++20 with Qt 6\r\n"
    "Written by the ZODA-TTL24 test program team, 2026";

void TAboutEditor::Edit() { Application().MessageBox(text_, caption_, MB_ICONINFORMATION | MB_OK); }

void RegisterAboutEditors(TPropertyEditorRegistry& registry) {
    registry.Register("TVantrelAbout", [] { return std::make_unique<TVantrelAbout>(); });
    registry.Register("TNibboxAboutInfo", [] { return std::make_unique<TNibboxAboutInfo>(); });
}

}  // namespace zoda
