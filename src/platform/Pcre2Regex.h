#pragma once

#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen {

// An expression that does not compile; the message is the engine's, with the offset.
class Pcre2CompileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MatchRange {
    std::size_t begin = 0;  // byte offsets into the subject
    std::size_t end = 0;

    bool operator==(const MatchRange&) const = default;
};

struct MatchResults {
    std::vector<MatchRange> ranges;  // non-overlapping, left to right
    std::optional<std::string>
        error;  // set when the engine gave up (a resource limit) before the end
};

// Working memory for matching: match data, a match context carrying the resource limits, and a
// JIT stack made only when the default one proves too small. One scratch serves one thread at a
// time; make one per call or per worker.
class Pcre2MatchScratch {
public:
    Pcre2MatchScratch();

private:
    friend class Pcre2Regex;

    struct MatchDataDeleter {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    struct MatchContextDeleter {
        void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
    };
    struct JitStackDeleter {
        void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
    };

    // False when a bigger stack is already in use (or cannot be had): the caller stops then.
    bool growJitStack();

    std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData_;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> matchContext_;
    std::unique_ptr<pcre2_jit_stack, JitStackDeleter> jitStack_;
};

// A compiled expression, JIT-compiled where the platform allows. Always UTF with Unicode
// properties, so \d, \w, \s and \b follow Unicode as the detector expressions expect; bytes that
// are not valid UTF-8 are never part of a match but do not fail it. Immutable after construction:
// one instance may be used from several threads, each with its own scratch.
class Pcre2Regex {
public:
    // extraOptions adds compile options such as PCRE2_CASELESS. Throws Pcre2CompileError.
    explicit Pcre2Regex(std::string_view pattern, std::uint32_t extraOptions = 0);

    // All non-overlapping matches, left to right, over the whole subject. A match that runs into
    // a resource limit ends the search: the matches before it are kept and the error is set.
    MatchResults findAll(std::string_view subject, Pcre2MatchScratch& scratch) const;

    bool isJitCompiled() const;

private:
    struct CodeDeleter {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };

    std::unique_ptr<pcre2_code, CodeDeleter> code_;
};

}  // namespace morvalen
