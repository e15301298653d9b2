#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace morvalen {

// The traffic database's lines and how its failures are told apart.

// Every line of the database goes to standard error: the commands that print stored traffic keep
// standard output for their own output.
void reportDatabaseLine(const std::string& line);
void reportDatabaseError(std::string_view prefix, const std::exception& error);

// A read ended by abandonReads(): said once by whoever abandoned it, not per read.
bool wasInterrupted(const std::exception& error);

// Failures of the file or the disk (I/O, a full disk, a file that cannot be opened or is
// damaged, a lock held too long), as opposed to one statement's (a repeated id, a bad value).
bool isStorageFailure(const std::exception& error);

}  // namespace morvalen
