#include "ui/message_box.h"

#include <QGridLayout>
#include <QMessageBox>

namespace penrova::ui {

int TitleRoom(const QWidget& box)
{
    // The system draws the title bar, in a font of its own beside the box's
    // icon and up to three buttons; a box no wider than its text cuts the
    // title short ("Ponów u…bu pracy!"). Room for the title in a bold font
    // somewhat larger than the box's, and for three buttons and the icon.
    QFont font = box.font();
    font.setBold(true);
    if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() * 23 / 20);
    else
        font.setPointSizeF(font.pointSizeF() * 1.15);
    return QFontMetrics(font).horizontalAdvance(box.windowTitle()) + 3 * 40 + 32;
}

void ShowErrorMessage(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    // The box sizes itself to its layout: a row of that width widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(TitleRoom(box), 0), grid->rowCount(), 0, 1,
                      grid->columnCount());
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
