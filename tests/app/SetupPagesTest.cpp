// The certificate setup and mobile setup pages on the real core and proxy, with trust stores of
// the test's own (real NSS databases, a system folder and the bundle built from it).
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "DesktopFixture.h"
#include "storage/SettingsKeys.h"
#include "support/TestCertificates.h"
#include "support/ThrowAwayStores.h"

namespace morvalen::test {
namespace {

// The titled box a widget sits in.
QWidget* boxOf(QWidget* widget) {
    while (widget != nullptr && qobject_cast<QGroupBox*>(widget) == nullptr) widget = widget->parentWidget();
    // The walk starts at the widget itself, so a group box is its own box; with no group box
    // above, it ends at null.
    return widget;
}

namespace fs = std::filesystem;

// Each test gets its own fixture object, with its own trust stores and HTTPS origin, while the
// origin's authority and leaf are shared by the whole suite.
class SetupPagesTest : public DesktopFixture {
protected:
    // Runs once, before the first fixture object is constructed. That order matters: secureOrigin
    // reads originLeaf in its member initialiser, so the leaf must have been issued by then.
    static void SetUpTestSuite() {
        originAuthority = new TestAuthority("Setup Page Origin CA");
        originLeaf = originAuthority->issue("127.0.0.1", {"127.0.0.1"});
        // The proxy verifies the origin with this when it starts.
        ::setenv("SSL_CERT_FILE", originAuthority->certificateFile().c_str(), 1);
    }
    // The variable set above stays in the process environment; only the authority object goes.
    static void TearDownTestSuite() {
        delete originAuthority;
        originAuthority = nullptr;
    }

    void SetUp() override {
        DesktopFixture::SetUp();
        // Stored before the window is made, so the page finds it from the start. The proxy test
        // fetches this address, and secureOrigin answers 200, which is the status shown on
        // success.
        core->settings().setText(settingsKeys::setupHttpsTestURL, secureOrigin.url("/get"));
        openDesktop();
    }

    // Shows the settings on the certificate page, which then looks at the test's stores.
    app::MitmSetupPage& mitmPage(const std::string& searchPath = "/usr/bin:/bin") {
        // The environment is set before the dialog is shown, because showing the page starts its
        // first look at the stores. The default search path leaves out the Homebrew folder, so
        // only the test that passes its own path finds a Homebrew curl.
        app::MitmSetupPage& page = window().settingsDialog().mitmSetupPage();
        page.setEnvironment({stores.config, curlPrefixes, searchPath});
        window().showSettings();
        return page;
    }

    // Status texts arrive through the event loop, so this waits for an exact match. A miss is
    // recorded with both texts but does not stop the test. A text that is already showing passes
    // at once, so a step is only proven when its text differs from the one before.
    bool waitForStatus(app::MitmSetupPage& page, const QString& text) {
        const bool shown = waitUntil([&] { return page.statusText() == text; });
        EXPECT_TRUE(shown) << "status: " << page.statusText().toStdString() << "\nexpected: " << text.toStdString();
        return shown;
    }

    // Where the core keeps its root certificate and the traffic database.
    fs::path dataFolder() const { return folder.path() / "data"; }

