// The status window: the launch's outcome as a headline and a paragraph, and the buttons for the actions.
#pragma once

#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QString>
#include <QUrl>

#include "app/status_text.h"

class QLabel;
class QPushButton;

namespace lumbrevane {

// Sizes are in device-independent pixels, which is what the desktop's points are.
class StatusWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr int windowWidth = 520;
  static constexpr int windowHeight = 260;  // grows only when a long error text needs more
  static constexpr int wrapWidth = 380;
  static constexpr int iconSize = 72;

  // The site link's colour.
  static QColor linkColor() { return QColor::fromRgbF(0.545f, 0.082f, 0.22f, 1.0f); }

  // Built whole, not yet shown; the link's title is the site's domain name.
  StatusWindow(const StatusText& text, const QIcon& icon, const QUrl& site);

  // A wrapping label in the system font of `size`, bold or regular, in `color`, wrapping at wrapWidth.
  static QLabel* label(const QString& text, int size, bool bold, const QColor& color);

  QLabel* const iconView;
  QLabel* const headline;
  QLabel* const paragraph;
  QPushButton* const uninstallButton;
  QPushButton* const siteButton;
  QPushButton* const openPowerPointButton;
};

}  // namespace lumbrevane
