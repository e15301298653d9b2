#include "app/inspector/logic/InspectorViewMode.h"

namespace morvalen::app {

std::string_view title(InspectorViewMode mode) { return mode == InspectorViewMode::graphql ? "GraphQL" : "Raw"; }

InspectorViewMode viewModeAfterSelection(InspectorViewMode current, std::optional<ProtocolType> type) {
    if (type == ProtocolType::graphql) return InspectorViewMode::graphql;
    if (type == ProtocolType::jsonrpc) return current;
    return InspectorViewMode::raw;
}

bool offersViewModeChoice(ProtocolType type) { return type == ProtocolType::graphql; }

}  // namespace morvalen::app
