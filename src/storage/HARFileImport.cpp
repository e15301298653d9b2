#include "storage/HARFileImport.h"

#include <algorithm>
#include <span>

#include "platform/PrivateFiles.h"
#include "storage/HARImporter.h"
#include "storage/TrafficRecords.h"

namespace morvalen {

namespace {

constexpr std::size_t kPart = 100;

std::string countOf(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

HARFileImport importHARFile(SqliteConnection* db, const std::filesystem::path& file) {
    HARFileImport outcome;
    const std::string name = file.string();
    std::string text;
    if (const auto error = readWholeFile(file, text)) {
        outcome.failed = true;
        outcome.summary = "Cannot read " + name + ": " + error.message();
        return outcome;
    }
    HARImport imported = importHAR(text);
    text = {};
    if (imported.refusal) {
        outcome.failed = true;
        outcome.summary = name + " is " + *imported.refusal + "; nothing was imported";
        return outcome;
    }
    outcome.skipped = imported.skipped;
    if (db == nullptr) {
        outcome.failed = true;
        outcome.summary = "Import failed: the database is not available";
        return outcome;
    }
    const std::span<const Transaction> all(imported.transactions);
    try {
        while (outcome.stored < all.size()) {
            const auto part = all.subspan(outcome.stored, std::min(kPart, all.size() - outcome.stored));
            insertTransactions(*db, part);
            outcome.stored += part.size();
        }
    } catch (const std::exception& error) {
        outcome.failed = true;
        outcome.summary = "Import failed after " + countOf(outcome.stored, "exchange", "exchanges") + ": " +
                          error.what();
        return outcome;
    }
    outcome.summary = "Imported " + countOf(outcome.stored, "exchange", "exchanges") + " from " + name;
    if (outcome.skipped > 0) {
        outcome.summary += " (skipped " + countOf(outcome.skipped, "unreadable entry", "unreadable entries") + ")";
    }
    return outcome;
}

}  // namespace morvalen
