#include "proxy/ForwardPipeline.h"

#include <asio/post.hpp>

#include "platform/AsciiCase.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/ClientAttribution.h"
#include "proxy/ClientChannel.h"
#include "proxy/Http2OriginSession.h"
#include "proxy/Http2OriginStream.h"
#include "proxy/ProxyContext.h"
#include "proxy/FlowControl.h"
#include "proxy/HopByHop.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/PacedUpload.h"
#include "proxy/RecordRedaction.h"
#include "proxy/RequestRules.h"
#include "proxy/ResponseHandler.h"
#include "proxy/StreamedRequestBody.h"
#include "proxy/TlsProxyHandler.h"
#include "proxy/UpstreamConnection.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"ForwardPipeline"};

using Step = std::function<void(const std::shared_ptr<ClientChannel>&)>;

// Runs step on the connection's event loop if the connection is still open and still on the
// exchange it was started for; otherwise the step is dropped (the client has gone or moved on).
void continueOnLoop(const std::weak_ptr<ClientChannel>& weak, std::uint64_t serial, Step step) {
    auto connection = weak.lock();
    if (!connection) return;
    auto run = [weak, serial, step = std::move(step)] {
        auto current = weak.lock();
        if (!current || !current->isActive() || current->exchangeSerial() != serial) return;
        step(current);
    };
    if (connection->loop().get_executor().running_in_this_thread()) {
        run();
        return;
    }
    // The reference taken here goes with the step to the loop: dropped on this thread (a lookup
    // or check thread) it could be the connection's last, and the proxy's shared parts would then
    // be torn down on a thread of a pool they own.
    auto& loop = connection->loop();
    asio::post(loop, [held = std::move(connection), run = std::move(run)] { run(); });
}

// Answers a request held at a breakpoint with a 502 saying why, and records the exchange so:
// a client never gets an empty reply, and the record shows what it got.
void answerHeldRequest(ClientChannel& connection, const ForwardPlan& plan,
                       const std::string& reason) {
    sendError(connection, plan.head.method, reason);
    const std::string text = badGatewayText(reason);
    recordOwnAnswer(connection, plan, 502,
                    {{"Content-Type", "text/plain; charset=utf-8"},
                     {"Content-Length", std::to_string(text.size())}},
                    text, reason);
    finishAnsweredExchange(connection, plan);
}

}  // namespace

void recordOwnAnswer(ClientChannel& connection, const ForwardPlan& plan, int status,
                     http::HttpHeaders headers, std::string body, std::string error) {
    const auto url = Url::parse(plan.recordURL);
    const TransactionCallback record = connection.transactionRecorder();
    if (!url || !record) return;
    Transaction::Fields fields;
    fields.timestamp = plan.startTime;
    fields.method = plan.head.method;
    fields.url = plan.recordURL;
    fields.host = url->hasHost() ? url->host : "unknown";
    fields.path = url->path;
    fields.statusCode = status;
    fields.duration = secondsBetween(plan.startTime, now());
    fields.requestHeaders = redactedRecordHeaders(plan.head.headers);
    fields.requestBody = plan.bodyBytes;
    fields.requestBodyWireSize = plan.bodyBytes.size();
    fields.responseHeaders = std::move(headers);
    fields.responseBodyWireSize = body.size();
    fields.responseBody = std::move(body);
    fields.error = std::move(error);
    fields.rules = plan.rulesActed;
    if (connection.clientProtocol() != "HTTP/1.1") fields.httpVersion = std::string(connection.clientProtocol());
    fields.protocolType = Transaction::detectProtocol(fields.method, fields.url,
                                                      fields.requestHeaders, fields.requestBody);
    record(Transaction(plan.transactionId, std::move(fields)));
}

