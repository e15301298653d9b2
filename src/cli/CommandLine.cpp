#include "cli/CommandLine.h"

#include <cstdlib>

#include <charconv>

namespace morvalen::cli {

namespace {

std::optional<std::uint16_t> parsePort(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A number from 0 to `largest` (decimals allowed), written out whole: "", "1e3", "nan" and
// "-0" are refused.
std::optional<double> parseLimit(const std::string& text, double largest) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    if (text == ".") return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!(value >= 0 && value <= largest)) return std::nullopt;
    return value;
}

}  // namespace

std::string usageText() {
    return "Usage: morvalen-proxy [--headless] [--port N] [--listen-all] [--verbose|-v]\n"
           "                      [--break-on requests|responses|both [--filter TEXT]]\n"
           "                      [--security off|alert|block] [--no-process-lookup]\n"
           "                      [--keep-days N] [--keep-gb N] [--rules FILE]\n"
           "       morvalen-proxy search [QUERY] [--bodies] [--oldest|--newest] [--limit N]\n"
           "       morvalen-proxy har [QUERY] [--bodies] [--oldest|--newest] [--limit N] [-o FILE]\n"
           "       morvalen-proxy replay ID\n"
           "       morvalen-proxy alerts list|ack|export|clear ...\n"
           "       morvalen-proxy whitelist list|add|remove [DOMAIN...]\n"
           "       morvalen-proxy clear [--history] [--all]\n"
           "       morvalen-proxy trust check|install|remove\n"
           "       morvalen-proxy import FILE.har\n"
           "\n"
           "  --headless     run without a window (the default where no window exists)\n"
           "  --port N       listen on port N instead of 8888 (0 picks a free port)\n"
           "  --listen-all   accept connections on every interface, not only 127.0.0.1\n"
           "  --verbose, -v  print the capture engine's diagnostic lines\n"
           "  --break-on W   pause requests, responses or both and ask on the terminal:\n"
           "                 forward, drop, send to another URL, or edit the body in $EDITOR\n"
           "  --filter TEXT  pause only items whose URL contains TEXT (case-sensitive)\n"
           "  --security M   for this run: off, alert (report findings and forward) or block\n"
           "                 (answer 403); without it the saved security settings apply.\n"
           "                 MORVALEN_WEBHOOK_TOKEN and MORVALEN_SAFE_BROWSING_API_KEY may\n"
           "                 supply the webhook token and the Safe Browsing key\n"
           "  --no-process-lookup  do not name the program behind each exchange (by default\n"
           "                 a loopback client's socket owner is found once per connection)\n"
           "  --keep-days N  keep recorded traffic N days (0: forever; default: the saved\n"
           "                 setting, 30); older exchanges are removed at start and hourly,\n"
           "                 except those marked Keep. Alerts are always kept\n"
           "  --keep-gb N    let the traffic database hold at most N GB (0: no limit;\n"
           "                 default: the saved setting, 5); the oldest exchanges go first\n"
           "  --rules FILE   change traffic by the rules of FILE (JSON, see the README):\n"
           "                 map local, map remote, headers, body, block, throttle, pass\n"
           "                 through. The file is read again when it changes; a change that\n"
           "                 is not valid is refused and the rules in force stay\n"
           "  --help         show this text\n"
           "  --version      show the version\n"
           "\n"
           "search prints the stored transactions that QUERY selects, newest first, each line\n"
           "starting with the transaction's id:\n"
           "  free text matches URL, host, path and method (--bodies: the bodies too);\n"
           "  host:, method:, path:, status: and rule: terms filter, e.g. 'host:api method:post';\n"
           "  words without a colon beside them are free text as well ('status:404 login').\n"
           "  --oldest       oldest first (--newest: newest first)\n"
           "  --limit N      at most N transactions (default 1000)\n"
           "har writes the transactions the same query selects as one HAR 1.2 document\n"
           "  (standard output, or FILE with -o): all of them, oldest first, unless --limit\n"
           "  or --newest says otherwise.\n"
           "Only the results go to standard output; other lines go to standard error.\n"
           "replay sends the stored transaction ID again and stores the result.\n"
           "alerts, whitelist, clear, trust and import do what the window's menus and settings\n"
           "do; each explains itself with --help.\n";
}

