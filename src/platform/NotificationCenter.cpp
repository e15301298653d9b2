/*
 * Sends all names through one shared signal, where each observer's wrapper filters for its own
 * name.
 */
#include "platform/NotificationCenter.h"

namespace morvalen {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

SignalConnection NotificationCenter::addObserver(std::string name, std::function<void()> observer) {
    return posted_.connect([name = std::move(name), observer = std::move(observer)](
                               const std::string& postedName) {
        // The match is exact, case included, and a name nobody observes passes without effect.
        if (postedName == name) observer();
    });
}

void NotificationCenter::post(std::string_view name) const { posted_.emit(std::string(name)); }

}  // namespace morvalen
