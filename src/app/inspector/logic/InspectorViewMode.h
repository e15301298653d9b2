#pragma once

#include <optional>
#include <string_view>

#include "proxy/ProtocolType.h"

namespace morvalen::app {

// What the inspector shows for a GraphQL exchange: the GraphQL view or the raw sections.
enum class InspectorViewMode { graphql, raw };

// "GraphQL", "Raw".
std::string_view title(InspectorViewMode mode);

// The mode after the selection's protocol type changed (nothing: no selection). GraphQL opens
// in the GraphQL view, JSON-RPC keeps the mode, anything else switches to raw.
InspectorViewMode viewModeAfterSelection(InspectorViewMode current, std::optional<ProtocolType> type);

// Whether the pane offers the GraphQL/Raw choice for an exchange of this type: only where the
// choice changes what is shown.
bool offersViewModeChoice(ProtocolType type);

}  // namespace morvalen::app
