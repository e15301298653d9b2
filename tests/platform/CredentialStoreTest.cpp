#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/CredentialStore.h"
#include "platform/RunLoop.h"
#include "platform/Uuid.h"
#include "support/TempDir.h"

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
    EXPECT_EQ(store.readBlocking(service, "token"), std::nullopt);
    EXPECT_TRUE(store.saveBlocking(service, "token", "s3cret"));
    EXPECT_TRUE(store.saveBlocking(service, "other", "different"));
    EXPECT_EQ(store.readBlocking(service, "token"), "s3cret");
    EXPECT_TRUE(store.saveBlocking(service, "token", "replaced"));
    EXPECT_EQ(store.readBlocking(service, "token"), "replaced");
    EXPECT_TRUE(store.removeBlocking(service, "token"));
    EXPECT_EQ(store.readBlocking(service, "token"), std::nullopt);
    EXPECT_EQ(store.readBlocking(service, "other"), "different");
    store.save(service, "queued", "first");
    store.save(service, "queued", "second");
    EXPECT_EQ(store.readBlocking(service, "queued"), "second") << "calls run in the order asked";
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

// With a fallback file, secrets outlive the run in a file of the user's alone; a file that
// cannot be written leaves them in memory, and a line says so.
TEST(CredentialStoreTest, WithoutASecretServiceSecretsGoToThePrivateFallbackFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the matcher sees standard error only
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvalen/bus", 1);
            const test::TempDir dir;
            const auto file = dir.path() / "config" / "credentials.json";
            {
                CredentialStore store(CredentialStore::Backend::secretService, file);
                EXPECT_TRUE(store.saveBlocking("svc", "token", "s3cret"));
                EXPECT_TRUE(store.saveBlocking("svc", "other", "kept"));
                EXPECT_EQ(store.place(), CredentialStore::Place::file);
                EXPECT_TRUE(store.persistsCredentials());
            }
            EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            {
                CredentialStore later(CredentialStore::Backend::secretService, file);
                EXPECT_EQ(later.readBlocking("svc", "token"), "s3cret");
                EXPECT_TRUE(later.removeBlocking("svc", "token"));
            }
            CredentialStore third(CredentialStore::Backend::secretService, file);
            EXPECT_EQ(third.readBlocking("svc", "token"), std::nullopt);
            EXPECT_EQ(third.readBlocking("svc", "other"), "kept");

            CredentialStore unwritable(CredentialStore::Backend::secretService,
                                       "/proc/morvalen-nowhere/credentials.json");
            EXPECT_TRUE(unwritable.saveBlocking("svc", "token", "for this run"));
            EXPECT_EQ(unwritable.place(), CredentialStore::Place::memory);
            EXPECT_EQ(unwritable.readBlocking("svc", "token"), "for this run");
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0),
        testing::Truly([](const std::string& err) {
            return occurrences(err, "credentials are kept in ") >= 4 &&
                   occurrences(err, "Cannot write /proc/morvalen-nowhere/credentials.json") == 1;
        }));
}

// Needs the throwaway keyring of run_with_keyring.sh; never touches the user's own keyring.
TEST(CredentialStoreWithKeyringTest, SecretsPersistInTheSecretService) {
    if (std::getenv("MORVALEN_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs a throwaway keyring: run through tests/platform/run_with_keyring.sh";
    }
    const auto service = uniqueService();
    testing::internal::CaptureStdout();
    CredentialStore store;
    const auto probe = store.readBlocking(service, "token");
    const std::string output = testing::internal::GetCapturedStdout();
    if (!store.persistsCredentials()) GTEST_SKIP() << "no Secret Service answered: " << output;
    EXPECT_EQ(probe, std::nullopt);

    const std::string secret = "t\xC3\xB6ken with spaces & \"quotes\"";
    ASSERT_TRUE(store.saveBlocking(service, "token", secret));
    ASSERT_TRUE(store.saveBlocking(service, "other", "different"));
    {
        CredentialStore another;  // a second store has no shared memory: the value is the service's
        EXPECT_EQ(another.readBlocking(service, "token"), secret);
        EXPECT_EQ(another.readBlocking(service, "other"), "different");
        EXPECT_EQ(another.readBlocking(uniqueService(), "token"), std::nullopt);
    }
    ASSERT_TRUE(store.saveBlocking(service, "token", "replaced"));
    EXPECT_EQ(CredentialStore().readBlocking(service, "token"), "replaced");

    EXPECT_TRUE(store.removeBlocking(service, "token"));
    EXPECT_TRUE(store.removeBlocking(service, "token"));  // already gone
    EXPECT_EQ(CredentialStore().readBlocking(service, "token"), std::nullopt);
    EXPECT_EQ(CredentialStore().readBlocking(service, "other"), "different");
    EXPECT_TRUE(store.removeBlocking(service, "other"));
    EXPECT_TRUE(store.persistsCredentials());
}

// The Secret Service is asked on the store's own queue, in the order of the calls: while that
// queue is held, a save has returned to its caller but nothing has reached the keyring.
TEST(CredentialStoreWithKeyringTest, CallsRunOnTheStoresQueueAndReadsAnswerOnTheMainQueue) {
    if (std::getenv("MORVALEN_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs a throwaway keyring: run through tests/platform/run_with_keyring.sh";
    }
    const auto service = uniqueService();
    CredentialStore store;
    store.readBlocking(service, "token");
    if (!store.persistsCredentials()) GTEST_SKIP() << "no Secret Service answered";

    std::promise<std::thread::id> queueThread;
    std::promise<void> release;
    store.perform([&queueThread, held = release.get_future().share()] {
        queueThread.set_value(std::this_thread::get_id());
        held.wait();
    });
    store.save(service, "token", "first");
    store.save(service, "token", "second");
    RunLoop mainLoop;
    std::optional<std::optional<std::string>> answer;
    bool answeredOnMainQueue = false;
    store.read(service, "token", mainLoop, [&](std::optional<std::string> secret) {
        answeredOnMainQueue = mainLoop.isCurrent();
        answer = std::move(secret);
    });

    EXPECT_NE(queueThread.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(CredentialStore().readBlocking(service, "token"), std::nullopt)
        << "a save reached the Secret Service from the calling thread";
    release.set_value();
    ASSERT_TRUE(mainLoop.runUntil([&] { return answer.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*answer, "second");
    EXPECT_TRUE(answeredOnMainQueue);
    EXPECT_EQ(CredentialStore().readBlocking(service, "token"), "second");
    EXPECT_TRUE(store.removeBlocking(service, "token"));
}

}  // namespace
}  // namespace morvalen
