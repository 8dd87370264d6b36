#include "ui/picture_box.h"

#include <QMouseEvent>
#include <QPainter>

namespace penrova::ui {

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent)
{
}

void PictureBox::setPicture(const QString& resource)
{
    picture_ = resource;
    pixmap_ = QPixmap(resource);
    update();
}

void PictureBox::paintEvent(QPaintEvent*)
{
    if (pixmap_.isNull())
        return;
    const QSize fitted = pixmap_.size().scaled(size(), Qt::KeepAspectRatio);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(QPoint(0, 0), fitted), pixmap_);
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace penrova::ui
