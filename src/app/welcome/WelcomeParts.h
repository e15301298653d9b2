#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace morvalen::app::welcome {

// The type scale of the tour, relative to the application font.
QFont titleFont();
QFont headlineFont();
QFont subheadlineFont();
QFont captionFont();
QFont monospaceFont();

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent);

// A page's symbol at 64 pixels over its title.
QWidget* pageHeader(const QString& symbol, const QString& title, QWidget* parent);
// Feature rows: the symbol in a 30-pixel column at title size, then the text.
QWidget* featureRow(const QString& symbol, const QString& text, QWidget* parent);
// Info and security feature rows: the symbol in a 24-pixel column, the text in the smaller font.
// The emoji carry their own colours.
QWidget* infoRow(const QString& symbol, const QString& text, QWidget* parent, const QFont& font = subheadlineFont());

}  // namespace morvalen::app::welcome
