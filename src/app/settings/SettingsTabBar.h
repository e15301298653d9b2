#pragma once

#include <QButtonGroup>
#include <QPushButton>
#include <QWidget>

#include <vector>

namespace morvalen::app {

// The row of tab buttons above the settings pages: exactly one is selected; the selected one is
// drawn in the normal text colour on a faint accent, the others in the secondary colour.
class SettingsTabBar : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTabBar(const QStringList& titles, QWidget* parent = nullptr);

    int selected() const { return group_->checkedId(); }
    void select(int index);
    QPushButton& button(int index) { return *buttons_.at(static_cast<std::size_t>(index)); }

Q_SIGNALS:
    void selectedChanged(int index);

private:
    QButtonGroup* group_;
    std::vector<QPushButton*> buttons_;
};

}  // namespace morvalen::app
