/*
 * Builds a new message box from the stored texts and button titles at each call, runs it modally
 * and turns the clicked button's position into the answer.
 */
#include "platform/qt/alert.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace lumbrevane::platform::qt {

int Alert::runModal() {
  QMessageBox box;
  box.setWindowTitle(QGuiApplication::applicationDisplayName());
  box.setText(QString::fromStdString(message));
  box.setInformativeText(QString::fromStdString(informative));
  if (QIcon icon = QGuiApplication::windowIcon(); !icon.isNull())
    box.setIconPixmap(icon.pixmap(64, 64));

  // Kept in the order of `buttons`, however the desktop arranges them, because the index makes the
  // answer: the third button returns 1000 + 2 = 1002.
  std::vector<QPushButton*> added;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // The roles place the buttons where the desktop puts a dialog's own and its cancel button.
    const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    added.push_back(box.addButton(QString::fromStdString(buttons[i]), role));
  }
  if (added.empty())
    added.push_back(box.addButton(QMessageBox::Ok));
  box.setDefaultButton(added.front());
  // A lone button is both the default and the escape button.
  box.setEscapeButton(added.back());

  box.exec();
  for (std::size_t i = 0; i < added.size(); ++i)
    if (box.clickedButton() == added[i])
      return firstButtonReturn + static_cast<int>(i);
  return 0;
}

}  // namespace lumbrevane::platform::qt
