#pragma once

#include <QWidget>

#include <vector>

namespace morvalen::test {

// The widgets Tab stops at in a window, in order: the focus chain as QWidget walks it on Tab,
// without the widgets that take no keyboard focus, are hidden or disabled.
inline std::vector<QWidget*> tabStops(QWidget& window) {
    std::vector<QWidget*> stops;
    for (QWidget* widget = window.nextInFocusChain(); widget != &window; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isVisibleTo(&window) && widget->isEnabled()) {
            stops.push_back(widget);
        }
    }
    return stops;
}

}  // namespace morvalen::test