void runBreakpointStage(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan) {
    CaptureHooks& hooks = *connection->context().hooks;
    if (!hooks.interceptingRequests()) {
        performForward(connection, std::move(plan));
        return;
    }
    const std::string filter = hooks.interceptFilter();
    if (!filter.empty() && plan.url().find(filter) == std::string::npos) {
        performForward(connection, std::move(plan));
        return;
    }
    if (plan.streamedBody) {
        kLog.verbose("[PROXY] Not pausing " + plan.head.method + " " + plan.url() +
                     ": its body is larger than 64 MiB and is streamed to the origin");
        performForward(connection, std::move(plan));
        return;
    }
    const std::uint64_t serial = plan.exchangeSerial;
    auto shared = std::make_shared<ForwardPlan>(std::move(plan));
    // Held first: the answer may come at once, on this very thread.
    connection->holdAtBreakpoint([weak = std::weak_ptr(connection), shared] {
        if (auto current = weak.lock()) {
            answerHeldRequest(*current, *shared,
                              "the proxy stopped while the request was paused at a breakpoint");
        }
    });
    // As for the security check: the session copies what it shows, the plan is read in place.
    hooks.interceptRequest(
        shared->head.method, shared->url(), shared->head.headers, shared->bodyBytes,
        [weak = std::weak_ptr(connection), serial, shared](ModifiedRequest modified) {
            continueOnLoop(weak, serial,
                           [shared, modified = std::move(modified)](
                               const std::shared_ptr<ClientChannel>& current) {
                               // Stopping the proxy may have answered it meanwhile.
                               if (!current->releaseFromBreakpoint()) return;
                               if (modified.shouldDrop) {
                                   answerHeldRequest(*current, *shared,
                                                     "the request was dropped at a breakpoint");
                                   return;
                               }
                               if (auto problem = applyModifiedRequest(*shared, modified)) {
                                   sendError(*current, shared->head.method, *problem);
                                   finishAnsweredExchange(*current, *shared);
                                   return;
                               }
                               performForward(current, std::move(*shared));
                           });
        });
}

namespace {

// Sets the Host field in place (keeping its position), or puts one first.
void setHost(http::HttpHeaders& headers, const std::string& value) {
    auto& fields = headers.fields();
    bool found = false;
    std::erase_if(fields, [&](http::HttpHeader& field) {
        if (!equalsIgnoringAsciiCase(field.name, "Host")) return false;
        if (found) return true;
        found = true;
        field.value = value;
        return false;
    });
    if (!found) fields.insert(fields.begin(), http::HttpHeader{"Host", value});
}

// Methods whose request may reach the origin twice without a different outcome.
bool isIdempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" ||
           method == "DELETE";
}

std::string defaultAuthority(const ForwardPlan& plan) {
    const bool defaultPort = plan.port == defaultPortOf(plan.useTls ? "https" : "http");
    return authorityText(plan.host, defaultPort ? std::nullopt : std::optional<int>(plan.port));
}

// Points the plan at an edited URL. The same origin keeps its connection details (inside a
// tunnel, the client's Host too); another scheme, host or port is connected to as a plain
// request to that URL would be: verified TLS for https, Host from the URL.
std::optional<std::string> retarget(ForwardPlan& plan, const std::string& edited) {
    const auto url = Url::parse(edited);
    if (!url) return "the edited URL is not a valid URL";
    if (!url->hasHost()) {
        if (!plan.inTunnel) return "the edited URL must be absolute (http:// or https://)";
        plan.head.uri = url->requestTarget();
        plan.recordURL = tunnelURL(plan.useTls ? "https" : "http",
                                   plan.serverName.empty() ? plan.host : plan.serverName, plan.port,
                                   plan.head.uri);
        return std::nullopt;
    }
    if (url->scheme != "http" && url->scheme != "https") {
        return "the edited URL's scheme " + url->scheme + " is not supported";
    }
    const bool tls = url->scheme == "https";
    const auto port = static_cast<std::uint16_t>(url->port.value_or(defaultPortOf(url->scheme)));
    const std::string& currentHost = plan.serverName.empty() ? plan.host : plan.serverName;
    const bool sameOrigin =
        tls == plan.useTls && port == plan.port && equalsIgnoringAsciiCase(url->host, currentHost);
    if (sameOrigin && plan.inTunnel) {
        plan.head.uri = url->requestTarget();
        plan.recordURL = tunnelURL(url->scheme, currentHost, port, plan.head.uri);
        return std::nullopt;
    }
    plan.host = url->host;
    plan.port = port;
    plan.useTls = tls;
    plan.serverName.clear();
    plan.inTunnel = false;
    plan.authority = authorityText(url->host, url->port);
    plan.head.uri = edited;
    plan.recordURL = urlWithoutUserInfo(edited);
    return std::nullopt;
}

}  // namespace

