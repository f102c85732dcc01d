#include "qt_application.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>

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

// QMessageBox sizes itself to its text only; a caption longer than the text would be cut.
void FitCaption(QMessageBox& box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    const int caption_width = QFontMetrics(QApplication::font("QMdiSubWindowTitle")).horizontalAdvance(caption);
    const int frame_buttons = 4 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    grid->addItem(new QSpacerItem(caption_width + frame_buttons, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

QString BoxText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    result.remove(QChar('\r'));
    return result.trimmed();
}

void TQtApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

int TQtApplication::MessageBox(const std::string& text, const std::string& caption, int flags) {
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

}  // namespace zoda
