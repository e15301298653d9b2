#include "app/settings/SettingsPageParts.h"

#include <QFontDatabase>
#include <QHBoxLayout>

namespace morvalen::app {

QVBoxLayout* scrollingColumn(QScrollArea& page, int spacing) {
    page.setWidgetResizable(true);
    page.setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(&page);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(spacing);
    page.setWidget(content);
    return column;
}

QLabel* pageTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    title->setFont(font);
    // The weight by style sheet, which a box's own sheet does not override.
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    return title;
}

QGroupBox* titledBox(const QString& title, QWidget* parent, int spacing) {
    auto* group = new QGroupBox(title, parent);
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: 600; } QGroupBox * { font-weight: normal; }"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(spacing);
    return group;
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

QLabel* headingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    return label;
}

QLabel* monospacedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget* widgetRow(std::initializer_list<QWidget*> widgets, QWidget* parent, const QString& title, int titleWidth) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!title.isEmpty()) {
        auto* label = new QLabel(title, line);
        label->setFixedWidth(titleWidth);
        layout->addWidget(label);
    }
    for (QWidget* widget : widgets) {
        widget->setParent(line);
        layout->addWidget(widget);
    }
    layout->addStretch(1);
    return line;
}

}  // namespace morvalen::app
