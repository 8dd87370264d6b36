#include "ui/flag_button.h"

#include "ui/picture_box.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

namespace penrova::ui {

FlagButton::FlagButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void FlagButton::setPicture(const QString& resource)
{
    picture_ = resource;
    pixmap_ = LoadPicture(resource);
    update();
}

QSize FlagButton::sizeHint() const
{
    return pixmap_.isNull() ? QSize(16, 16) : pixmap_.size();
}

void FlagButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawPicture(painter, pixmap_, size());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

} // namespace penrova::ui
