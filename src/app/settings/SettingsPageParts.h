#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <initializer_list>

namespace morvalen::app {

// The parts the settings pages are built of, so the pages look alike.

// Makes `page` a frameless scrolling page and returns the column, 20 px from every edge, that
// its parts go into.
QVBoxLayout* scrollingColumn(QScrollArea& page, int spacing);
// The page's title: larger and semibold.
QLabel* pageTitle(const QString& text, QWidget* parent);
// A box with a bold title (none when empty) over a column of normal-weight parts.
QGroupBox* titledBox(const QString& title, QWidget* parent, int spacing);
// Secondary text under a control or a title: wrapped, a little smaller.
QLabel* captionLabel(const QString& text, QWidget* parent);
QLabel* headingLabel(const QString& text, QWidget* parent);
// A value the user may copy by hand: monospaced and selectable.
QLabel* monospacedLabel(const QString& text, QWidget* parent);
// The widgets side by side from the left, with space after them; `title`, when not empty, first
// in a label `titleWidth` wide.
QWidget* widgetRow(std::initializer_list<QWidget*> widgets, QWidget* parent, const QString& title = {},
                   int titleWidth = 0);

}  // namespace morvalen::app
