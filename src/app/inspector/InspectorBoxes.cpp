/*
 * Builds the small styled widgets that the inspector's views are put together from. Each widget is
 * handed its parent at once, and the parent then owns it.
 */
#include "app/inspector/InspectorBoxes.h"

#include <QVBoxLayout>

namespace morvalen::app {

QGroupBox* makeBox(const QString& title, QWidget* parent, const QColor& titleColour) {
    auto* box = new QGroupBox(title, parent);
    // The title sub-control only: a font or colour set on the box would reach its contents.
    QString style = QStringLiteral("QGroupBox::title { font-weight: 600; ");
    // An invalid colour, which is the default argument, leaves the title in its usual colour.
    if (titleColour.isValid()) style += QStringLiteral("color: %1; ").arg(titleColour.name());
    box->setStyleSheet(style + QStringLiteral("}"));
    // Callers reach this layout through box->layout() and cast it to QVBoxLayout, so its type has
    // to stay.
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(6);
    return box;
}

QLabel* makeBadge(const QString& text, const QColor& background, QWidget* parent) {
    auto* badge = new QLabel(text, parent);
    badge->setTextFormat(Qt::PlainText);
    badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 4px; "
                                        "padding: 2px 8px; font-weight: 600; }")
                             .arg(background.name()));
    // Fixed both ways, so a row with spare room does not stretch the coloured background beyond
    // the text.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

QLabel* makeTrafficLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace morvalen::app
