#include "platform/Pcre2Regex.h"

#include <array>

namespace morvalen {

namespace {

// Limits per match attempt, far above what any real request needs, low enough that a hostile
// text gives up within milliseconds instead of holding a security worker.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;       // interpreter only; JIT uses its stack
constexpr std::uint32_t kHeapLimitKiB = 20 * 1024;  // interpreter only
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;
constexpr std::uint32_t kOvectorPairs = 16;

constexpr std::uint32_t kBaseCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;

std::string errorMessage(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
    if (length < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::size_t>(length));
}

PCRE2_SPTR subjectPointer(std::string_view text) {
    static constexpr char kEmpty[] = "";
    return reinterpret_cast<PCRE2_SPTR>(text.empty() ? kEmpty : text.data());
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// The offset of the character after the one at `offset` (a lone byte counts as one).
std::size_t nextCharacter(std::string_view text, std::size_t offset) {
    ++offset;
    while (offset < text.size() && isContinuationByte(text[offset])) ++offset;
    return offset;
}

}  // namespace

Pcre2MatchScratch::Pcre2MatchScratch()
    : matchData_(pcre2_match_data_create(kOvectorPairs, nullptr)),
      matchContext_(pcre2_match_context_create(nullptr)) {
    if (!matchData_ || !matchContext_) throw std::bad_alloc();
    pcre2_set_match_limit(matchContext_.get(), kMatchLimit);
    pcre2_set_depth_limit(matchContext_.get(), kDepthLimit);
    pcre2_set_heap_limit(matchContext_.get(), kHeapLimitKiB);
}

bool Pcre2MatchScratch::growJitStack() {
    if (jitStack_) return false;
    jitStack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    if (!jitStack_) return false;
    pcre2_jit_stack_assign(matchContext_.get(), nullptr, jitStack_.get());
    return true;
}

Pcre2Regex::Pcre2Regex(std::string_view pattern, std::uint32_t extraOptions) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code_.reset(pcre2_compile(subjectPointer(pattern), pattern.size(),
                              kBaseCompileOptions | extraOptions, &errorCode, &errorOffset,
                              nullptr));
    if (!code_) {
        throw Pcre2CompileError(errorMessage(errorCode) + " at offset " +
                                std::to_string(errorOffset));
    }
    // Without JIT (unsupported platform) the interpreter runs the same expression, more slowly.
    pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
}

bool Pcre2Regex::isJitCompiled() const {
    std::size_t jitSize = 0;
    return pcre2_pattern_info(code_.get(), PCRE2_INFO_JITSIZE, &jitSize) == 0 && jitSize > 0;
}

MatchResults Pcre2Regex::findAll(std::string_view subject, Pcre2MatchScratch& scratch) const {
    MatchResults results;
    std::size_t offset = 0;
    std::uint32_t options = 0;
    while (offset <= subject.size()) {
        const int rc = pcre2_match(code_.get(), subjectPointer(subject), subject.size(), offset,
                                   options, scratch.matchData_.get(), scratch.matchContext_.get());
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (options == 0 || offset >= subject.size()) break;
            // No non-empty match where an empty one was: move on by one character.
            options = 0;
            offset = nextCharacter(subject, offset);
            continue;
        }
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT && scratch.growJitStack()) continue;
        if (rc < 0) {
            results.error = errorMessage(rc);
            break;
        }
        // rc == 0 only says that capture groups did not fit; the whole match is still there.
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.matchData_.get());
        const MatchRange range{ovector[0], ovector[1]};
        if (range.begin > range.end || range.end > subject.size()) {
            results.error = "match range outside the subject";
            break;
        }
        results.ranges.push_back(range);
        offset = range.end;
        options = range.begin == range.end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    return results;
}

}  // namespace morvalen
