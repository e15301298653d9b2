// Writes screenshots of the main window with captured traffic: the real core and proxy, an
// origin on loopback and curl as the client. Run it on a real display server (scripts/
// screenshots.sh starts Xvfb) so fonts and colours are those a user sees.
//   desktop_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <QSignalSpy>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "app/window/DesktopApp.h"
#include "app/welcome/WelcomePages.h"
#include "app/common/QtMainQueue.h"
#include "core/Core.h"
#include "support/QtEventLoop.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace {

using namespace morvalen;

// Lets pending paints and layouts happen before a picture is taken.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// A picture for the image preview: drawn here, sent as PNG bytes.
std::string pictureBytes() {
    QImage image(480, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(0x2b, 0x5a, 0x8c));
    sky.setColorAt(1, QColor(0xf0, 0xa8, 0x5a));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xff, 0xe0, 0x8a));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(340, 120), 46, 46);
    painter.setBrush(QColor(0x24, 0x3b, 0x4a));
    painter.drawPolygon(QPolygonF({QPointF(0, 300), QPointF(150, 150), QPointF(260, 240), QPointF(360, 170),
                                   QPointF(480, 280), QPointF(480, 300)}));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// What a client uploads: a packed record, no kind of text.
std::string uploadBytes() {
    std::string bytes("\x0a\x0b" "ada-lovelace\x12\x05\x08\x96\x01\x10\x01\x1a", 22);
    for (int i = 0; i < 700; ++i) bytes += static_cast<char>((i * 37 + (i >> 3)) & 0xff);
    return bytes;
}

test::OriginReply reply(const test::OriginRequest& request) {
    const auto start = request.requestLine.find(' ') + 1;
    std::string path = request.requestLine.substr(start, request.requestLine.find(' ', start) - start);
    path = path.substr(0, path.find('?'));
    if (path.rfind("/api/users", 0) == 0) {
        return test::TestOrigin::text(200, R"({"users":[{"id":1,"name":"Ada"},{"id":2,"name":"Linus"}]})",
                                      {{"Content-Type", "application/json"}});
    }
    if (path == "/api/login") return test::TestOrigin::text(401, R"({"error":"bad credentials"})");
    if (path == "/graphql") {
        return test::TestOrigin::text(200, R"({"data":{"viewer":{"login":"ada","repositories":{"totalCount":42}}}})",
                                      {{"Content-Type", "application/json"}});
    }
    if (path == "/boom") return test::TestOrigin::text(502, "upstream failed");
    if (path == "/logo.png") {
        static const std::string png = pictureBytes();
        return test::TestOrigin::text(200, png, {{"Content-Type", "image/png"}});
    }
    if (path == "/api/upload") return test::TestOrigin::text(201, R"({"stored":true})", {{"Content-Type", "application/json"}});
    if (path == "/old-page") return test::TestOrigin::text(404, "not found");
    // The product page of the about window's update check.
    if (path == "/proxy/version.txt") return test::TestOrigin::text(200, "0.2.0\n");
    if (path == "/proxy/changelog.txt") {
        return test::TestOrigin::text(200,
                                      "0.2.0\n"
                                      "  - Welcome tour and about window with an update check\n"
                                      "  - Settings window with certificate and mobile setup\n"
                                      "\n"
                                      "0.1.0\n"
                                      "  - First release: capture, HTTPS interception, security monitor\n",
                                      {{"Content-Type", "text/plain; charset=utf-8"}});
    }
    return test::TestOrigin::text(200, "<html><body>hello</body></html>", {{"Content-Type", "text/html"}});
}

