#pragma once

#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/Uuid.h"
#include "session/PausedRequest.h"

namespace morvalen::app {

// The modifier keys of a click on a paused row. Command is the Control key here.
struct ClickModifiers {
    bool command = false;
    bool shift = false;
};

// The multi-selection of the drawer's list mode: ids of paused items and the anchor of range
// selection (a position in the list). Ids of items no longer paused may linger; whoever acts on
// the selection walks the current list and ignores them.
struct PausedSelection {
    std::unordered_set<Uuid> ids;
    std::optional<int> anchor;

    // A click with Command or Shift held. Command toggles the item and moves the anchor to it;
    // Shift adds the range from the anchor to the item (positions past the end skipped) and keeps
    // the anchor; Shift without an anchor selects only the item and anchors there.
    void applyClick(const std::vector<PausedRequest>& list, int index, ClickModifiers modifiers);

    // After a row's own Forward or Drop, once the session has removed it: the item that took its
    // place, or the new last one, becomes the whole selection; nothing when the list is empty.
    void selectNeighbour(const std::vector<PausedRequest>& list, int index);

    // The paused items that are selected, in list order.
    std::vector<PausedRequest> selectedItems(const std::vector<PausedRequest>& list) const;
};

}  // namespace morvalen::app
