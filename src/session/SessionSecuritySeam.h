#pragma once

#include "security/SecuritySessionSeam.h"
#include "session/SessionManager.h"

namespace morvalen {

// The session's side of the security filter's seam: each call goes to the session.
class SessionSecuritySeam final : public SecuritySessionSeam {
public:
    explicit SessionSecuritySeam(SessionManager& session) : session_(session) {}

    void installCheck(Check check) override { session_.setSecurityCheck(std::move(check)); }
    void setFiltersEnabled(bool enabled) override { session_.securityFiltersEnabled.set(enabled); }
    void reportAlert(SecurityAlert alert) override { session_.handleSecurityAlert(std::move(alert)); }
    void removeAlertsForDomain(const std::string& domain,
                               std::function<void(int)> completion) override {
        session_.removeAlertsForDomain(domain, std::move(completion));
    }
    SecurityAction currentAction() const override { return session_.currentSecurityFilterAction(); }

private:
    SessionManager& session_;
};

}  // namespace morvalen
