#pragma once

#include <QString>

class QWidget;

namespace penrova::ui {

// Every box Penrova shows goes through here: modal, error icon, one OK button,
// and wide enough for the title bar to show its whole title.
void ShowErrorMessage(QWidget* parent, const QString& title, const QString& text);

// The width a box needs for its title bar to show the whole title.
int TitleRoom(const QWidget& box);

// The application's error display: titled "Penrova", and a message that ends
// in a character above the full stop gains one.
void ShowApplicationError(QWidget* parent, const QString& message);
QString WithFullStop(const QString& message);

} // namespace penrova::ui
