#pragma once

#include <functional>
#include <string>

#include "proxy/CaptureHooks.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

// What the security filter needs of the session it guards, owned by the filter's layer so that
// the filter knows no session: the session's side implements it, the composition root hands one
// to the filter.
class SecuritySessionSeam {
public:
    // The check the capture engine runs before forwarding (see CaptureHooks::checkRequest).
    using Check = std::function<void(const std::string& url, const std::string& method,
                                     const http::HttpHeaders& headers, const std::string& body,
                                     const Uuid& transactionId,
                                     const std::shared_ptr<const ClientProcess>& client,
                                     CaptureHooks::SecurityCompletion completion)>;

    virtual ~SecuritySessionSeam() = default;
    // Installs the check (empty: every request passes). Any thread.
    virtual void installCheck(Check check) = 0;
    // Main thread.
    virtual void setFiltersEnabled(bool enabled) = 0;
    // One finding, for the session to list, store and deliver. Any thread.
    virtual void reportAlert(SecurityAlert alert) = 0;
    // Main thread; completion (main thread) gets how many alerts went.
    virtual void removeAlertsForDomain(const std::string& domain,
                                       std::function<void(int)> completion) = 0;
    // The action for the next completed check. Any thread.
    virtual SecurityAction currentAction() const = 0;
};

}  // namespace morvalen
