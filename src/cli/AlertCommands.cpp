#include "cli/AlertCommands.h"

#include <iostream>
#include <limits>
#include <optional>

#include "cli/CommandArguments.h"
#include "cli/CommandDatabase.h"
#include "cli/OutputLine.h"
#include "platform/AsciiCase.h"
#include "platform/DateTime.h"
#include "platform/PrivateFiles.h"
#include "platform/Url.h"
#include "proxy/RecordRedaction.h"
#include "storage/AlertExport.h"
#include "storage/AlertRecords.h"

namespace morvalen::cli {

namespace {

constexpr std::size_t kEveryAlert = std::numeric_limits<std::int32_t>::max();

constexpr std::string_view kUsage =
    "Usage: morvalen-proxy alerts list [--severity S] [--unacknowledged] [--limit N]\n"
    "       morvalen-proxy alerts ack ID...|--all\n"
    "       morvalen-proxy alerts export --format csv|json [-o FILE]\n"
    "       morvalen-proxy alerts clear\n"
    "\n"
    "list    the stored alerts, newest first, one line each: id, time (UTC), severity, type,\n"
    "        host, title. --severity keeps one severity (critical, high, medium, low);\n"
    "        --unacknowledged keeps those not acknowledged; --limit N the newest N of those.\n"
    "ack     marks the alerts with these ids (or every alert, --all) acknowledged.\n"
    "export  every stored alert, newest first, as the window exports them: CSV (timestamps in\n"
    "        ISO 8601, UTC) or a JSON array; to standard output or FILE.\n"
    "clear   removes every stored alert.\n"
    "These work while a program records into the same data folder; one that shows alerts\n"
    "shows the change after its next start.\n";

int usageError(const std::string& message) {
    std::cerr << "morvalen-proxy alerts: " << message << "\n\n" << kUsage;
    return 2;
}

std::optional<StoredAlerts> readAll(CommandDatabase& database) {
    StoredAlerts stored;
    if (!database.run("Reading the alerts", [&](SqliteConnection& db) { stored = readStoredAlerts(db, kEveryAlert); })) {
        return std::nullopt;
    }
    if (stored.unreadable > 0) {
        std::cerr << "Skipped " << stored.unreadable << " unreadable stored alert"
                  << (stored.unreadable == 1 ? "" : "s") << "\n";
    }
    return stored;
}

std::string alertListLine(const SecurityAlert& alert) {
    std::string host = "-";
    if (alert.url) {
        if (const auto url = Url::parse(*alert.url); url && url->hasHost()) host = url->host;
    }
    std::string line = alert.id.toString();
    line += ' ';
    line += formatIso8601(alert.timestamp);
    line += ' ';
    line += rawValue(alert.severity);
    line += ' ';
    line += rawValue(alert.type);
    line += ' ';
    line += host;
    line += ' ';
    line += alert.message;
    // One alert, one line, whatever a finding's text holds.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

int list(const std::vector<std::string>& arguments) {
    std::optional<AlertSeverity> severity;
    bool unacknowledgedOnly = false;
    std::optional<int> limit;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--severity" && i + 1 < arguments.size()) {
            const std::string& name = arguments[++i];
            for (const AlertSeverity candidate : allAlertSeverities) {
                if (equalsIgnoringAsciiCase(rawValue(candidate), name)) severity = candidate;
            }
            if (!severity) return usageError("--severity: expected critical, high, medium or low, not " + name);
        } else if (argument == "--unacknowledged") {
            unacknowledgedOnly = true;
        } else if (argument == "--limit" && i + 1 < arguments.size()) {
            limit = positiveNumber(arguments[++i]);
            if (!limit) return usageError("--limit: not a positive number: " + arguments[i]);
        } else {
            return usageError("unknown list argument: " + argument);
        }
    }
    auto database = CommandDatabase::open(false);
    if (!database) return 1;
    const auto stored = readAll(*database);
    if (!stored) return 1;
    int printed = 0;
    for (const SecurityAlert& alert : stored->alerts) {
        if (limit && printed >= *limit) break;
        if (severity && alert.severity != *severity) continue;
        if (unacknowledgedOnly && alert.acknowledged) continue;
        printOutputLine(alertListLine(alert));
        ++printed;
    }
    return 0;
}

int acknowledge(const std::vector<std::string>& arguments) {
    bool all = false;
    std::vector<Uuid> ids;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--all") {
            all = true;
        } else if (const auto id = Uuid::parse(arguments[i])) {
            ids.push_back(*id);
        } else {
            return usageError("not an alert id: " + arguments[i]);
        }
    }
    if (all == !ids.empty()) return usageError("ack needs alert ids or --all");
    auto database = CommandDatabase::open(false);
    if (!database) return 1;
    std::size_t changed = 0;
    const bool done = database->run("Acknowledging", [&](SqliteConnection& db) {
        changed = all ? acknowledgeAllStoredAlerts(db) : acknowledgeStoredAlerts(db, ids);
    });
    if (!done) return 1;
    if (all) {
        std::cerr << "Acknowledged " << changed << " alert" << (changed == 1 ? "" : "s") << "\n";
        return 0;
    }
    if (changed < ids.size()) {
        std::cerr << ids.size() - changed << " of the ids named no stored alert\n";
        return 1;
    }
    std::cerr << "Acknowledged " << changed << " alert" << (changed == 1 ? "" : "s") << "\n";
    return 0;
}

