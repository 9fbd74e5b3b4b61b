/*
 * Builds the status window once from finished texts; nothing in it changes afterwards, so a new
 * outcome needs a new window. The helpers make widgets without a parent, the constructor arranges
 * them in nested layouts, and installing the root layout gives them to the window, which then
 * deletes them. The buttons are left unconnected here for the creator to wire up.
 */
#include "app/status_window.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace lumbrevane {
namespace {

// Half-transparent text colour, so it follows the palette in light and dark themes.
QColor secondary(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.5f);
  return c;
}

QPushButton* button(const QString& title) {
  auto* b = new QPushButton(title);
  b->setAutoDefault(false);  // Return always means the default button, wherever the focus is
  return b;
}

QLabel* iconLabel(const QIcon& icon) {
  auto* view = new QLabel;
  view->setFixedSize(StatusWindow::iconSize, StatusWindow::iconSize);
  // Asks for enough pixels for the screen: at a ratio of 2, 144 by 144 for the 72-point label.
  view->setPixmap(icon.pixmap(QSize(StatusWindow::iconSize, StatusWindow::iconSize), view->devicePixelRatioF()));
  view->setScaledContents(true);
  return view;
}

QPushButton* link(const QUrl& site) {
  QPushButton* b = button(site.host());
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  QPalette palette = b->palette();
  palette.setColor(QPalette::ButtonText, StatusWindow::linkColor());
  b->setPalette(palette);
  return b;
}

}  // namespace

QLabel* StatusWindow::label(const QString& text, int size, bool bold, const QColor& color) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  l->setMaximumWidth(wrapWidth);
  // The paragraph can carry an error's text, whose "<" or "&" must appear as written and not be
  // read as markup.
  l->setTextFormat(Qt::PlainText);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  QFont font = QApplication::font();
  font.setPixelSize(size);
  font.setBold(bold);
  l->setFont(font);
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, color);
  l->setPalette(palette);
  return l;
}

StatusWindow::StatusWindow(const StatusText& text, const QIcon& icon, const QUrl& site)
    : iconView(iconLabel(icon)),
      headline(label(QString::fromStdString(text.headline), 18, true, palette().color(QPalette::WindowText))),
      paragraph(label(QString::fromStdString(text.paragraph), 13, false, secondary(palette()))),
      uninstallButton(button(QStringLiteral("Uninstall"))),
      siteButton(link(site)),
      openPowerPointButton(button(QStringLiteral("Open PowerPoint"))) {
  // CustomizeWindowHint drops the default title bar controls, so just the title and the close
  // button are requested.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Lumbrevane"));
  setWindowIcon(icon);
  openPowerPointButton->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(uninstallButton);
  buttons->addWidget(siteButton);
  buttons->addStretch(1);  // the flexible gap: "Open PowerPoint" sits at the right edge
  buttons->addWidget(openPowerPointButton);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  texts->addWidget(headline);  // each fills the column up to the wrap width, from its left edge
  texts->addWidget(paragraph);

  auto* header = new QHBoxLayout;
  header->setSpacing(18);
  header->addWidget(iconView, 0, Qt::AlignTop);
  header->addLayout(texts);
  header->setAlignment(texts, Qt::AlignTop);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 24, 24, 20);
  root->setSpacing(22);
  root->addLayout(header);
  root->addLayout(buttons);
  root->addStretch(1);  // the content keeps to the top, as the window is taller than most texts need

  // The wrapped text decides the height: a layout needing 300 gives 520 by 300, one needing 200
  // stays at 260. Margins, icon and spacing leave 520 - 48 - 72 - 18 = 382 for the texts, enough
  // for wrapWidth.
  setFixedSize(windowWidth, std::max(windowHeight, root->totalHeightForWidth(windowWidth)));
  // Centres on the area free of docks and bars, which needs the final size set above. On a free
  // area of 1440 by 900 from the origin, a 520 by 260 window lands at 460, 320.
  if (const QScreen* s = screen())
    move(s->availableGeometry().center() - rect().center());
}

}  // namespace lumbrevane
