#include "app/welcome/WelcomeParts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/common/EmojiIcon.h"

namespace morvalen::app::welcome {

namespace {

QFont scaled(double factor, bool bold) {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QLabel* symbolLabel(const QString& symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(emojiPixmap(symbol, size));
    label->setAccessibleName(symbol);
    return label;
}

QWidget* row(const QString& symbol, int symbolSize, int column, const QString& text, const QFont& font,
             QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* icon = symbolLabel(symbol, symbolSize, line);
    icon->setFixedWidth(column);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* label = textLabel(text, font, line);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return line;
}

}  // namespace

QFont titleFont() { return scaled(1.55, true); }
QFont headlineFont() { return scaled(1.0, true); }
QFont subheadlineFont() { return scaled(0.93, false); }
QFont captionFont() { return scaled(0.85, false); }

QFont monospaceFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font().pointSizeF() * 0.93);
    return font;
}

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QWidget* pageHeader(const QString& symbol, const QString& title, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(symbolLabel(symbol, 64, header), 0, Qt::AlignHCenter);
    layout->addWidget(textLabel(title, titleFont(), header), 0, Qt::AlignHCenter);
    return header;
}

QWidget* featureRow(const QString& symbol, const QString& text, QWidget* parent) {
    return row(symbol, 20, 30, text, QApplication::font(), parent);
}

QWidget* infoRow(const QString& symbol, const QString& text, QWidget* parent, const QFont& font) {
    return row(symbol, 16, 24, text, font, parent);
}

}  // namespace morvalen::app::welcome