int exportAlerts(const std::vector<std::string>& arguments) {
    std::optional<bool> json;
    std::string outputFile;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--format" && i + 1 < arguments.size()) {
            const std::string& format = arguments[++i];
            if (format != "csv" && format != "json") return usageError("--format: expected csv or json, not " + format);
            json = format == "json";
        } else if ((argument == "-o" || argument == "--output") && i + 1 < arguments.size()) {
            outputFile = arguments[++i];
        } else {
            return usageError("unknown export argument: " + argument);
        }
    }
    if (!json) return usageError("export needs --format csv or --format json");
    auto database = CommandDatabase::open(false);
    if (!database) return 1;
    const auto stored = readAll(*database);
    if (!stored) return 1;
    std::string contents = *json ? alertsJson(stored->alerts) + "\n"
                                 : alertsCsv(stored->alerts, [](TimePoint time) { return formatIso8601(time); });
    if (outputFile.empty()) {
        std::cout << contents;
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    // The file holds the whole export or stays as it was.
    if (const auto error = writeFileAtomically(outputFile, contents)) {
        std::cerr << "Export failed: " << outputFile << ": " << error.message() << "\n";
        return 1;
    }
    std::cerr << "Exported " << stored->alerts.size() << " alerts to " << outputFile << "\n";
    return 0;
}

int clear(const std::vector<std::string>& arguments) {
    if (arguments.size() > 1) return usageError("clear takes no arguments");
    auto database = CommandDatabase::open(false);
    if (!database) return 1;
    std::size_t removed = 0;
    if (!database->run("Clearing the alerts", [&](SqliteConnection& db) { removed = deleteAllStoredAlerts(db); })) {
        return 1;
    }
    std::cerr << "Removed " << removed << " alert" << (removed == 1 ? "" : "s") << "\n";
    return 0;
}

}  // namespace

int runAlertsCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usageError("which one: list, ack, export or clear?");
    for (const std::string& argument : arguments) {
        if (isHelp(argument)) {
            std::cout << kUsage;
            return 0;
        }
    }
    const std::string& command = arguments[0];
    if (command == "list") return list(arguments);
    if (command == "ack") return acknowledge(arguments);
    if (command == "export") return exportAlerts(arguments);
    if (command == "clear") return clear(arguments);
    return usageError("unknown alerts command: " + command);
}

}  // namespace morvalen::cli
