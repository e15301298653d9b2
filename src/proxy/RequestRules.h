#pragma once

#include <memory>

#include "proxy/ForwardPlan.h"

namespace morvalen {

class ClientChannel;

// The rules stage of a request, after the security check (a request it blocked never gets here)
// and before the request breakpoint. The rules in force are taken once for the exchange; those
// that match act in file order:
// - the first block or mapLocal answers the request itself, and nothing else acts;
// - the first mapRemote retargets the request; setHeader, removeHeader and replaceBody of the
//   request change it, those of the response are left to the response (plan.responseRules);
// - the first throttle delays the request by its latency (on a timer of the connection's loop)
//   and limits the bandwidth both ways.
// The rules that changed something are listed on the exchange's record.
void runRuleStage(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan);

}  // namespace morvalen
