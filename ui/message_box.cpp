#include "ui/message_box.h"

#include <QMessageBox>

namespace penrova::ui {

void ShowErrorMessage(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
}

QString WithFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowApplicationError(QWidget* parent, const QString& message)
{
    ShowErrorMessage(parent, QStringLiteral("Penrova"), WithFullStop(message));
}

} // namespace penrova::ui
