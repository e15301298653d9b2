// Trusting, checking and removing the root against real NSS databases (certutil), a system
// folder of the test's own and a real TLS client that trusts exactly the bundle built from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "setup/CommandRunner.h"
#include "setup/TrustStores.h"
#include "certificates/InterceptionProviders.h"
#include "support/Process.h"
#include "support/RunningProxy.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"
#include "support/ThrowAwayStores.h"

namespace morvalen::test {
namespace {

namespace fs = std::filesystem;

const std::string kFirefox = "Firefox (abcd1234.default-release)";

class TrustStoresTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        originAuthority = new TestAuthority("Setup Test Origin CA");
        originLeaf = originAuthority->issue("127.0.0.1", {"127.0.0.1"});
        // The proxy verifies the origin with this; the client never sees it.
        ::setenv("SSL_CERT_FILE", originAuthority->certificateFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete originAuthority;
        originAuthority = nullptr;
    }

    // A TLS client that trusts exactly the test's system bundle, through the real proxy.
    ProcessResult clientOfSystemStore() {
        return runCurl({"-x", proxy.proxyUrl(), "--cacert", stores.config.systemBundle.string(), origin.url("/")});
    }

    bool nssHolds(const fs::path& database, const std::string& nickname) {
        return setup::runCommand({"certutil", "-L", "-d", "sql:" + database.string(), "-n", nickname}).succeeded();
    }

    fs::path dataFolder() const { return folder.path() / "data"; }
    fs::path rootFile() const { return dataFolder() / "ca-cert.pem"; }

