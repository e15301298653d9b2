#pragma once

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QString>

namespace morvalen::app {

// A titled box of the inspector; its layout is a column.
QGroupBox* makeBox(const QString& title, QWidget* parent, const QColor& titleColour = {});

// White semibold text on a rounded coloured background: the protocol and operation badges.
QLabel* makeBadge(const QString& text, const QColor& background, QWidget* parent);

// Text from the traffic: plain (never read as HTML), selectable, wrapped.
QLabel* makeTrafficLabel(const QString& text, QWidget* parent);

}  // namespace morvalen::app