namespace {

void runCheckStage(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan) {
    CaptureHooks& hooks = *connection->context().hooks;
    if (!hooks.securityFiltersEnabled()) {
        runRuleStage(connection, std::move(plan));
        return;
    }
    const std::uint64_t serial = plan.exchangeSerial;
    auto shared = std::make_shared<ForwardPlan>(std::move(plan));
    // The check copies what it keeps; the plan is read in place (it is only moved on in the
    // completion, after the check has taken its copies).
    // The check runs once the client is known (runRequestStages), so its alerts can name it.
    const auto& attribution = connection->attribution();
    hooks.checkRequest(
        shared->url(), shared->head.method, shared->head.headers, shared->bodyBytes,
        shared->transactionId, attribution ? attribution->process() : nullptr,
        [weak = std::weak_ptr(connection), serial, shared](SecurityCheckResult result) {
            continueOnLoop(weak, serial,
                           [shared, result = std::move(result)](
                               const std::shared_ptr<ClientChannel>& current) {
                               if (result.shouldBlock) {
                                   sendBlockedResponse(*current, shared->head.method, result.alerts);
                                   finishAnsweredExchange(*current, *shared);
                                   return;
                               }
                               runRuleStage(current, std::move(*shared));
                           });
        });
}

}  // namespace

void runRequestStages(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan) {
    const auto& attribution = connection->attribution();
    if (!attribution) {
        runCheckStage(connection, std::move(plan));
        return;
    }
    // The client is named while it still waits for its answer (ClientAttribution).
    const std::uint64_t serial = plan.exchangeSerial;
    auto shared = std::make_shared<ForwardPlan>(std::move(plan));
    attribution->whenResolved([weak = std::weak_ptr(connection), serial, shared] {
        continueOnLoop(weak, serial, [shared](const std::shared_ptr<ClientChannel>& current) {
            runCheckStage(current, std::move(*shared));
        });
    });
}

std::optional<std::string> applyModifiedRequest(ForwardPlan& plan, const ModifiedRequest& modified) {
    if (modified.url && *modified.url != plan.recordURL) {
        if (auto problem = retarget(plan, *modified.url)) return problem;
    }
    if (modified.body && *modified.body != plan.bodyBytes) {
        plan.bodyBytes = *modified.body;
        plan.bodyEdited = true;
    }
    if (modified.method && !modified.method->empty()) plan.head.method = *modified.method;
    if (modified.headers && *modified.headers != plan.head.headers) {
        plan.head.headers = *modified.headers;
    }
    return std::nullopt;
}

std::optional<http::HttpRequestHead> upstreamRequestHead(const ForwardPlan& plan) {
    http::HttpRequestHead head = plan.head;
    if (!plan.inTunnel || head.uri.empty() || head.uri[0] != '/') {
        const auto url = Url::parse(head.uri);
        if (!url || (!plan.inTunnel && !url->hasHost())) return std::nullopt;
        head.uri = url->requestTarget();
    }
    removeHopByHopFields(head.headers, requestsUpgrade(plan.head));
    if (!plan.inTunnel) {
        setHost(head.headers, plan.authority.empty() ? defaultAuthority(plan) : plan.authority);
    } else if (!head.headers.contains("Host")) {
        setHost(head.headers, defaultAuthority(plan));
    }
    // A collected body goes out with its length: whatever framing the client chose (chunks with
    // odd but valid spellings among them) becomes one plain shape no server can read two ways.
    const bool framed = head.headers.contains("Content-Length") ||
                        head.headers.contains("Transfer-Encoding");
    if (!plan.streamedBody) {
        const std::size_t length = plan.bodyBytes.size();
        head.headers.remove("Content-Length");
        head.headers.remove("Transfer-Encoding");
        if (framed || plan.bodyEdited || length > 0) {
            head.headers.add("Content-Length", std::to_string(length));
        }
    } else if (head.headers.contains("Transfer-Encoding") || !framed) {
        // An HTTP/2 client's body has no framing of its own: over HTTP/1.1 it goes in chunks.
        head.headers.remove("Transfer-Encoding");
        head.headers.add("Transfer-Encoding", "chunked");
    }
    return head;
}

void finishAnsweredExchange(ClientChannel& connection, const ForwardPlan& plan) {
    const bool bodyStillArriving = plan.streamedBody && !plan.streamedBody->ended();
    connection.finishExchange(bodyStillArriving ||
                              plan.head.headers.containsToken("Connection", "close"));
}