    TempDir folder;
    ThrowAwayStores stores{folder.path() / "stores"};
    std::shared_ptr<CertificateManager> authority = std::make_shared<CertificateManager>(dataFolder());
    RunningProxy proxy{nullptr, authorityTlsProvider(authority)};
    TestOrigin origin{[](const OriginRequest&) { return TestOrigin::text(200, "secure"); }, originLeaf.first,
                      originLeaf.second};
    static inline TestAuthority* originAuthority = nullptr;
    static inline std::pair<std::string, std::string> originLeaf;
};

TEST_F(TrustStoresTest, TrustingReachesEveryStoreAndRemovingTakesOutOnlyOurRoot) {
    const auto& config = stores.config;
    const fs::path firefoxProfile = config.firefoxProfileFolders[0] / "abcd1234.default-release";
    // Someone else's root in each store, which neither action may touch.
    writeText(config.systemFolder / "other.crt", readText(originAuthority->certificateFile()));
    ASSERT_TRUE(setup::runCommand({"certutil", "-A", "-d", "sql:" + firefoxProfile.string(), "-n", "Other Root", "-t",
                                   "C,,", "-i", originAuthority->certificateFile()})
                    .succeeded());

    setup::TrustReport before = setup::checkTrust(config, rootFile());
    EXPECT_FALSE(before.systemTrusts);
    ASSERT_EQ(before.stores.size(), 2u) << "no Chromium database yet";
    EXPECT_EQ(before.trustedStoreNames(), "");
    EXPECT_NE(clientOfSystemStore().exitCode, 0);

    const setup::TrustActionResult trusted = setup::trustRoot(config, rootFile());
    ASSERT_TRUE(trusted.succeeded) << trusted.error;
    EXPECT_EQ(readText(config.systemFile()), readText(rootFile()));
    EXPECT_EQ(modeOf(config.systemFile()), 0644u) << "root reads it in the system folder";
    for (const auto& entry : fs::directory_iterator(config.systemFolder)) {
        EXPECT_EQ(readText(entry.path()).find("PRIVATE KEY"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(readText(config.systemBundle).find("PRIVATE KEY"), std::string::npos);
    EXPECT_TRUE(fs::exists(config.chromiumDatabase / "cert9.db")) << "Chromium's database is made when missing";

    const setup::TrustReport after = setup::checkTrust(config, rootFile());
    EXPECT_TRUE(after.systemTrusts);
    EXPECT_EQ(after.trustedStoreNames(), "System, Chromium, " + kFirefox);
    const ProcessResult accepted = clientOfSystemStore();
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "secure");

    const setup::TrustActionResult removed = setup::removeRoot(config);
    ASSERT_TRUE(removed.succeeded) << removed.error;
    EXPECT_FALSE(fs::exists(config.systemFile()));
    EXPECT_TRUE(fs::exists(config.systemFolder / "other.crt"));
    EXPECT_TRUE(nssHolds(firefoxProfile, "Other Root"));
    EXPECT_FALSE(nssHolds(firefoxProfile, config.nickname));
    EXPECT_FALSE(nssHolds(config.chromiumDatabase, config.nickname));
    const setup::TrustReport gone = setup::checkTrust(config, rootFile());
    EXPECT_FALSE(gone.systemTrusts);
    EXPECT_EQ(gone.trustedStoreNames(), "");
    EXPECT_NE(clientOfSystemStore().exitCode, 0) << "the rebuilt bundle no longer holds our root";
}

// After a new root, trusting again leaves no old root under our nickname: the old one would go on
// being trusted in the browsers though nothing signs with it any more.
TEST_F(TrustStoresTest, TrustingANewRootReplacesTheOldOneUnderOurNickname) {
    const auto& config = stores.config;
    ASSERT_TRUE(setup::trustRoot(config, rootFile()).succeeded);
    const fs::path oldRoot = folder.path() / "old-root.pem";
    fs::copy_file(rootFile(), oldRoot);
    ASSERT_TRUE(setup::deleteRootFiles(dataFolder()).succeeded);
    const CertificateManager renewed(dataFolder());

    ASSERT_TRUE(setup::trustRoot(config, rootFile()).succeeded);
    EXPECT_EQ(setup::checkTrust(config, rootFile()).trustedStoreNames(), "System, Chromium, " + kFirefox);
    EXPECT_EQ(setup::checkTrust(config, oldRoot).trustedStoreNames(), "");
}

// A cancelled password prompt (pkexec prints why and exits 126) ends the action with the
// system's message, and the system folder is unchanged. Removing asks for no password when our
// file is not in the system folder at all.
TEST_F(TrustStoresTest, ARefusedPrivilegeIsReportedWithTheSystemsMessage) {
    stores.refusePrivilege();
    const auto& config = stores.config;

    const setup::TrustActionResult trusted = setup::trustRoot(config, rootFile());
    EXPECT_FALSE(trusted.succeeded);
    EXPECT_EQ(trusted.error, "Error executing command as another user: Request dismissed");
    EXPECT_FALSE(fs::exists(config.systemFile()));
    EXPECT_TRUE(setup::removeRoot(config).succeeded);
}

// Without a polkit agent pkexec cannot ask for a password: the result says so in words a user
// acts on, and names the browser stores that were trusted before the system store failed.
TEST_F(TrustStoresTest, WithoutAPolkitAgentTheResultSaysSoAndListsTheStoresDone) {
    stores.withoutPolkitAgent();
    const setup::TrustActionResult trusted = setup::trustRoot(stores.config, rootFile());
    EXPECT_FALSE(trusted.succeeded);
    EXPECT_TRUE(trusted.noPasswordPrompt);
    EXPECT_EQ(trusted.error,
              "No password prompt is available (polkit agent not running). Run this command in a terminal:");
    EXPECT_EQ(trusted.trustedStores, (std::vector<std::string>{"Chromium", "Firefox (abcd1234.default-release)"}));
    EXPECT_FALSE(fs::exists(stores.config.systemFile()));

    for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
             {"Error getting authority: Error initializing authority: Could not connect: No such file or directory", true},
             {"Could not connect: No such file or directory", true},
             {"Error executing command as another user: Request dismissed", false},
             {"install: cannot create regular file", false}}) {
        EXPECT_EQ(setup::lacksPasswordPrompt(text), expected) << text;
    }
}

TEST(RootFilesTest, DeletingTheRootLeavesTheRestOfTheDataFolder) {
    TempDir folder;
    for (const char* name : {"ca-cert.pem", "ca-key.pem", "transactions.db", "history.json"}) {
        writeText(folder.path() / name, name);
    }
    ASSERT_TRUE(setup::deleteRootFiles(folder.path()).succeeded);
    EXPECT_FALSE(fs::exists(folder.path() / "ca-cert.pem"));
    EXPECT_FALSE(fs::exists(folder.path() / "ca-key.pem"));
    EXPECT_EQ(readText(folder.path() / "transactions.db"), "transactions.db");
    EXPECT_EQ(readText(folder.path() / "history.json"), "history.json");
    EXPECT_TRUE(setup::deleteRootFiles(folder.path()).succeeded) << "missing files are no error";
}

}  // namespace
}  // namespace morvalen::test
