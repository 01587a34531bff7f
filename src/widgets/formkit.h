// The small form kit every screen builds with: the program's colours and font, coloured panels,
// flat tool buttons, drop-down buttons, and placing a window in the middle of its owner or screen.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QMenu;
class QToolButton;
class QWidget;

namespace lq {

// Bars, panels and fixed grid cells.
inline QColor PanelColour() { return QColor(214, 224, 237); }
// Selected or focused grid cells.
inline QColor SelectedColour() { return QColor(192, 220, 192); }
// Information bars.
inline QColor InfoColour() { return QColor(221, 215, 236); }

// The window font: the named family, then installed CJK fonts.
QFont ProgramFont(const QString& family = QStringLiteral("宋体"), int pixelSize = 13);

// Fills the widget's background with the colour.
void PaintBackground(QWidget& widget, const QColor& colour = PanelColour());
// A new panel filled with the colour (objectName set when name is given).
QWidget* ColouredPanel(QWidget* parent, const char* name = nullptr, const QColor& colour = PanelColour());
// A flat text button.
QToolButton* ToolButton(QWidget* parent, const char* name, const QString& text);
// A flat button that opens the menu on a click.
QToolButton* DropDownButton(QWidget* parent, const char* name, const QString& caption, QMenu* menu);

// A glyph from the Adwaita icon theme (by icon name) or, when the theme is not installed, one
// drawn from the mark character on a tinted tile.
QIcon ButtonGlyph(const QString& iconName, const QString& mark, const QColor& tint);

// Places a window in the middle of its owner (nothing without one).
void CenterOnParent(QWidget& window, QWidget* owner);
// Places a top-level window in the middle of the primary screen's free area.
void CenterOnScreen(QWidget& window);

}  // namespace lq
