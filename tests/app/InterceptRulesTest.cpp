// The drawer's rules that need no window: the multi-selection and the editor's fields, their
// answer and the refusals.
#include <gtest/gtest.h>

#include <set>

#include "app/intercept/logic/BreakpointEdit.h"
#include "app/intercept/logic/PausedSelection.h"

namespace morvalen::test {
namespace {

using app::ClickModifiers;
using app::EditorProblem;

std::vector<PausedRequest> pausedItems(int count) {
    std::vector<PausedRequest> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) items[static_cast<std::size_t>(i)].url = "http://h/" + std::to_string(i);
    return items;
}

std::set<int> positions(const app::PausedSelection& selection, const std::vector<PausedRequest>& items) {
    std::set<int> result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (selection.ids.contains(items[i].id)) result.insert(static_cast<int>(i));
    }
    return result;
}

TEST(InterceptRulesTest, ClicksWithModifiersBuildTheSelectionStepByStep) {
    const auto items = pausedItems(5);
    constexpr ClickModifiers command{true, false};
    constexpr ClickModifiers shift{false, true};
    constexpr ClickModifiers both{true, true};
    struct Step {
        int row;
        ClickModifiers modifiers;
        std::set<int> selected;
        std::optional<int> anchor;
    };
    // One session of clicks; each step starts from the state the previous one left.
    const std::vector<Step> steps = {
        {3, shift, {3}, 3},           // Shift with no anchor: only the row, anchored there
        {0, command, {0, 3}, 0},      // Command toggles on and moves the anchor
        {2, command, {0, 2, 3}, 2},
        {4, shift, {0, 2, 3, 4}, 2},  // Shift adds anchor..row and keeps the anchor and the rest
        {2, command, {0, 3, 4}, 2},   // Command toggles off; the anchor still moves
        {0, shift, {0, 1, 2, 3, 4}, 2},  // a range upwards
        {1, both, {0, 2, 3, 4}, 1},   // Command wins over Shift
        {9, command, {0, 2, 3, 4}, 1},   // past the end: nothing
    };
    app::PausedSelection selection;
    for (const Step& step : steps) {
        SCOPED_TRACE("row " + std::to_string(step.row));
        selection.applyClick(items, step.row, step.modifiers);
        EXPECT_EQ(positions(selection, items), step.selected);
        EXPECT_EQ(selection.anchor, step.anchor);
    }

    // A range whose far end lies past a shortened list stops at its end.
    app::PausedSelection ranged;
    ranged.anchor = 3;
    const auto shorter = pausedItems(4);
    ranged.applyClick(shorter, 1, shift);
    EXPECT_EQ(positions(ranged, shorter), (std::set<int>{1, 2, 3}));
}

TEST(InterceptRulesTest, AfterARowIsResumedTheSelectionMovesToItsNeighbour) {
    struct Case {
        int remaining;  // items left once the session removed the resumed one
        int resumedRow;
        std::set<int> selected;
    };
    for (const Case& c : std::vector<Case>{{2, 2, {1}}, {2, 0, {0}}, {3, 1, {1}}, {0, 0, {}}}) {
        SCOPED_TRACE(std::to_string(c.remaining) + " left after row " + std::to_string(c.resumedRow));
        const auto items = pausedItems(c.remaining);
        app::PausedSelection selection;
        selection.ids.insert(Uuid::random());
        selection.selectNeighbour(items, c.resumedRow);
        EXPECT_EQ(positions(selection, items), c.selected);
        EXPECT_EQ(selection.ids.size(), c.selected.size()) << "nothing else stays selected";
    }
}

TEST(InterceptRulesTest, TheEditorLoadsHeadersInWireOrderAndATextBodyWithPlainQuotes) {
    PausedRequest paused;
    paused.method = "POST";
    paused.url = "http://api.test/v1";
    paused.headers = {{"b", "2"}, {"A", "1"}, {"a", "3"}, {"Content-Type", "application/json"}};
    paused.body = "{\u201Ckey\u201D: \u2018v\u2019}";
    const app::BreakpointEditorFields fields = app::loadFromPaused(paused);
    std::vector<std::string> names;
    for (const auto& row : fields.editHeaders) names.push_back(row.key);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "A", "a", "Content-Type"})) << "wire order";
    EXPECT_EQ(fields.editBody, "{\"key\": 'v'}");
    EXPECT_FALSE(fields.binaryBody);
    EXPECT_EQ(fields.editStatusCode, "");
    paused.statusCode = 404;
    EXPECT_EQ(app::loadFromPaused(paused).editStatusCode, "404");
}