    // Built from the base class's folder, which exists before the members of this class are
    // initialised.
    ThrowAwayStores stores{folder.path() / "stores"};
    // A prefix inside the test's folder takes the place of the machine's own Homebrew, so a curl
    // counts as Homebrew's only if a test put it there.
    setup::CurlPrefixes curlPrefixes{{(folder.path() / "linuxbrew" / ".linuxbrew/").string()}};
    // Answers every path alike, with a body short enough to compare whole after a tunnelled
    // request.
    TestOrigin secureOrigin{[](const OriginRequest&) { return TestOrigin::text(200, "{}"); }, originLeaf.first,
                            originLeaf.second};
    // A pointer, so that the authority is made in SetUpTestSuite and not during static
    // initialisation.
    static inline TestAuthority* originAuthority = nullptr;
    static inline std::pair<std::string, std::string> originLeaf;
};

// One pass through the page's life: untrusted, trusted, checked, removed, and last with the proxy
// stopped. Each step starts from the state the step before it left.
TEST_F(SetupPagesTest, TrustCheckTestAndRemoveShowTheirStatusTexts) {
    startProxy();
    app::MitmSetupPage& page = mitmPage();
    EXPECT_EQ(page.certificatePath(), dataFolder() / "ca-cert.pem");
    EXPECT_TRUE(page.certificateExists()) << "the core made the root when it opened";
    // isTrusted is an optional: empty until a check has finished. Comparing with false therefore
    // waits for a real answer, since an empty value equals neither true nor false.
    ASSERT_TRUE(waitUntil([&] { return page.isTrusted() == false; })) << "checked half a second after showing";
    EXPECT_EQ(page.trustStateLabel().text(), "⚠️ You need to trust the certificate to intercept HTTPS traffic");
    EXPECT_EQ(page.statusText(), "") << "an untrusted root shows no message";

    page.testProxyButton().click();
    // Set during the click itself, so it can be read without waiting; the outcome follows later.
    EXPECT_EQ(page.statusText(), "Testing HTTPS proxy...");
    // The proxy is running and the origin answers, so what fails here is trust in the root, which
    // no store holds yet.
    waitForStatus(page, "✗ Test failed: Certificate trust issue");

    page.trustButton().click();
    waitForStatus(page, "Success! Certificate trusted");
    // Waited for apart from the message, since the trust state need not change at the same moment
    // as the status text.
    ASSERT_TRUE(waitUntil([&] { return page.isTrusted() == true; }));
    EXPECT_EQ(page.trustStateLabel().text(), "🔏 HTTPS interception should work without errors");
    EXPECT_EQ(page.trustedStoresLabel().text(),
              "Trusted by: System, Chromium, Firefox (abcd1234.default-release)");
    // The system store must receive the certificate file unchanged, byte for byte.
    EXPECT_EQ(test::readText(stores.config.systemFile()), test::readText(dataFolder() / "ca-cert.pem"));

    page.testProxyButton().click();
    waitForStatus(page, "✓ HTTPS proxy test successful! (Status: 200)");
    // An outcome stays until the next action, in the box of the button that asked for it.
    EXPECT_EQ(boxOf(&page.statusLabel()), boxOf(&page.testProxyButton()));

    page.checkTrustButton().click();
    waitForStatus(page, "Certificate is trusted! ✓");

    page.removeTrustButton().click();
    waitForStatus(page, "Removed from trust stores");
    ASSERT_TRUE(waitUntil([&] { return page.isTrusted() == false; }));
    // Removal deletes the file from the system folder, rather than leaving it there empty.
    EXPECT_FALSE(fs::exists(stores.config.systemFile()));

    session().toggleProxy();
    // The proxy must have stopped before the next click, or the request could still get through
    // and succeed.
    ASSERT_TRUE(waitUntil([&] { return !session().isProxyRunning.get(); }));
    page.testProxyButton().click();
    waitForStatus(page, "✗ Test failed: Proxy not running?");
}

// A dismissed password prompt ends in the system's message and, half a second later, the
// instructions for trusting the root by hand.
TEST_F(SetupPagesTest, ARefusedPasswordPromptShowsTheMessageAndTheManualInstructions) {
    // Only the system store needs the password. The Chromium and Firefox databases are written
    // without it, so the message names them as trusted although the whole action did not succeed.
    stores.refusePrivilege();
    app::MitmSetupPage& page = mitmPage();
    page.trustButton().click();
    waitForStatus(page, "✓ Trusted by Chromium, Firefox (abcd1234.default-release). ✗ The system store: "
                        "Failed: Error executing command as another user: Request dismissed");
    // The pointer stays null until the dialog has been made, which happens after the status text
    // appears.
    ASSERT_TRUE(waitUntil([&] { return page.manualInstructionsDialog() != nullptr; }));
    QMessageBox& dialog = *page.manualInstructionsDialog();
    EXPECT_EQ(dialog.windowTitle(), "Manual Trust Required");
    // Only the opening, with the path and the blank line after it, is fixed here; the instructions
    // below it may change freely.
    EXPECT_TRUE(dialog.text().startsWith(QString::fromStdString("The certificate file is located at:\n" +
                                                                (dataFolder() / "ca-cert.pem").string() + "\n\n")));
    EXPECT_EQ(dialog.buttons().size(), 2);
    dialog.close();
}

// Without a polkit agent: the page says so, names the stores that were trusted, and the dialog
// gives the command to run with a Copy button; Escape closes it.
TEST_F(SetupPagesTest, WithoutAPolkitAgentTheCommandToRunIsOfferedAndEscapeClosesIt) {
    stores.withoutPolkitAgent();
    app::MitmSetupPage& page = mitmPage();
    page.trustButton().click();
    waitForStatus(page, "✓ Trusted by Chromium, Firefox (abcd1234.default-release). ✗ The system store: Failed: "
                        "No password prompt is available (polkit agent not running). Run this command in a terminal:");
    ASSERT_TRUE(waitUntil([&] { return page.manualInstructionsDialog() != nullptr; }));
    // A QPointer turns null when the dialog is deleted, so the checks below can tell a deleted
    // dialog from a hidden one without touching freed memory.
    QPointer<QMessageBox> dialog = page.manualInstructionsDialog();
    EXPECT_EQ(dialog->text(), "No password prompt is available (polkit agent not running). Run this command in a "
                              "terminal:\n\n" + page.installCommand());
    // Found by its text, as the order of a message box's buttons depends on the platform's style.
    QAbstractButton* copy = nullptr;
    for (QAbstractButton* button : dialog->buttons()) {
        if (button->text() == "Copy") copy = button;
    }
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), page.installCommand());
    // The Copy click may already have closed and deleted the dialog, so Escape is sent only if it
    // is still there.
    if (dialog) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); }));
    }

    // The same for the instructions shown after a refused prompt.
    page.showManualInstructions();
    // Read without waiting: called directly, showManualInstructions has the dialog ready when it
    // returns.
    dialog = page.manualInstructionsDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); }));
}

