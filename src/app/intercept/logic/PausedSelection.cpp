#include "app/intercept/logic/PausedSelection.h"

#include <algorithm>

namespace morvalen::app {

void PausedSelection::applyClick(const std::vector<PausedRequest>& list, int index,
                                 ClickModifiers modifiers) {
    if (index < 0 || index >= static_cast<int>(list.size())) return;
    const Uuid& clicked = list[static_cast<std::size_t>(index)].id;
    if (modifiers.command) {
        if (!ids.erase(clicked)) ids.insert(clicked);
        anchor = index;
    } else if (modifiers.shift && anchor) {
        const int last = std::min(std::max(*anchor, index), static_cast<int>(list.size()) - 1);
        for (int position = std::min(*anchor, index); position <= last; ++position) {
            ids.insert(list[static_cast<std::size_t>(position)].id);
        }
    } else if (modifiers.shift) {
        ids = {clicked};
        anchor = index;
    }
}

void PausedSelection::selectNeighbour(const std::vector<PausedRequest>& list, int index) {
    ids.clear();
    if (list.empty()) return;
    const auto position = std::min(static_cast<std::size_t>(std::max(index, 0)), list.size() - 1);
    ids.insert(list[position].id);
}

std::vector<PausedRequest> PausedSelection::selectedItems(const std::vector<PausedRequest>& list) const {
    std::vector<PausedRequest> items;
    for (const PausedRequest& item : list) {
        if (ids.contains(item.id)) items.push_back(item);
    }
    return items;
}

}  // namespace morvalen::app
