#include "storage/HARImporter.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "platform/DateTime.h"
#include "platform/Url.h"

namespace morvalen {

namespace {

using Json = nlohmann::json;

// An entry member that is not what HAR says it is makes the entry unreadable.
struct BadEntry {};

const Json& member(const Json& object, const char* name) {
    if (!object.is_object()) throw BadEntry{};
    const auto found = object.find(name);
    if (found == object.end()) throw BadEntry{};
    return *found;
}

std::string text(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (!value.is_string()) throw BadEntry{};
    return value.get<std::string>();
}

std::optional<std::string> optionalText(const Json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw BadEntry{};
    return found->get<std::string>();
}

std::optional<double> optionalNumber(const Json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_number()) throw BadEntry{};
    const double value = found->get<double>();
    if (!std::isfinite(value)) throw BadEntry{};
    return value;
}

http::HttpHeaders headers(const Json& message) {
    http::HttpHeaders fields;
    const auto found = message.find("headers");
    if (found == message.end()) return fields;
    if (!found->is_array()) throw BadEntry{};
    for (const Json& field : *found) fields.add(text(field, "name"), text(field, "value"));
    return fields;
}

// A body given as text, or base64 with "encoding": "base64"; nothing when absent.
std::string body(const Json& holder) {
    const auto bodyText = optionalText(holder, "text");
    if (!bodyText) return {};
    const auto encoding = optionalText(holder, "encoding");
    if (!encoding || encoding->empty()) return *bodyText;
    if (*encoding != "base64") throw BadEntry{};
    auto bytes = decodeBase64(*bodyText);
    if (!bytes) throw BadEntry{};
    return std::move(*bytes);
}

std::optional<std::uint64_t> wireSize(const Json& message) {
    const auto size = optionalNumber(message, "bodySize");
    if (!size || *size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*size);
}

Transaction entryTransaction(const Json& entry) {
    const Json& request = member(entry, "request");
    const Json& response = member(entry, "response");
    Transaction::Fields fields;
    const auto started = parseIso8601(text(entry, "startedDateTime"));
    if (!started) throw BadEntry{};
    fields.timestamp = *started;
    fields.method = text(request, "method");
    fields.url = text(request, "url");
    const auto url = Url::parse(fields.url);
    if (fields.method.empty() || !url || !url->hasHost()) throw BadEntry{};
    fields.host = url->host;
    fields.path = url->path;
    // Browsers write -1 for a request that never got a time.
    fields.duration = std::max(0.0, optionalNumber(entry, "time").value_or(0)) / 1000;

    fields.requestHeaders = headers(request);
    if (const auto found = request.find("postData"); found != request.end() && !found->is_null()) {
        fields.requestBody = body(*found);
    }
    fields.requestBodyWireSize = wireSize(request).value_or(fields.requestBody.size());

    fields.responseHeaders = headers(response);
    const auto status = optionalNumber(response, "status").value_or(0);
    if (status < 0 || status > 999 || status != std::floor(status)) throw BadEntry{};
    if (status > 0) {
        fields.statusCode = static_cast<int>(status);
    } else {
        const auto error = optionalText(response, "_error");
        fields.error = error && !error->empty() ? *error : "no response in the imported file";
    }
    if (const auto found = response.find("content"); found != response.end() && !found->is_null()) {
        fields.responseBody = body(*found);
    }
    // HAR content is the decoded body; the head still names the coding it came in.
    if (!fields.responseBody.empty()) {
        if (const auto coding = fields.responseHeaders.first("Content-Encoding")) {
            fields.responseBodyEncoding = std::string(*coding);
        }
    }
    fields.responseBodyWireSize = wireSize(response).value_or(fields.responseBody.size());
    fields.protocolType = Transaction::detectProtocol(fields.method, fields.url,
                                                      fields.requestHeaders, fields.requestBody);
    if (const auto rules = entry.find("_rules"); rules != entry.end() && rules->is_array()) {
        for (const auto& rule : *rules) {
            if (rule.is_string()) fields.rules.push_back(rule.get<std::string>());
        }
    }
    // Our own export names the sending program; other tools' entries do not.
    std::shared_ptr<const ClientProcess> client;
    if (const auto process = entry.find("_process"); process != entry.end() && process->is_object()) {
        if (auto decoded = decodeClientProcess(process->dump())) {
            client = std::make_shared<const ClientProcess>(std::move(*decoded));
        }
    }
    return Transaction(Uuid::random(), std::move(fields), std::move(client));
}

}  // namespace

HARImport importHAR(std::string_view documentText) {
    HARImport result;
    const Json document = Json::parse(documentText, nullptr, false);
    if (document.is_discarded()) {
        result.refusal = "not a HAR file: the text is not JSON";
        return result;
    }
    const Json* entries = nullptr;
    if (document.is_object()) {
        const auto log = document.find("log");
        if (log != document.end() && log->is_object()) {
            const auto found = log->find("entries");
            if (found != log->end() && found->is_array()) entries = &*found;
        }
    }
    if (entries == nullptr) {
        result.refusal = "not a HAR file: there is no log.entries list";
        return result;
    }
    for (const Json& entry : *entries) {
        try {
            result.transactions.push_back(entryTransaction(entry));
        } catch (const BadEntry&) {
            ++result.skipped;
        } catch (const Json::exception&) {
            ++result.skipped;
        }
    }
    return result;
}

}  // namespace morvalen