void performForward(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan) {
    auto head = upstreamRequestHead(plan);
    if (!head) {
        sendError(*connection, plan.head.method, "the request target is not a valid URL");
        finishAnsweredExchange(*connection, plan);
        return;
    }
    if (plan.useTls) {
        kLog.verbose("[PROXY] HTTPS Request: " + head->method + " " + head->uri + " to " +
                     plan.host);
    }

    ResponseHandler::Setup setup;
    setup.client = connection;
    setup.requestHead = plan.head;
    // The record keeps its own copy of what goes out; the wire takes the plan's bytes.
    setup.requestBodyCollectedSize = plan.bodyBytes.size();
    if (plan.streamedBody) {
        setup.requestBody = plan.bodyBytes.substr(0, kMaxCollectedBodyBytes);
        setup.requestBodyCut = BodyCut::sizeLimit;
    } else {
        setup.requestBody = plan.bodyBytes;
    }
    std::string outgoingBody = std::move(plan.bodyBytes);
    setup.recordURL = plan.recordURL;
    setup.transactionId = plan.transactionId;
    setup.startTime = plan.startTime;
    setup.exchangeSerial = plan.exchangeSerial;
    setup.upgradeRequested = requestsUpgrade(plan.head);
    setup.streamedBody = plan.streamedBody;
    setup.hooks = connection->context().hooks;
    setup.onTransaction = connection->transactionRecorder();
    setup.clientProtocol = std::string(connection->clientProtocol());
    setup.rulesActed = std::move(plan.rulesActed);
    setup.responseRules = std::move(plan.responseRules);
    // A throttled upload goes out a slice at a time (a streamed body keeps its own pace).
    const bool pacedUpload = plan.uploadKbps > 0 && !plan.streamedBody && !outgoingBody.empty();

    UpstreamTarget target;
    target.host = plan.host;
    target.port = plan.port;
    target.tls = plan.useTls ? connection->context().upstreamTls : nullptr;
    target.serverName = plan.serverName;
    target.proxyListening = connection->context().listening;
    UpstreamRequestOptions options;
    options.mayResend = !plan.streamedBody && !setup.upgradeRequested && !pacedUpload &&
                        isIdempotent(plan.head.method);
    if (auto origin = connection->http2Origin(target)) {
        setup.originProtocol = "HTTP/2";
        // "te: trailers" is the one TE HTTP/2 keeps; gRPC servers look for it.
        if (plan.head.headers.containsToken("TE", "trailers")) head->headers.add("te", "trailers");
        auto stream = origin->startStream(*head, std::make_unique<ResponseHandler>(std::move(setup)));
        connection->setOriginStream(stream);
        if (pacedUpload) {
            PacedUpload::start(connection->loop(), stream, std::move(outgoingBody), plan.trailers,
                               plan.uploadKbps);
            return;
        }
        if (!plan.streamedBody) {
            // A request wholly in hand can go again if the origin refuses its stream unread.
            stream->setRestart([weak = std::weak_ptr(connection), target, head = *head,
                                body = outgoingBody, trailers = plan.trailers](
                                   std::unique_ptr<ResponseHandler> handler) {
                auto channel = weak.lock();
                auto again = channel && channel->isActive() ? channel->http2Origin(target) : nullptr;
                if (!again) {
                    handler->upstreamFailed({UpstreamFailure::Kind::other,
                                             "the origin refused the stream"});
                    return;
                }
                auto retried = again->startStream(head, std::move(handler));
                channel->setOriginStream(retried);
                retried->sendBody(body);
                retried->sendEnd(trailers);
            });
        }
        stream->sendBody(outgoingBody);
        if (plan.streamedBody) {
            plan.streamedBody->attach(stream);
        } else {
            stream->sendEnd(plan.trailers);
        }
        return;
    }
    auto upstream = connection->reusableUpstream(target);
    if (!upstream) {
        upstream = std::make_shared<UpstreamConnection>(connection->loop(),
                                                        connection->context().upstreamTimeouts);
    }
    connection->setUpstream(upstream);
    upstream->start(std::move(target), *head, std::make_unique<ResponseHandler>(std::move(setup)),
                    options);
    if (pacedUpload) {
        PacedUpload::start(connection->loop(), upstream, std::move(outgoingBody), plan.trailers,
                           plan.uploadKbps);
        return;
    }
    upstream->sendBody(std::move(outgoingBody));
    if (plan.streamedBody) {
        plan.streamedBody->attach(upstream);
    } else {
        upstream->sendEnd(plan.trailers);
    }
}

}  // namespace morvalen