TEST(InterceptRulesTest, ForwardingWhatWasLoadedSendsThePausedHeadersAndNoBody) {
    struct Case {
        const char* what;
        std::string body;
        http::HttpHeaders headers;
        bool binary;
    };
    const std::vector<Case> cases = {
        {"text with typographic quotes", "say \u201Chi\u201D", {{"Content-Type", "text/plain"}}, false},
        {"text with CR LF", "a\r\nb", {}, false},
        // Not UTF-8, with a typographic quote's bytes inside: never made plain.
        {"binary", std::string("\x89\xe2\x80\x9c\x00\xff", 6), {{"Content-Type", "application/octet-stream"}}, true},
        {"protobuf that is valid UTF-8", std::string("\x08\x07\x12\x04name\x1a\x02", 10), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PausedRequest paused;
        paused.method = "POST";
        paused.url = "http://api.test/v1";
        paused.headers = c.headers;
        paused.headers.add("Set-Cookie", "a=1");
        paused.headers.add("X-Z", "z");
        paused.headers.add("set-cookie", "b=2");
        paused.body = c.body;
        const app::BreakpointEditorFields fields = app::loadFromPaused(paused);
        EXPECT_EQ(fields.binaryBody, c.binary);
        if (c.binary) {
            EXPECT_EQ(fields.editBody, "") << "no text form of the bytes exists";
        }
        for (const auto type : {PausedRequestType::request, PausedRequestType::response}) {
            paused.type = type;
            const ModifiedRequest answer = app::forwardAnswer(fields, paused);
            EXPECT_EQ(answer.headers, paused.headers) << "compared as lists: order and repeats kept";
            EXPECT_FALSE(answer.body) << "the paused bytes go as they came";
        }
    }
}

TEST(InterceptRulesTest, ABinaryBodyIsSentOnlyWhenReplacedOrEditedAsHexThatReads) {
    PausedRequest paused;
    paused.method = "PUT";
    paused.url = "http://api.test/blob";
    paused.headers = {{"Content-Type", "application/octet-stream"}};
    paused.body = std::string("\x00\x01\x02", 3);
    app::BreakpointEditorFields fields = app::loadFromPaused(paused);
    ASSERT_TRUE(fields.binaryBody);
    fields.editBody = "ignored: a binary body is never sent as text";
    EXPECT_FALSE(app::forwardAnswer(fields, paused).body);

    fields.replacedBody = std::make_shared<const std::string>("\xff\xfe");
    EXPECT_EQ(app::forwardAnswer(fields, paused).body, "\xff\xfe");

    fields.replacedBody.reset();
    fields.editHex = "00 01 02 03";
    EXPECT_TRUE(app::editorProblems(fields, PausedRequestType::request).empty());
    EXPECT_EQ(app::forwardAnswer(fields, paused).body, std::string("\x00\x01\x02\x03", 4));
    EXPECT_FALSE(app::sameText(fields, app::loadFromPaused(paused))) << "an edit the editor must not drop";

    fields.editHex = "00 01 0";
    const auto problems = app::editorProblems(fields, PausedRequestType::request);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].field, EditorProblem::Field::body);
    EXPECT_EQ(problems[0].message, "The body's hex cannot be read: The hex digit at line 1, column 7 has no pair: a byte is two digits");
}

