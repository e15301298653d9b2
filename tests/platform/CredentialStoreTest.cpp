#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/CredentialStore.h"
#include "platform/Uuid.h"

namespace morvalen {
namespace {

constexpr const char* fallbackLine = "No Secret Service available";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Each test uses a service name of its own, so runs never see each other's items.
std::string uniqueService() { return "com.morvalen.proxy.test." + Uuid::random().toString(); }

// The in-memory behaviour every backend falls back to.
void expectMemoryRoundTrip(CredentialStore& store) {
    const auto service = uniqueService();
    EXPECT_EQ(store.read(service, "token"), std::nullopt);
    EXPECT_TRUE(store.save(service, "token", "s3cret"));
    EXPECT_TRUE(store.save(service, "other", "different"));
    EXPECT_EQ(store.read(service, "token"), "s3cret");
    EXPECT_TRUE(store.save(service, "token", "replaced"));
    EXPECT_EQ(store.read(service, "token"), "replaced");
    EXPECT_TRUE(store.remove(service, "token"));
    EXPECT_EQ(store.read(service, "token"), std::nullopt);
    EXPECT_EQ(store.read(service, "other"), "different");
    EXPECT_FALSE(store.persistsCredentials());
}

TEST(CredentialStoreTest, MemoryOnlyStoreKeepsSecretsForTheRunWithoutComplaint) {
    testing::internal::CaptureStdout();
    CredentialStore store(CredentialStore::Backend::memoryOnly);
    expectMemoryRoundTrip(store);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// GLib keeps the session bus and libsecret its service for the life of a process, so the
// unreachable bus is set up in a fresh process of its own.
TEST(CredentialStoreTest, WithoutASecretServiceSecretsLiveInMemoryAndOneLineSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the matcher sees standard error only
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvalen/bus", 1);
            CredentialStore store;
            expectMemoryRoundTrip(store);
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0),
        testing::Truly([](const std::string& err) { return occurrences(err, fallbackLine) == 1; }));
}

// Needs the throwaway keyring of run_with_keyring.sh; never touches the user's own keyring.
TEST(CredentialStoreWithKeyringTest, SecretsPersistInTheSecretService) {
    if (std::getenv("MORVALEN_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs a throwaway keyring: run through tests/platform/run_with_keyring.sh";
    }
    const auto service = uniqueService();
    testing::internal::CaptureStdout();
    CredentialStore store;
    const auto probe = store.read(service, "token");
    const std::string output = testing::internal::GetCapturedStdout();
    if (!store.persistsCredentials()) GTEST_SKIP() << "no Secret Service answered: " << output;
    EXPECT_EQ(probe, std::nullopt);

    const std::string secret = "t\xC3\xB6ken with spaces & \"quotes\"";
    ASSERT_TRUE(store.save(service, "token", secret));
    ASSERT_TRUE(store.save(service, "other", "different"));
    {
        CredentialStore another;  // a second store has no shared memory: the value is the service's
        EXPECT_EQ(another.read(service, "token"), secret);
        EXPECT_EQ(another.read(service, "other"), "different");
        EXPECT_EQ(another.read(uniqueService(), "token"), std::nullopt);
    }
    ASSERT_TRUE(store.save(service, "token", "replaced"));
    EXPECT_EQ(CredentialStore().read(service, "token"), "replaced");

    EXPECT_TRUE(store.remove(service, "token"));
    EXPECT_TRUE(store.remove(service, "token"));  // already gone
    EXPECT_EQ(CredentialStore().read(service, "token"), std::nullopt);
    EXPECT_EQ(CredentialStore().read(service, "other"), "different");
    EXPECT_TRUE(store.remove(service, "other"));
    EXPECT_TRUE(store.persistsCredentials());
}

}  // namespace
}  // namespace morvalen