// Reset and Regenerate make a new root at once: the page, the file /ca-cert.pem serves and the
// running proxy's next tunnel all use it, and the traffic database stays.
TEST_F(SetupPagesTest, ResetAndRegenerateMakeANewRootThatTheRunningProxyUsesAtOnce) {
    startProxy();
    app::MitmSetupPage& page = mitmPage();
    // Trusted first, so that the reset has a certificate to take out of the system folder, which
    // is checked below.
    page.trustButton().click();
    waitForStatus(page, "Success! Certificate trusted");
    const fs::path rootFile = dataFolder() / "ca-cert.pem";
    std::string previous = readText(rootFile);

    page.resetButton().click();
    // The click returns while the question is still open, so the dialog does not block the test
    // and its buttons can be pressed from here.
    QMessageBox* confirmation = page.resetConfirmationDialog();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(),
              "This will remove the certificate from all trust stores and replace it with a new one at once. "
              "Devices that trusted the old one must trust the new one.");
    QAbstractButton* reset = nullptr;
    for (QAbstractButton* button : confirmation->buttons()) {
        if (button->text() == "Reset") reset = button;
    }
    ASSERT_NE(reset, nullptr);
    reset->click();
    waitForStatus(page, "✓ All certificates reset: a new root is in use. Trust it to intercept HTTPS.");
    EXPECT_FALSE(fs::exists(stores.config.systemFile()));
    // Back to unknown, not false: the answer for the old root says nothing about the new one, and
    // no check has run since.
    EXPECT_EQ(page.isTrusted(), std::nullopt);

    // The first pass checks the root that Reset has just made; the second presses Regenerate and
    // puts the newer root through the same checks.
    for (const bool regenerate : {false, true}) {
        SCOPED_TRACE(regenerate ? "regenerate" : "reset");
        if (regenerate) {
            page.regenerateButton().click();
            EXPECT_EQ(page.statusText(), "Regenerating certificate...");
            waitForStatus(page, "✓ New certificate in use. Trust it again where the old one was trusted.");
            EXPECT_EQ(boxOf(&page.statusLabel()), boxOf(&page.regenerateButton()));
        }
        const std::string current = readText(rootFile);
        EXPECT_NE(current, previous);
        EXPECT_TRUE(page.certificateExists());
        EXPECT_NE(page.installCommand(), "Certificate not generated yet");
        // The proxy is asked, through itself, for a page at its own address, and must hand out the
        // root now on disk.
        const auto served = runCurl({"-x", proxyAddress(), "http://" + proxyAddress() + "/ca-cert.pem"});
        EXPECT_EQ(served.out, current);
        // curl is given the current root as its authority, so a tunnel still signed by the
        // previous root would fail verification and give a non-zero exit code.
        const auto tunnelled = runCurl({"-x", proxyAddress(), "--cacert", rootFile.string(), secureOrigin.url("/get")});
        EXPECT_EQ(tunnelled.exitCode, 0) << tunnelled.err;
        EXPECT_EQ(tunnelled.out, "{}");
        // Moves on with each pass, so the regenerated root is compared with the one from the reset
        // and not with the first.
        previous = current;
    }
    EXPECT_TRUE(fs::exists(dataFolder() / "transactions.db"));
}