TEST(InterceptRulesTest, TheForwardAnswerDependsOnTheKindOfItem) {
    app::BreakpointEditorFields fields;
    fields.editMethod = "PUT";
    fields.editURL = "http://api.test/v2";
    fields.editStatusCode = "+201";
    fields.editHeaders = {{Uuid::random(), "X-A", "1"}, {Uuid::random(), "", "dropped"}, {Uuid::random(), "X-A", "2"}};
    fields.editBody = "edited";
    PausedRequest paused;
    paused.body = "as paused";

    const ModifiedRequest request = app::forwardAnswer(fields, paused);
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.url, "http://api.test/v2");
    EXPECT_EQ(request.headers, (http::HttpHeaders{{"X-A", "1"}, {"X-A", "2"}}));
    EXPECT_EQ(request.body, "edited");
    EXPECT_FALSE(request.statusCode);
    EXPECT_FALSE(request.shouldDrop);

    paused.type = PausedRequestType::response;
    const ModifiedRequest response = app::forwardAnswer(fields, paused);
    EXPECT_FALSE(response.method);
    EXPECT_FALSE(response.url);
    EXPECT_EQ(response.statusCode, 201);
    fields.editStatusCode = "";
    EXPECT_FALSE(app::forwardAnswer(fields, paused).statusCode) << "keeps the upstream status";
}

TEST(InterceptRulesTest, FieldsThatCannotBeSentAreRefusedWithTheReason) {
    using Field = EditorProblem::Field;
    struct Case {
        const char* what;
        PausedRequestType type;
        std::string method, url, status, headerName, headerValue;
        std::vector<Field> problems;
    };
    const auto request = PausedRequestType::request;
    const auto response = PausedRequestType::response;
    const std::string good = "http://api.test/v1?q=1";
    const std::vector<Case> cases = {
        {"a good request", request, "GET", good, "", "X-Ok", "v", {}},
        {"https and a port", request, "PATCH", "https://api.test:8443/", "", "X-Ok", "v", {}},
        {"an empty URL", request, "GET", "", "", "X-Ok", "v", {Field::url}},
        {"a URL with a space", request, "GET", "http://api.test/a b", "", "X-Ok", "v", {Field::url}},
        {"a URL with no host", request, "GET", "/only/a/path", "", "X-Ok", "v", {Field::url}},
        {"a URL of another scheme", request, "GET", "ftp://files.test/x", "", "X-Ok", "v", {Field::url}},
        {"an empty method", request, "", good, "", "X-Ok", "v", {Field::method}},
        {"a method with a space", request, "GET /x", good, "", "X-Ok", "v", {Field::method}},
        {"a header name with a space", request, "GET", good, "", "X Bad", "v", {Field::headerName}},
        {"a header name with a colon", request, "GET", good, "", "X-Bad:", "v", {Field::headerName}},
        {"a header name with a line break", request, "GET", good, "", "X\r\nInjected", "v", {Field::headerName}},
        {"a header value with a line break", request, "GET", good, "", "X-Ok", "a\r\nInjected: 1", {Field::headerValue}},
        {"an empty header name is not sent", request, "GET", good, "", "", "anything", {}},
        {"a response keeping its status", response, "", "", "", "X-Ok", "v", {}},
        {"status 100", response, "", "", "100", "X-Ok", "v", {}},
        {"status 599", response, "", "", "599", "X-Ok", "v", {}},
        {"status 99", response, "", "", "99", "X-Ok", "v", {Field::statusCode}},
        {"status 600", response, "", "", "600", "X-Ok", "v", {Field::statusCode}},
        {"status -200", response, "", "", "-200", "X-Ok", "v", {Field::statusCode}},
        {"a status that is not a number", response, "", "", "OK", "X-Ok", "v", {Field::statusCode}},
        {"a bad header of a response", response, "", "", "200", "Bad Name", "v", {Field::headerName}},
        {"everything wrong at once", request, "", "", "", "a b", "\n", {Field::method, Field::url, Field::headerName, Field::headerValue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app::BreakpointEditorFields fields;
        fields.editMethod = c.method;
        fields.editURL = c.url;
        fields.editStatusCode = c.status;
        fields.editHeaders = {{Uuid::random(), c.headerName, c.headerValue}};
        std::vector<Field> found;
        for (const EditorProblem& problem : app::editorProblems(fields, c.type)) {
            found.push_back(problem.field);
            EXPECT_FALSE(problem.message.empty());
            if (problem.field == Field::headerName || problem.field == Field::headerValue) {
                EXPECT_EQ(problem.row, fields.editHeaders[0].id);
            }
        }
        EXPECT_EQ(found, c.problems);
    }
}

}  // namespace
}  // namespace morvalen::test
