#include "cli/WhitelistCommands.h"

#include <iostream>
#include <optional>

#include "cli/CommandArguments.h"
#include "cli/CommandDatabase.h"
#include "cli/OutputLine.h"
#include "platform/DomainMatch.h"
#include "storage/AlertRecords.h"
#include "storage/WhitelistRecords.h"
#include "storage/WriteTransaction.h"

namespace morvalen::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: morvalen-proxy whitelist list\n"
    "       morvalen-proxy whitelist add DOMAIN...\n"
    "       morvalen-proxy whitelist remove DOMAIN...\n"
    "\n"
    "A whitelisted domain and its sub-domains are never checked by the security monitor.\n"
    "Domains are trimmed and lower-cased. add also removes the stored alerts about them, as the\n"
    "window does. A program recording into the same data folder takes a change in within a\n"
    "second.\n";

int usageError(const std::string& message) {
    std::cerr << "morvalen-proxy whitelist: " << message << "\n\n" << kUsage;
    return 2;
}

// The entry as stored, or nothing when the text cannot name a host (a URL, a path, blanks).
std::optional<std::string> domainEntry(const std::string& text) {
    std::string domain = normalizedDomain(text);
    if (domain.empty()) return std::nullopt;
    for (const char c : domain) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                             c == '_' || c == ':' || c == '[' || c == ']';
        if (!allowed) return std::nullopt;
    }
    return domain;
}

std::optional<std::vector<std::string>> domainArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> domains;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto domain = domainEntry(arguments[i]);
        if (!domain) {
            usageError("not a domain name: '" + arguments[i] + "' (give the host, e.g. registry.npmjs.org)");
            return std::nullopt;
        }
        domains.push_back(*domain);
    }
    if (domains.empty()) {
        usageError(arguments[0] + " needs at least one domain");
        return std::nullopt;
    }
    return domains;
}

}  // namespace

int runWhitelistCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usageError("which one: list, add or remove?");
    for (const std::string& argument : arguments) {
        if (isHelp(argument)) {
            std::cout << kUsage;
            return 0;
        }
    }
    const std::string& command = arguments[0];
    if (command == "list") {
        if (arguments.size() > 1) return usageError("list takes no arguments");
        auto database = CommandDatabase::open(false);
        if (!database) return 1;
        std::vector<std::string> domains;
        if (!database->run("Reading the whitelist", [&](SqliteConnection& db) { domains = readWhitelist(db); })) {
            return 1;
        }
        for (const std::string& domain : domains) printOutputLine(domain);
        return 0;
    }
    if (command != "add" && command != "remove") return usageError("unknown whitelist command: " + command);
    const auto domains = domainArguments(arguments);
    if (!domains) return 2;
    // Adding may start the database of a data folder nothing has recorded into yet.
    auto database = CommandDatabase::open(command == "add");
    if (!database) return 1;
    // All the domains in one commit: a running program takes them in together.
    std::vector<bool> changed(domains->size(), false);
    std::vector<int> alertsRemoved(domains->size(), 0);
    const bool done = database->run("Changing the whitelist", [&](SqliteConnection& db) {
        WriteTransaction write(db);
        for (std::size_t i = 0; i < domains->size(); ++i) {
            const std::string& domain = (*domains)[i];
            if (command == "add") {
                changed[i] = addToWhitelist(db, domain);
                alertsRemoved[i] = deleteStoredAlertsForDomain(db, domain);
            } else {
                changed[i] = removeFromWhitelist(db, domain);
            }
        }
        write.commit();
    });
    if (!done) return 1;
    int status = 0;
    for (std::size_t i = 0; i < domains->size(); ++i) {
        const std::string& domain = (*domains)[i];
        if (command == "add") {
            std::cerr << (changed[i] ? "Added " : "Already listed: ") << domain << "\n";
            if (alertsRemoved[i] > 0) {
                std::cerr << "Removed " << alertsRemoved[i] << " stored alert" << (alertsRemoved[i] == 1 ? "" : "s")
                          << " about " << domain << "\n";
            }
        } else if (changed[i]) {
            std::cerr << "Removed " << domain << "\n";
        } else {
            std::cerr << "Not listed: " << domain << "\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace morvalen::cli