ParseResult parseSearch(const std::vector<std::string>& arguments) {
    CommandLine commandLine;
    const bool har = arguments[0] == "har";
    commandLine.action = har ? CommandLine::Action::exportHar : CommandLine::Action::search;
    if (har) {
        commandLine.search.order = SearchOrder::oldestFirst;
        commandLine.search.limit.reset();
    }
    std::vector<std::string> words;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--bodies") {
            commandLine.search.includeBodies = true;
        } else if (argument == "--oldest") {
            commandLine.search.order = SearchOrder::oldestFirst;
        } else if (argument == "--newest") {
            commandLine.search.order = SearchOrder::newestFirst;
        } else if (argument == "--limit") {
            if (i + 1 >= arguments.size()) return {std::nullopt, "--limit needs a number"};
            const std::string& text = arguments[++i];
            int value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc{} || end != text.data() + text.size() || value <= 0) {
                return {std::nullopt, "--limit: not a positive number: " + text};
            }
            commandLine.search.limit = value;
        } else if (har && (argument == "-o" || argument == "--output")) {
            if (i + 1 >= arguments.size()) return {std::nullopt, argument + " needs a file name"};
            commandLine.search.outputFile = arguments[++i];
        } else if (argument.rfind("-", 0) == 0) {
            return {std::nullopt, "unknown " + arguments[0] + " option: " + argument};
        } else {
            words.push_back(argument);
        }
    }
    for (const std::string& word : words) {
        if (!commandLine.search.query.empty()) commandLine.search.query += ' ';
        commandLine.search.query += word;
    }
    return {commandLine, ""};
}

ParseResult parseCommandLine(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && (arguments[0] == "search" || arguments[0] == "har")) {
        return parseSearch(arguments);
    }
    if (!arguments.empty() && arguments[0] == "replay") {
        if (arguments.size() != 2) return {std::nullopt, "replay needs exactly one transaction id"};
        CommandLine commandLine;
        commandLine.action = CommandLine::Action::replay;
        commandLine.transactionId = arguments[1];
        return {commandLine, ""};
    }
    CommandLine commandLine;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--headless") {
            commandLine.action = CommandLine::Action::runHeadless;
        } else if (argument == "--port") {
            if (i + 1 >= arguments.size()) return {std::nullopt, "--port needs a number"};
            const auto port = parsePort(arguments[++i]);
            if (!port) return {std::nullopt, "--port: not a port number: " + arguments[i]};
            commandLine.headless.port = *port;
        } else if (argument == "--listen-all") {
            commandLine.headless.listenOnAllInterfaces = true;
        } else if (argument == "--break-on") {
            if (i + 1 >= arguments.size()) return {std::nullopt, "--break-on needs requests, responses or both"};
            const std::string& what = arguments[++i];
            if (what != "requests" && what != "responses" && what != "both") {
                return {std::nullopt, "--break-on: expected requests, responses or both, not " + what};
            }
            commandLine.headless.breakOnRequests = what != "responses";
            commandLine.headless.breakOnResponses = what != "requests";
        } else if (argument == "--filter") {
            if (i + 1 >= arguments.size()) return {std::nullopt, "--filter needs a text"};
            commandLine.headless.interceptFilter = arguments[++i];
        } else if (argument == "--security") {
            if (i + 1 >= arguments.size()) return {std::nullopt, "--security needs off, alert or block"};
            const std::string& mode = arguments[++i];
            if (mode == "off") {
                commandLine.headless.security = SecurityMode::off;
            } else if (mode == "alert") {
                commandLine.headless.security = SecurityMode::alert;
            } else if (mode == "block") {
                commandLine.headless.security = SecurityMode::block;
            } else {
                return {std::nullopt, "--security: expected off, alert or block, not " + mode};
            }
        } else if (argument == "--no-process-lookup") {
            commandLine.headless.attributeClients = false;
        } else if (argument == "--keep-days") {
            if (i + 1 >= arguments.size()) return {std::nullopt, "--keep-days needs a number of days"};
            const auto days = parseLimit(arguments[++i], 100000);
            if (!days) return {std::nullopt, "--keep-days: not a number of days from 0 to 100000: " + arguments[i]};
            commandLine.headless.keepDays = static_cast<int>(*days);
        } else if (argument == "--keep-gb") {
            if (i + 1 >= arguments.size()) return {std::nullopt, "--keep-gb needs a number of gigabytes"};
            const auto gigabytes = parseLimit(arguments[++i], 1000000);
            if (!gigabytes) return {std::nullopt, "--keep-gb: not a number of gigabytes from 0 to 1000000: " + arguments[i]};
            commandLine.headless.keepGigabytes = *gigabytes;
        } else if (argument == "--rules") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                return {std::nullopt, "--rules needs the path of a rules file"};
            }
            commandLine.headless.rulesFile = arguments[++i];
        } else if (argument == "--verbose" || argument == "-v") {
            commandLine.headless.verbose = true;
        } else if (argument == "--help" || argument == "-h") {
            commandLine.action = CommandLine::Action::showHelp;
            return {commandLine, ""};
        } else if (argument == "--version") {
            commandLine.action = CommandLine::Action::showVersion;
            return {commandLine, ""};
        } else {
            return {std::nullopt, "unknown argument: " + argument};
        }
    }
    return {commandLine, ""};
}

}  // namespace morvalen::cli
