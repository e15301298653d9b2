#include "proxy/RequestRules.h"

#include <filesystem>

#include <asio/steady_timer.hpp>

#include "platform/Log.h"
#include "platform/PrivateFiles.h"
#include "platform/Url.h"
#include "proxy/ClientChannel.h"
#include "proxy/FlowControl.h"
#include "proxy/ForwardPipeline.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/ProxyContext.h"
#include "proxy/StreamedRequestBody.h"
#include "rules/RuleEdits.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"RequestRules"};

// The file a mapLocal rule answers from, or why it cannot be read. Read on the connection's loop:
// a local answer is meant to be small, and it is capped as a collected body is.
std::optional<std::string> readLocalFile(const std::string& path, std::string& contents) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return "cannot read " + path + ": " + error.message();
    if (size > kMaxCollectedBodyBytes) return path + " is larger than 64 MiB";
    if (const auto failed = readWholeFile(path, contents)) {
        return "cannot read " + path + ": " + failed.message();
    }
    return std::nullopt;
}

void answerOwn(ClientChannel& connection, const ForwardPlan& plan, int status,
               http::HttpHeaders headers, std::string body, std::string error = {}) {
    sendAnswer(connection, status, headers, body, plan.head.method);
    recordOwnAnswer(connection, plan, status, std::move(headers), std::move(body), std::move(error));
    finishAnsweredExchange(connection, plan);
}

void answerBlocked(ClientChannel& connection, ForwardPlan& plan, const ActiveRule& rule) {
    plan.rulesActed.push_back(rule.label());
    std::string text = blockedByRuleText(rule.label());
    http::HttpHeaders headers{{"Content-Type", "text/plain; charset=utf-8"},
                              {"Content-Length", std::to_string(text.size())},
                              {"X-Blocked-By", "Morvalen-Rules"}};
    kLog.verbose("[PROXY] Blocked by a rule: " + plan.head.method + " " + plan.url());
    answerOwn(connection, plan, rule.actionAs<BlockAction>()->status, std::move(headers), std::move(text));
}

void answerFromFile(ClientChannel& connection, ForwardPlan& plan, const ActiveRule& rule) {
    const MapLocalAction& local = *rule.actionAs<MapLocalAction>();
    plan.rulesActed.push_back(rule.label());
    std::string body;
    if (auto problem = readLocalFile(local.file, body)) {
        // The user asked for this file: a 502 that says why is clearer than the origin's answer.
        const std::string reason = "the rule \"" + rule.label() + "\" " + *problem;
        std::string text = badGatewayText(reason);
        http::HttpHeaders headers{{"Content-Type", "text/plain; charset=utf-8"},
                                  {"Content-Length", std::to_string(text.size())}};
        answerOwn(connection, plan, 502, std::move(headers), std::move(text), reason);
        return;
    }
    if (local.status == 204 || local.status == 304) body.clear();  // answers without a body
    http::HttpHeaders headers = local.headers;
    if (!headers.contains("Content-Type")) headers.add("Content-Type", contentTypeForFile(local.file));
    headers.remove("Content-Length");
    headers.remove("Transfer-Encoding");
    headers.add("Content-Length", std::to_string(body.size()));
    kLog.verbose("[PROXY] Answered from " + local.file + ": " + plan.head.method + " " + plan.url());
    answerOwn(connection, plan, local.status, std::move(headers), std::move(body));
}

// A replaceBody rule of the request side, on the collected body.
void replaceInRequestBody(ForwardPlan& plan, const ActiveRule& rule) {
    if (plan.streamedBody) {
        plan.rulesActed.push_back(rule.label() + " (not applied: the body is larger than 64 MiB)");
        return;
    }
    if (const auto coding = plan.head.headers.first("Content-Encoding")) {
        plan.rulesActed.push_back(rule.label() + " (not applied: the body is " + std::string(*coding) +
                                  "-encoded)");
        return;
    }
    const auto type = plan.head.headers.first("Content-Type");
    if (!isTextContent(type.value_or(""), plan.bodyBytes)) return;  // only text is replaced in
    const BodyReplacement outcome = replaceInBody(rule, plan.bodyBytes);
    if (!outcome.problem.empty()) {
        plan.rulesActed.push_back(rule.label() + " (not applied: " + outcome.problem + ")");
    } else if (outcome.changed) {
        plan.bodyEdited = true;
        plan.rulesActed.push_back(rule.label());
    }
}

