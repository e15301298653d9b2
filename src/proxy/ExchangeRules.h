#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rules/RuleSet.h"

namespace morvalen {

// What the rules matched by a request still have to do to its response; decided once, when the
// request was matched, so the response is changed under the same set the request was.
struct ResponseRules {
    std::shared_ptr<const RuleSet> set;    // keeps the rules below alive
    std::vector<const ActiveRule*> edits;  // setHeader, removeHeader, replaceBody of the response
    std::uint32_t kbps = 0;                // the response's bandwidth limit; 0: none

    bool rewritesBody() const {
        for (const ActiveRule* rule : edits) {
            if (rule->actionAs<ReplaceBodyAction>()) return true;
        }
        return false;
    }
    bool empty() const { return edits.empty() && kbps == 0; }
};

// Bytes per second for a rate in kilobits per second.
inline double bytesPerSecond(std::uint32_t kbps) { return static_cast<double>(kbps) * 1000.0 / 8.0; }

}  // namespace morvalen
