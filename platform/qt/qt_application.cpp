#include "qt_application.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zoda {
namespace {

QMessageBox::Icon IconOf(int flags) {
    switch (flags & 0xF0) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// QMessageBox sizes itself to its text (its own allowance for the caption assumes a narrow
// title font and little frame); a spacer row makes its layout, and so the box, wide enough.
void FitCaption(QMessageBox& box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    const QMargins margins = grid->contentsMargins();
    const int width = BoxMinimumWidth(caption) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

std::string MissingDisplayText(const std::string& program) {
    return program + ": needs a display, and none can be opened (DISPLAY or WAYLAND_DISPLAY unset or not reachable).\n" +
           program + ": start it in a desktop session, or under Xvfb: xvfb-run " + program + "\n";
}

std::string g_program_name;
QtMessageHandler g_previous_handler = nullptr;

// Qt ends with a fatal message when no platform plugin can start, which for us is a display
// that cannot be opened; say so instead of Qt's advice to reinstall, and exit as without one.
void FatalAsMissingDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && QGuiApplication::primaryScreen() == nullptr) {
        std::fputs(MissingDisplayText(g_program_name).c_str(), stderr);
        std::_Exit(1);
    }
    if (g_previous_handler != nullptr) g_previous_handler(type, context, message);
}

// The platform Qt will try first: QT_QPA_PLATFORM's first entry without its options, or
// empty when Qt chooses by itself.
QString RequestedPlatform() {
    const QString setting = qEnvironmentVariable("QT_QPA_PLATFORM");
    return setting.section(';', 0, 0).section(':', 0, 0).trimmed();
}

bool DisplaySet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Qt presses a focused push button with Space, and with Enter only when it is a dialog's
// default button; users of this window expect Enter to press whatever button has the focus.
class EnterPressesButtons final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || !button->hasFocus() || !button->isEnabled()) return false;
        if (!key->isAutoRepeat()) button->click();
        return true;
    }
};

}  // namespace

QString BoxText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    result.remove(QChar('\r'));
    return result.trimmed();
}

int BoxMinimumWidth(const QString& caption) {
    // Window managers draw captions in a bold face of the desktop's own, mostly somewhat
    // larger than its text; measure with that, so the estimate errs on the wide side. The
    // desktop's font, not the program's: a program may set a smaller one for its own text.
    QFont title_font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title_font.setBold(true);
    if (title_font.pixelSize() > 0) {
        title_font.setPixelSize(title_font.pixelSize() * 5 / 4);
    } else {
        title_font.setPointSizeF(title_font.pointSizeF() * 5 / 4);
    }
    const int caption_width = QFontMetrics(title_font).horizontalAdvance(caption);
    // The window icon at the left and iconify, maximize and close at the right, each about a
    // title bar high, plus the frame's borders and the gaps between them.
    const int button = std::max(QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight), 18);
    return caption_width + 4 * button + 2 * button;
}

void TQtApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

int TQtApplication::MessageBox(const std::string& text, const std::string& caption, int flags, int) {
    const QString title = QString::fromStdString(caption);
    QMessageBox box(IconOf(flags), title, BoxText(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::Ok);
    FitCaption(box, title);
    box.exec();
    return IDOK;
}

void TQtApplication::ShowMessage(const std::string& text) {
    const QString title = QString::fromStdString(Title());
    QMessageBox box(QMessageBox::NoIcon, title, BoxText(text), QMessageBox::Ok, QApplication::activeWindow());
    FitCaption(box, title);
    box.exec();
}

void TQtApplication::SetTitle(const std::string& title) {
    TApplication::SetTitle(title);
    QApplication::setApplicationName(QString::fromStdString(title));
}

void PreferPlainEventDispatcher() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

bool CheckDisplay(const std::string& program, std::ostream& errors) {
    const QString platform = RequestedPlatform();
    const bool missing = (platform.isEmpty() && !DisplaySet("DISPLAY") && !DisplaySet("WAYLAND_DISPLAY")) ||
                         (platform == QLatin1String("xcb") && !DisplaySet("DISPLAY"));
    if (missing) {
        errors << MissingDisplayText(program);
        return false;
    }
    g_program_name = program;
    g_previous_handler = qInstallMessageHandler(FatalAsMissingDisplay);
    return true;
}

void PressButtonsOnEnter(QCoreApplication& application) {
    static const QString kFilterName = QStringLiteral("zoda_enter_presses_buttons");
    if (application.findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly) != nullptr) return;
    auto* filter = new EnterPressesButtons(&application);
    filter->setObjectName(kFilterName);
    application.installEventFilter(filter);
}

}  // namespace zoda
