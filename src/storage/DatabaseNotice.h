#pragma once

#include <string>

namespace morvalen {

// Something the user should know about the traffic database while recording: what happened and
// what was done, in one line.
struct DatabaseNotice {
    enum class Kind {
        keptAside,     // the file was damaged at start: kept aside, a new database started
        fileReplaced,  // the file was deleted or renamed: recording continues in a new one
        writesFailing, // exchanges could not be stored (the line says why)
        writesResumed, // exchanges are stored again after writesFailing
    };
    Kind kind = Kind::writesFailing;
    std::string text;
};

}  // namespace morvalen