void continueAfterLatency(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan,
                          std::chrono::milliseconds latency) {
    // The timer lives in its own completion: a connection that goes meanwhile drops the plan.
    auto timer = std::make_shared<asio::steady_timer>(connection->loop(), latency);
    auto shared = std::make_shared<ForwardPlan>(std::move(plan));
    timer->async_wait([timer, shared, weak = std::weak_ptr(connection)](const std::error_code& error) {
        if (error) return;
        auto current = weak.lock();
        if (!current || !current->isActive() || current->exchangeSerial() != shared->exchangeSerial) return;
        runBreakpointStage(current, std::move(*shared));
    });
}

}  // namespace

void runRuleStage(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan) {
    const auto& inForce = connection->context().rules;
    std::shared_ptr<const RuleSet> set = inForce ? inForce->current() : nullptr;
    if (!set || !set->hasEnabledRules()) {
        runBreakpointStage(connection, std::move(plan));
        return;
    }
    const auto url = Url::parse(plan.recordURL);
    const RuleSubject subject(plan.recordURL, url ? url->host : std::string(), plan.head.method);
    const std::vector<const ActiveRule*> matched = set->matching(subject);
    for (const ActiveRule* rule : matched) {
        if (rule->actionAs<BlockAction>()) {
            answerBlocked(*connection, plan, *rule);
            return;
        }
        if (rule->actionAs<MapLocalAction>()) {
            answerFromFile(*connection, plan, *rule);
            return;
        }
    }
    auto response = std::make_shared<ResponseRules>();
    const ThrottleAction* throttle = nullptr;
    bool retargeted = false;
    for (const ActiveRule* rule : matched) {
        if (const auto* remote = rule->actionAs<MapRemoteAction>()) {
            if (retargeted) continue;
            retargeted = true;
            const auto target = mappedRemoteUrl(plan.recordURL, rule->urlGlob(), remote->to);
            ModifiedRequest edit;
            edit.url = target;
            const auto problem = target ? applyModifiedRequest(plan, edit)
                                        : std::optional<std::string>("the URL cannot be mapped");
            plan.rulesActed.push_back(problem ? rule->label() + " (not applied: " + *problem + ")"
                                              : rule->label());
            if (!problem) kLog.verbose("[PROXY] Mapped to " + plan.url());
        } else if (const auto* header = rule->actionAs<SetHeaderAction>(); header && header->side == RuleSide::response) {
            response->edits.push_back(rule);
        } else if (const auto* remove = rule->actionAs<RemoveHeaderAction>();
                   remove && remove->side == RuleSide::response) {
            response->edits.push_back(rule);
        } else if (rule->actionAs<SetHeaderAction>() || rule->actionAs<RemoveHeaderAction>()) {
            if (applyHeaderRule(*rule, RuleSide::request, plan.head.headers)) {
                plan.rulesActed.push_back(rule->label());
            }
        } else if (const auto* replace = rule->actionAs<ReplaceBodyAction>()) {
            if (replace->side == RuleSide::response) {
                response->edits.push_back(rule);
            } else {
                replaceInRequestBody(plan, *rule);
            }
        } else if (const auto* slow = rule->actionAs<ThrottleAction>(); slow && !throttle) {
            throttle = slow;
            plan.rulesActed.push_back(rule->label());
        }
    }
    if (throttle) {
        response->kbps = throttle->kbps;
        plan.uploadKbps = throttle->kbps;
    }
    if (!response->empty()) {
        response->set = std::move(set);
        plan.responseRules = std::move(response);
    }
    if (throttle && throttle->latencyMs > 0) {
        continueAfterLatency(connection, std::move(plan), std::chrono::milliseconds(throttle->latencyMs));
        return;
    }
    runBreakpointStage(connection, std::move(plan));
}

}  // namespace morvalen