// A client whose request will wait at a breakpoint: curl on a thread of its own, which wakes
// the event loop when it ends.
std::future<test::ProcessResult> sendLater(std::vector<std::string> arguments) {
    return std::async(std::launch::async, [arguments = std::move(arguments)] {
        auto result = test::runCurl(arguments);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        return result;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: desktop_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    QApplication application(argc, argv);
    const QDir output(QString::fromLocal8Bit(argv[1]));

    app::QtMainQueue queue;
    CoreOptions options;
    options.dataFolder = home.path() / ".morvalen-proxy";
    options.settingsFile = home.path() / "settings.json";
    options.session.proxyPort = 0;
    std::string failure;
    auto core = Core::open(queue, std::move(options), failure);
    if (!core) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    test::TestOrigin origin(reply);
    // The welcome tour is shot on its own below, not over every other picture.
    core->persistence().saveHasSeenWelcome(true);
    int status = 0;
    {
        app::DesktopApp desktop(*core, false);
        desktop.launch();
        app::MainWindow& window = desktop.window();
        window.resize(1000, 700);
        settle();
        window.grab().save(output.filePath("main-window-empty.png"));

        core->session().toggleProxy();
        if (!test::runEventsUntil([&] { return core->session().isProxyRunning.get(); })) return 1;
        const std::string proxy = "127.0.0.1:" + std::to_string(core->session().proxyPort());
        std::ofstream(home.path() / "upload.bin", std::ios::binary) << uploadBytes();
        const std::string base = "http://localhost:" + std::to_string(origin.port());
        const std::vector<std::vector<std::string>> requests = {
            {base + "/"},
            {base + "/api/users?page=1"},
            {"-X", "POST", "-H", "Content-Type: application/json", "--data", R"({"user":"ada","password":"wrong"})",
             base + "/api/login"},
            {"-X", "POST", "-H", "Content-Type: application/json", "--data",
             R"({"query":"query Viewer($first: Int) {\n  viewer {\n    login\n    repositories(first: $first) { totalCount }\n  }\n}","variables":{"first":10}})",
             origin.url("/graphql")},
            {base + "/logo.png"},
            {"-X", "POST", "-H", "Content-Type: application/octet-stream", "--data-binary",
             "@" + (home.path() / "upload.bin").string(), base + "/api/upload"},
            {base + "/old-page"},
            {origin.url("/boom")},
            // Nothing listens there: the proxy answers 502 and the row says why.
            {"http://127.0.0.1:1/unreachable"},
            {base + "/api/users?page=2"},
            {"-X", "DELETE", base + "/api/users/2"},
        };
        std::size_t published = 0;
        const auto counter = core->session().transactionsPublished.connect(
            [&](const std::vector<Transaction>& batch) { published += batch.size(); });
        for (auto arguments : requests) {
            arguments.insert(arguments.begin(), {"-x", proxy});
            const auto result = test::runCurl(arguments);
            if (result.exitCode != 0) std::fprintf(stderr, "curl failed: %s\n", result.err.c_str());
        }
        if (!test::runEventsUntil([&] { return published >= requests.size(); })) {
            std::fprintf(stderr, "only %zu of %zu exchanges were recorded\n", published, requests.size());
            return 1;
        }
        app::TrafficPane& pane = window.trafficPane();
        // Rows of a later batch wait behind the banner once the newest row was selected.
        test::runEventsUntil(
            [&] { return pane.model().rowCount() + pane.pendingCount() == static_cast<int>(requests.size()); });
        if (pane.pendingCount() > 0) {
            pane.showNewRequests();
            test::runEventsUntil([&] { return pane.model().rowCount() == static_cast<int>(requests.size()); });
        }
        // The newest row may be shown already: wait for the chosen one's content.
        const auto selectAndShow = [&](const Uuid& id) {
            QSignalSpy shown(&window.inspector(), &app::InspectorPane::contentShown);
            pane.select(id);
            test::runEventsUntil([&] { return shown.count() > 0; });
        };
        selectAndShow(pane.model().row(2).id);
        settle();
        if (!window.grab().save(output.filePath("main-window.png"))) status = 1;

        // The inspector with room to show itself: a JSON API call, a GraphQL query, an image.
        const auto rowWithPath = [&](const std::string& path) {
            for (int row = 0; row < pane.model().rowCount(); ++row) {
                if (pane.model().row(row).path == path) return pane.model().row(row).id;
            }
            return pane.model().row(0).id;
        };
        const double ratio = window.splitRatio();
        window.setSplitRatio(0.3);
        app::InspectorPane& inspector = window.inspector();
        const auto shoot = [&](const std::string& path, const char* file, const std::function<bool()>& ready) {
            QSignalSpy shown(&inspector, &app::InspectorPane::contentShown);
            pane.select(rowWithPath(path));
            test::runEventsUntil([&] { return shown.count() > 0 && ready(); });
            settle();
            if (!window.grab().save(output.filePath(file))) status = 1;
        };
        shoot("/api/login", "inspector-rest.png", [] { return true; });
        shoot("/graphql", "inspector-graphql.png",
              [&] { return inspector.graphQL() != nullptr && inspector.graphQL()->isReady(); });
        // Tall enough to reach the response body's hex dump.
        window.resize(1000, 880);
        window.setSplitRatio(0.12);
        settle();
        shoot("/api/upload", "inspector-binary.png", [] { return true; });
        {
            // The response body at the top of the inspector: the preview, and the dump below it.
            QSignalSpy shown(&inspector, &app::InspectorPane::contentShown);
            pane.select(rowWithPath("/logo.png"));
            test::runEventsUntil([&] {
                return shown.count() > 0 && inspector.sections() != nullptr &&
                       inspector.sections()->responseBody().imagePreview() != nullptr;
            });
            settle();
            auto* scroll = inspector.findChild<QScrollArea*>();
            const QWidget* box = inspector.sections()->responseBody().parentWidget();
            scroll->verticalScrollBar()->setValue(box->mapTo(scroll->widget(), QPoint(0, 0)).y() - 4);
            settle();
            if (!window.grab().save(output.filePath("inspector-image.png"))) status = 1;
        }
        // Edit & Replay of the binary upload: its bytes as a hex dump, kept unless replaced.
        window.openEditReplay(rowWithPath("/api/upload"));
        app::EditReplayDialog& editReplay = window.editReplayDialog();
        test::runEventsUntil([&] { return editReplay.isVisible() && editReplay.editsBinaryBody(); });
        settle();
        if (!editReplay.grab().save(output.filePath("edit-replay-binary.png"))) status = 1;
        editReplay.reject();
        window.resize(1000, 700);
        settle();
        {
            // A chat over WebSocket: the exchange's messages, the selected one as pretty JSON.
            Transaction::Fields fields;
            fields.timestamp = now();
            fields.method = "GET";
            fields.host = "localhost";
            fields.path = "/chat";
            fields.url = base + "/chat";
            fields.statusCode = 101;
            fields.requestHeaders.add("Upgrade", "websocket");
            fields.requestHeaders.add("Connection", "Upgrade");
            fields.responseHeaders.add("Upgrade", "websocket");
            fields.responseHeaders.add("Connection", "Upgrade");
            const std::vector<std::pair<WebSocketDirection, std::string>> chat = {
                {WebSocketDirection::sent, R"({"type":"join","room":"general","user":"ada"})"},
                {WebSocketDirection::received, R"({"type":"joined","room":"general","members":3})"},
                {WebSocketDirection::sent, R"({"type":"message","text":"Hello, everyone!"})"},
                {WebSocketDirection::received, R"({"type":"message","from":"grace","text":"Welcome, Ada."})"},
                {WebSocketDirection::received, R"({"type":"typing","from":"linus"})"},
            };
            WebSocketSummary summary;
            std::vector<WebSocketMessage> messages;
            const Transaction exchange(fields);
            for (const auto& [direction, text] : chat) {
                WebSocketMessage message;
                message.transactionId = exchange.id();
                message.sequence = messages.size();
                message.time = now();
                message.direction = direction;
                message.length = text.size();
                message.payload = text;
                messages.push_back(message);
                (direction == WebSocketDirection::sent ? summary.sentMessages : summary.receivedMessages) += 1;
                (direction == WebSocketDirection::sent ? summary.sentBytes : summary.receivedBytes) += text.size();
            }
            fields.webSocket = summary;
            core->session().addTransaction(Transaction(exchange.id(), fields));
            core->session().addWebSocketMessages(messages);
            test::runEventsUntil([&] { return pane.pendingCount() > 0 || pane.model().rowOf(exchange.id()); });
            if (pane.pendingCount() > 0) pane.showNewRequests();
            test::runEventsUntil([&] { return pane.model().rowOf(exchange.id()).has_value(); });
            window.setSplitRatio(0.25);
            pane.select(exchange.id());
            test::runEventsUntil([&] {
                return inspector.messages() != nullptr && inspector.messages()->list()->count() >= 5;
            });
            inspector.messages()->list()->setCurrentRow(2);
            settle();
            if (auto* scroll = inspector.findChild<QScrollArea*>()) {
                scroll->ensureWidgetVisible(inspector.messages(), 0, 0);
            }
            settle();
            if (!window.grab().save(output.filePath("inspector-websocket.png"))) status = 1;
        }
        {
            // A gRPC call over HTTP/2: its length-prefixed protobuf messages, decoded without a
            // schema, and the status from its trailers.
            const auto field = [](int number, int wireType) { return std::string(1, static_cast<char>(number << 3 | wireType)); };
            const auto text = [&](int number, const std::string& value) {
                return field(number, 2) + std::string(1, static_cast<char>(value.size())) + value;
            };
            const auto framed = [](const std::string& message) {
                std::string bytes(5, '\0');
                bytes[4] = static_cast<char>(message.size());
                return bytes + message;
            };
            const std::string location = text(1, "Zurich") + field(2, 0) + std::string(1, '\x07');
            const std::string request = text(1, "ada") + text(2, location);
            const std::string forecast = text(1, "Zurich") + field(2, 5) + std::string("\x00\x00\x8c\x41", 4) +
                                         text(3, "light rain");
            Transaction::Fields fields;
            fields.timestamp = now();
            fields.method = "POST";
            fields.host = "weather.example";
            fields.path = "/weather.Forecasts/Today";
            fields.url = "https://weather.example/weather.Forecasts/Today";
            fields.statusCode = 200;
            fields.httpVersion = "HTTP/2";
            fields.requestHeaders.add("content-type", "application/grpc");
            fields.requestHeaders.add("te", "trailers");
            fields.responseHeaders.add("content-type", "application/grpc");
            fields.responseTrailers.add("grpc-status", "0");
            fields.requestBody = framed(request);
            fields.responseBody = framed(forecast);
            fields.protocolType = ProtocolType::grpc;
            const Transaction call(fields);
            core->session().addTransaction(call);
            test::runEventsUntil([&] { return pane.pendingCount() > 0 || pane.model().rowOf(call.id()); });
            if (pane.pendingCount() > 0) pane.showNewRequests();
            test::runEventsUntil([&] { return pane.model().rowOf(call.id()).has_value(); });
            window.setSplitRatio(0.25);
            pane.select(call.id());
            test::runEventsUntil([&] { return inspector.grpc() != nullptr && inspector.grpc()->isReady(); });
            inspector.grpc()->tree()->expandAll();
            settle();
            if (!window.grab().save(output.filePath("inspector-grpc.png"))) status = 1;
        }
        window.setSplitRatio(ratio);
        selectAndShow(pane.model().row(2).id);
        settle();

        // Two more arrive while a row is selected: the banner counts them.
        for (const char* path : {"/api/users?page=3", "/"}) test::runCurl({"-x", proxy, base + path});
        test::runEventsUntil([&] { return pane.pendingCount() == 2; });
        settle();
        if (!window.grab().save(output.filePath("main-window-new-requests.png"))) status = 1;

        // The intercept drawer: one paused request in the editor, then several in the list.
        SessionManager& session = core->session();
        pane.select(pane.model().row(0).id);
        window.resize(1000, 700);
        session.breakOnResponses.set(true);
        session.breakpointsEnabled.set(true);
        std::vector<std::future<test::ProcessResult>> clients;
        clients.push_back(sendLater({"-x", proxy, "-X", "POST", "-H", "Content-Type: application/json", "-H",
                                     "Authorization: Bearer eyJhbGciOi...", "--data",
                                     R"({"user":"ada","roles":["admin"],"notify":true})", base + "/api/users"}));
        test::runEventsUntil([&] { return session.pausedRequests.get().size() == 1; });
        settle();
        if (!window.grab().save(output.filePath("intercept-editor.png"))) status = 1;
        for (const char* path : {"/api/users?page=4", "/graphql", "/old-page"}) {
            clients.push_back(sendLater({"-x", proxy, base + path}));
        }
        test::runEventsUntil([&] { return session.pausedRequests.get().size() == 4; });
        app::InterceptDrawer& drawer = window.interceptDrawer();
        drawer.clickRow(1, {true, false});
        drawer.clickRow(3, {true, false});
        settle();
        if (!window.grab().save(output.filePath("intercept-list.png"))) status = 1;
        // With breakpoints off the forwarded requests' responses do not pause again.
        session.breakpointsEnabled.set(false);
        drawer.forwardAll();
        test::runEventsUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](auto& client) {
                return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        });

        // The alerts panel: findings of the running monitor on real requests.
        core->securityFilter().enable();
        test::runEventsUntil([&] { return session.securityFiltersEnabled.get(); });
        const std::vector<std::vector<std::string>> leaks = {
            {"-H", "X-Deploy-Key: AKIAQWERTYUIOPASDFGH", base + "/deploy"},
            {"-X", "POST", "--data", R"({"contact":"grace.hopper@navy.mil"})", base + "/api/profile"},
            {"-H", "Authorization: token ghp_R8m2kQ7vXz4Lp9Tn3Bw6Yc1Hd5Jf0Gs2Ae7U", base + "/api/repos"},
        };
        for (auto arguments : leaks) {
            arguments.insert(arguments.begin(), {"-x", proxy});
            test::runCurl(arguments);
        }
        test::runEventsUntil([&] { return session.securityAlerts.get().size() >= leaks.size(); });
        window.toolbar().securityPill().clicked();
        window.resize(1450, 700);
        window.alertsPanel().toggleSelection(0);
        settle();
        if (!window.grab().save(output.filePath("alerts-panel.png"))) status = 1;

        // The settings pages, on a tall window: the certificate page once its first trust check
        // and curl detection are in, the proxy page, and the mobile page with a LAN address.
        window.showSettings();
        app::SettingsDialog& settingsDialog = window.settingsDialog();
        settingsDialog.resize(760, 800);
        app::MitmSetupPage& mitmSetup = settingsDialog.mitmSetupPage();
        test::runEventsUntil([&] { return mitmSetup.isTrusted().has_value() && !mitmSetup.curlInfoLabel().text().isEmpty(); });
        settle();
        if (!settingsDialog.grab().save(output.filePath("settings-mitm-setup.png"))) status = 1;
        settingsDialog.selectTab(app::SettingsDialog::proxy);
        settle();
        if (!settingsDialog.grab().save(output.filePath("settings-proxy.png"))) status = 1;
        settingsDialog.mobileSetupPage().setInterfaceReader([] {
            return std::vector<setup::InterfaceAddress>{{"lo", true, true, true, "127.0.0.1"},
                                                        {"wlp2s0", true, false, true, "192.168.1.34"}};
        });
        settingsDialog.selectTab(app::SettingsDialog::mobileSetup);
        settingsDialog.mobileSetupPage().listenSwitch().click();
        settle();
        if (!settingsDialog.grab().save(output.filePath("settings-mobile-setup.png"))) status = 1;
        settingsDialog.mobileSetupPage().listenSwitch().click();
        settingsDialog.resize(700, 600);

        window.settingsDialog().selectTab(app::SettingsDialog::security);
        settle();
        if (!window.settingsDialog().grab().save(output.filePath("security-settings.png"))) status = 1;
        window.settingsDialog().close();

        // The welcome tour, as Help → Show Welcome Screen opens it (with the proxy's port).
        desktop.showWelcome();
        app::WelcomeDialog& tour = *desktop.welcomeDialog();
        for (int page = 0; page < app::welcome::pageCount; ++page) {
            if (page > 0) tour.goNext();
            test::runEventsUntil([&] { return !tour.isFading(); });
            settle();
            if (!tour.grab().save(output.filePath(QStringLiteral("welcome-%1.png").arg(page + 1)))) status = 1;
        }
        tour.close();

        // The about window after an update check that found a newer version, then its change log.
        core->settings().setText("about.productPageURL", base + "/proxy");
        desktop.showAbout();
        app::AboutDialog& about = *desktop.aboutDialog();
        about.setUrlOpener([](const QUrl&) {});  // no browser on the virtual display
        about.checkForUpdates();
        test::runEventsUntil([&] { return !about.isCheckingForUpdates(); });
        settle();
        if (!about.grab().save(output.filePath("about.png"))) status = 1;
        about.viewChangelog();
        test::runEventsUntil([&] { return !about.isLoadingChangelog(); });
        settle();
        if (!about.grab().save(output.filePath("about-changelog.png"))) status = 1;
        about.close();

        core->session().toggleProxy();
        core->session().waitForProxyControl();
    }
    core->shutdown();
    return status;
}