TEST_F(SetupPagesTest, AHomebrewCurlIsFixedOnceAndTheSecondFixSaysItIsThere) {
    const fs::path prefix = folder.path() / "linuxbrew" / ".linuxbrew";
    // A stub is enough, because the page goes by where curl lies. It has to be executable, as a
    // command on a search path is.
    writeText(prefix / "bin" / "curl", "#!/bin/sh\n");
    fs::permissions(prefix / "bin" / "curl", fs::perms::owner_all);
    // Empty at first, so that everything in the bundle at the end was written by the fix.
    writeText(prefix / "etc" / "ca-certificates" / "cert.pem", "");
    startProxy();
    // The prefix comes before /usr/bin, so the stub is found ahead of a system curl.
    app::MitmSetupPage& page = mitmPage((prefix / "bin").string() + ":/usr/bin");
    ASSERT_TRUE(waitUntil([&] { return page.isHomebrewCurl(); }));
    EXPECT_EQ(page.curlInfoLabel().text().toStdString(),
              "curl path: " + (prefix / "bin" / "curl").string() + "\nType: Homebrew (requires OpenSSL bundle)");
    // isHidden tells what the page decided for the box itself, whereas isVisible would also depend
    // on which tab is showing.
    EXPECT_FALSE(page.homebrewBox().isHidden());

    page.fixCurlButton().click();
    waitForStatus(page, QString::fromStdString("✓ Homebrew curl fixed! Test with: " + (prefix / "bin" / "curl").string() +
                                               " -x http://" + proxyAddress() + " " + secureOrigin.url("/get")));
    page.fixCurlButton().click();
    waitForStatus(page, "✓ Certificate already in Homebrew CA bundle");
    const std::string bundle = readText(prefix / "etc" / "ca-certificates" / "cert.pem");
    // Comparing the whole file shows that the second fix added nothing: one heading and one
    // certificate.
    EXPECT_EQ(bundle, "# Morvalen Proxy Root CA\n" + readText(dataFolder() / "ca-cert.pem"));

    // The stub is still on disk but no longer on the search path. Pressing the button makes the
    // page look again with the new environment.
    page.setEnvironment({stores.config, curlPrefixes, "/usr/bin:/bin"});
    page.detectCurlButton().click();
    ASSERT_TRUE(waitUntil([&] { return !page.isHomebrewCurl(); }));
    EXPECT_TRUE(page.homebrewBox().isHidden());
}

TEST_F(SetupPagesTest, TheMobilePageShowsTheLanAddressAndFollowsTheListenSwitch) {
    startProxy();
    app::MobileSetupPage& page = window().settingsDialog().mobileSetupPage();
    std::vector<setup::InterfaceAddress> interfaces = {{"lo", true, true, true, "127.0.0.1"},
                                                       {"wlp2s0", true, false, true, "192.168.1.34"}};
    // The lambda captures by reference, so assigning to interfaces later changes what the page
    // reads next.
    page.setInterfaceReader([&] { return interfaces; });
    window().showSettings();
    window().settingsDialog().selectTab(app::SettingsDialog::mobileSetup);
    const QString port = QString::number(session().proxyPort());
    EXPECT_EQ(page.addressLabel().text(), "192.168.1.34");
    EXPECT_EQ(page.portLabel().text(), port);
    EXPECT_EQ(page.steps()[6]->text(), "Open Safari on your device and visit: http://192.168.1.34:" + port);
    EXPECT_EQ(page.readinessLabel().text(), "⚠️ Local only");
    EXPECT_FALSE(page.readinessHint().isHidden());

    page.listenSwitch().click();
    EXPECT_TRUE(session().listenOnAllInterfaces.get());
    EXPECT_EQ(page.readinessLabel().text(), "✅ Ready for mobile");
    EXPECT_TRUE(page.readinessHint().isHidden());
    EXPECT_TRUE(session().isProxyRunning.get()) << "the switch only changes the setting";
    // The other direction: the setting changes in the session, and the switch and the readiness
    // text must follow.
    session().listenOnAllInterfaces.set(false);
    EXPECT_FALSE(page.listenSwitch().isChecked());
    EXPECT_EQ(page.readinessLabel().text(), "⚠️ Local only");

    // What the trust steps send the device to: the proxy's own page serves this core's root.
    const auto served = runCurl({"-x", proxyAddress(), "http://" + proxyAddress() + "/ca-cert.pem"});
    EXPECT_EQ(served.out, readText(dataFolder() / "ca-cert.pem"));

    // With the loopback alone, there is no address a phone could reach. Leaving the tab and coming
    // back counts as a new showing.
    interfaces = {{"lo", true, true, true, "127.0.0.1"}};
    window().settingsDialog().selectTab(app::SettingsDialog::proxy);
    window().settingsDialog().selectTab(app::SettingsDialog::mobileSetup);
    EXPECT_EQ(page.addressLabel().text(), "Unable to detect") << "worked out again on every showing";
}

}  // namespace
}  // namespace morvalen::test
