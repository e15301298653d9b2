#include "rules/RuleEdits.h"

#include <array>
#include <utility>

#include "platform/AsciiCase.h"
#include "platform/Url.h"
#include "platform/Utf8Text.h"

namespace morvalen {

bool applyHeaderRule(const ActiveRule& rule, RuleSide side, http::HttpHeaders& headers) {
    if (const auto* set = rule.actionAs<SetHeaderAction>(); set && set->side == side) {
        std::size_t count = 0;
        bool same = true;
        for (const auto& field : headers) {
            if (!equalsIgnoringAsciiCase(field.name, set->name)) continue;
            ++count;
            same = same && field.value == set->value;
        }
        if (count == 1 && same) return false;
        headers.replaceOrAdd(set->name, set->value);
        return true;
    }
    if (const auto* remove = rule.actionAs<RemoveHeaderAction>(); remove && remove->side == side) {
        if (!headers.contains(remove->name)) return false;
        headers.remove(remove->name);
        return true;
    }
    return false;
}

BodyReplacement replaceInBody(const ActiveRule& rule, std::string& body) {
    BodyReplacement outcome;
    const auto* action = rule.actionAs<ReplaceBodyAction>();
    if (action == nullptr || body.empty()) return outcome;
    std::string result;
    std::size_t copied = 0;
    if (const Pcre2Regex* regex = rule.regex()) {
        Pcre2MatchScratch scratch;
        const MatchResults found = regex->findAll(body, scratch);
        if (found.error) {
            outcome.problem = "the pattern gave up on this body: " + *found.error;
            return outcome;
        }
        for (const MatchRange& range : found.ranges) {
            if (range.end == range.begin) continue;  // an empty match replaces nothing
            result.append(body, copied, range.begin - copied);
            result += action->replace;
            copied = range.end;
            outcome.changed = true;
        }
    } else {
        for (auto at = body.find(action->find); at != std::string::npos;
             at = body.find(action->find, copied)) {
            result.append(body, copied, at - copied);
            result += action->replace;
            copied = at + action->find.size();
            outcome.changed = true;
        }
    }
    if (!outcome.changed) return outcome;
    result.append(body, copied, std::string::npos);
    body = std::move(result);
    return outcome;
}

namespace {

// The path of a URL-like text after its scheme and authority ("" when it stops there).
std::string_view pathPart(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return {};
    const auto slash = text.find('/', separator + 3);
    return slash == std::string_view::npos ? std::string_view() : text.substr(slash);
}

std::string joinPaths(std::string_view head, std::string_view tail) {
    std::string joined(head);
    const bool headSlash = !joined.empty() && joined.back() == '/';
    const bool tailSlash = !tail.empty() && tail.front() == '/';
    if (headSlash && tailSlash) {
        tail.remove_prefix(1);
    } else if (!headSlash && !tailSlash && !tail.empty()) {
        joined += '/';
    }
    joined.append(tail);
    return joined.empty() ? "/" : joined;
}

}  // namespace

std::optional<std::string> mappedRemoteUrl(std::string_view url, const UrlGlob& glob,
                                           std::string_view to) {
    const auto request = Url::parse(url);
    const auto target = Url::parse(to);
    if (!request || !request->hasHost() || !target || !target->hasHost()) return std::nullopt;
    // The fixed prefix's path, where the glob fixes one: what the target's path stands for.
    std::string_view fixed = glob.empty() ? std::string_view() : pathPart(glob.fixedPrefix());
    std::string_view rest = request->path;
    if (!fixed.empty() && rest.starts_with(fixed)) {
        rest.remove_prefix(fixed.size());
    } else if (!fixed.empty()) {
        // A fixed path that is not a prefix of the path matched with a different case only.
        fixed = {};
    }
    std::string mapped = target->scheme + "://" + authorityText(target->host, target->port);
    mapped += joinPaths(fixed.empty() && target->path == "/" ? "" : target->path,
                        fixed.empty() ? std::string_view(request->path) : rest);
    if (!request->query.empty()) mapped += "?" + request->query;
    return mapped;
}

bool isTextContent(std::string_view contentType, std::string_view body) {
    const std::string type = asciiLowercased(contentType.substr(0, contentType.find(';')));
    if (type.find_first_not_of(" \t") == std::string::npos) return isValidUtf8(body);
    if (type.find("text/") != std::string::npos) return true;
    for (std::string_view marker : {"json", "xml", "javascript", "ecmascript", "x-www-form-urlencoded",
                                    "graphql", "yaml", "csv"}) {
        if (type.find(marker) != std::string::npos) return true;
    }
    return false;
}

std::string contentTypeForFile(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {".json", "application/json"},
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".xml", "application/xml"},
        {".csv", "text/csv; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
    }};
    const std::string lower = asciiLowercased(path);
    for (const auto& [extension, type] : kTypes) {
        if (lower.ends_with(extension)) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace morvalen
