#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ClientProcess.h"
#include "proxy/ProtocolType.h"
#include "proxy/WebSocketMessage.h"

namespace morvalen {

// Why a recorded body holds less than the exchange carried.
enum class BodyCut : std::uint8_t {
    none,
    sizeLimit,      // the body was longer than the record keeps (64 MiB)
    decodedLimit,   // decoding its Content-Encoding gave more than the record keeps
    historyLimit,   // a history file's copy, cut so the file stays small
};

// One captured request/response exchange. Immutable; identity is the id alone.
class Transaction {
public:
    struct Fields {
        TimePoint timestamp;
        std::string method;
        std::string url;
        std::string host;
        std::string path;
        std::optional<int> statusCode;
        double duration = 0;  // seconds
        // As they passed: wire order, spelling kept, repeated fields repeated.
        http::HttpHeaders requestHeaders;
        http::HttpHeaders responseHeaders;
        // Bytes, never text: the request body as the client sent it (or as edited), the response
        // body decoded from responseBodyEncoding. Each holds at most the first 64 MiB.
        std::string requestBody;
        std::string responseBody;
        BodyCut requestBodyCut = BodyCut::none;
        BodyCut responseBodyCut = BodyCut::none;
        // The Content-Encoding the recorded response body was decoded from; empty when it is
        // kept as it came (no coding, an unknown one, or one that failed to decode).
        std::string responseBodyEncoding;
        // Body bytes on the wire, when known (records from earlier versions do not say).
        std::optional<std::uint64_t> requestBodyWireSize;
        std::optional<std::uint64_t> responseBodyWireSize;
        ProtocolType protocolType = ProtocolType::unknown;
        // What ended the exchange before its response did ("client closed", the reason the
        // client was answered 502 or 504...); empty for an exchange that completed. The status
        // is the response head's when one arrived, and the bodies hold the bytes that passed.
        std::string error;
        // Listed while its response is still arriving (a stream): a later record with the same
        // id replaces it.
        bool inProgress = false;
        // For an exchange that switched to WebSocket: what passed over it (so far, while it is
        // listed in progress). The messages themselves are stored apart, under this id.
        std::optional<WebSocketSummary> webSocket;
        // "HTTP/2" when the client spoke HTTP/2; empty for HTTP/1.1.
        std::string httpVersion;
        // Trailer fields that ended the response (gRPC's grpc-status among them).
        http::HttpHeaders responseTrailers;
        // The rules that changed this exchange, in the order they acted (names, or an action
        // and place for unnamed ones), each with a note when it could not act in full.
        std::vector<std::string> rules;
    };

    // Every construction gets a fresh random id.
    explicit Transaction(Fields fields);
    // Rebuilds a record that keeps a known identity (a stored row).
    Transaction(Uuid id, Fields fields, std::shared_ptr<const ClientProcess> client = nullptr);

    // The same record (sharing its fields) with the program that sent it.
    Transaction withClientProcess(std::shared_ptr<const ClientProcess> client) const;
    // Who sent it; null when that was not looked up.
    const std::shared_ptr<const ClientProcess>& clientProcess() const { return client_; }

    const Uuid& id() const { return id_; }
    TimePoint timestamp() const { return f_->timestamp; }
    const std::string& method() const { return f_->method; }
    const std::string& url() const { return f_->url; }
    const std::string& host() const { return f_->host; }
    const std::string& path() const { return f_->path; }
    std::optional<int> statusCode() const { return f_->statusCode; }
    double duration() const { return f_->duration; }
    const http::HttpHeaders& requestHeaders() const { return f_->requestHeaders; }
    const http::HttpHeaders& responseHeaders() const { return f_->responseHeaders; }
    const std::string& requestBody() const { return f_->requestBody; }
    const std::string& responseBody() const { return f_->responseBody; }
    BodyCut requestBodyCut() const { return f_->requestBodyCut; }
    BodyCut responseBodyCut() const { return f_->responseBodyCut; }
    const std::string& responseBodyEncoding() const { return f_->responseBodyEncoding; }
    std::optional<std::uint64_t> requestBodyWireSize() const { return f_->requestBodyWireSize; }
    std::optional<std::uint64_t> responseBodyWireSize() const { return f_->responseBodyWireSize; }
    ProtocolType protocolType() const { return f_->protocolType; }
    const std::string& error() const { return f_->error; }
    bool failed() const { return !f_->error.empty(); }
    bool inProgress() const { return f_->inProgress; }
    const std::optional<WebSocketSummary>& webSocket() const { return f_->webSocket; }
    const std::string& httpVersion() const { return f_->httpVersion; }
    const http::HttpHeaders& responseTrailers() const { return f_->responseTrailers; }
    const std::vector<std::string>& rules() const { return f_->rules; }
    const Fields& fields() const { return *f_; }
    // Recorded by an earlier version, which kept bodies as text: bytes that were not UTF-8
    // became U+FFFD, a cut body ended with a note. Such records never say their wire sizes.
    bool bodiesKeptAsText() const {
        return !f_->requestBodyWireSize && !f_->responseBodyWireSize;
    }

    bool operator==(const Transaction& other) const { return id_ == other.id_; }

    static ProtocolType detectProtocol(std::string_view method, std::string_view url,
                                       const http::HttpHeaders& headers, std::string_view body);

private:
    Uuid id_;
    // Shared: the session's list, the database queue and the listeners all hold the same record,
    // and bodies can be 64 MiB.
    std::shared_ptr<const Fields> f_;
    // Apart from the fields: it is known only after the record was made, and must not cost a
    // copy of the bodies.
    std::shared_ptr<const ClientProcess> client_;
};

// The note shown after a body the record holds only in part; empty for BodyCut::none.
std::string_view bodyCutNote(BodyCut cut);
// Stored names of the cut kinds ("" for none); an unknown name reads as none.
std::string_view bodyCutName(BodyCut cut);
BodyCut bodyCutFromName(std::string_view name);

}  // namespace morvalen

template <>
struct std::hash<morvalen::Transaction> {
    std::size_t operator()(const morvalen::Transaction& t) const noexcept {
        return std::hash<morvalen::Uuid>{}(t.id());
    }
};
