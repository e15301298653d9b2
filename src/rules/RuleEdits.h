#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpTypes.h"
#include "rules/RuleSet.h"

namespace morvalen {

// The edits of header and body rules, without any I/O: what the proxy applies to an exchange.

// Applies a setHeader or removeHeader rule of that side to the fields; true when they changed
// (a header set to the value it already had, or removed when absent, is no change).
bool applyHeaderRule(const ActiveRule& rule, RuleSide side, http::HttpHeaders& headers);

// The outcome of a replaceBody rule on a body.
struct BodyReplacement {
    bool changed = false;
    std::string problem;  // why the body was left as it was, when it could not be searched
};
// Replaces every occurrence (every match of the pattern, with regex) by the replacement text,
// which is taken literally.
BodyReplacement replaceInBody(const ActiveRule& rule, std::string& body);

// The URL a mapRemote rule sends a request to: the target's scheme, host and port, and the path
// prefix that the rule's glob fixes ("http://a.test/v1/*" to "http://b.test/v2/" sends
// /v1/users to /v2/users); the rest of the path and the query are kept. Nothing when the URL or
// the target does not parse.
std::optional<std::string> mappedRemoteUrl(std::string_view url, const UrlGlob& glob,
                                           std::string_view to);

// Whether a body of this Content-Type is text that a replacement can read (text/*, JSON, XML,
// JavaScript, form data...). An absent type counts as text only for UTF-8 bytes.
bool isTextContent(std::string_view contentType, std::string_view body);

// The Content-Type a local file is served with when the rule names none: from its extension.
std::string contentTypeForFile(std::string_view path);

}  // namespace morvalen
