#pragma once

#include <memory>
#include <mutex>

#include "rules/RuleSet.h"

namespace morvalen {

// The rules in force: one whole set, swapped for another on a reload. The proxy takes the set
// once per exchange (a CONNECT, a request) and keeps it to the end, so an exchange in flight
// finishes under the rules it began with. Any thread.
class RulesInForce {
public:
    RulesInForce() : rules_(std::make_shared<const RuleSet>()) {}

    std::shared_ptr<const RuleSet> current() const {
        std::lock_guard lock(mutex_);
        return rules_;
    }
    void replace(std::shared_ptr<const RuleSet> rules) {
        if (!rules) rules = std::make_shared<const RuleSet>();
        std::lock_guard lock(mutex_);
        rules_.swap(rules);
        // The old set goes when its last exchange does; not under the lock.
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const RuleSet> rules_;
};

}  // namespace morvalen
