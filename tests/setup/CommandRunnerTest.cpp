#include <gtest/gtest.h>

#include <string>

#include "setup/CommandRunner.h"
#include "setup/InstallCommand.h"
#include "support/TempDir.h"

namespace morvalen::test {
namespace {

// Arguments reach the program as they are: no shell reads them.
TEST(CommandRunnerTest, ArgumentsAndInputArriveUntouchedAndFailuresSayWhy) {
    const std::string awkward = "a path with 'quotes' $(touch /tmp/never) ; and spaces";
    const auto echoed = setup::runCommand({"printf", "%s|%s", awkward, "*"});
    ASSERT_TRUE(echoed.succeeded());
    EXPECT_EQ(echoed.out, awkward + "|*");

    const std::string input(200000, 'x');  // more than a pipe holds
    const auto copied = setup::runCommand({"cat"}, input);
    EXPECT_EQ(copied.out, input);

    const auto refused = setup::runCommand({"sh", "-c", "echo first >&2; echo 'last line' >&2; exit 3"});
    EXPECT_FALSE(refused.succeeded());
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.failureText(), "last line");
    EXPECT_EQ(setup::runCommand({"false"}).failureText(), "exit status 1");

    const auto missing = setup::runCommand({"/nonexistent/tool"});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.failureText(), "Cannot run /nonexistent/tool: No such file or directory");

    // A program that stops reading its input does not take this process down with SIGPIPE.
    EXPECT_TRUE(setup::runCommand({"true"}, input).succeeded());
}

// The NSS part of the manual command works for an account that never had Chromium's database:
// run with a fresh HOME, it creates the database and adds the root to it.
TEST(InstallCommandTest, TheNssStepMakesAMissingDatabaseFirst) {
    TempDir home;
    TempDir folder;
    const auto root = folder.path() / "root.pem";
    {
        const auto made = setup::runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                                             (folder.path() / "key.pem").string(), "-out", root.string(),
                                             "-subj", "/CN=Install Test", "-days", "1"});
        ASSERT_TRUE(made.succeeded()) << made.err;
    }
    const std::string command = setup::installCommand(root, setup::TrustStoreConfig{});
    const std::string nssPart = command.substr(command.find("mkdir -p"));
    const auto ran = setup::runCommand({"env", "HOME=" + home.path().string(), "sh", "-c", nssPart});
    ASSERT_TRUE(ran.succeeded()) << ran.err;
    const auto listed = setup::runCommand(
        {"certutil", "-L", "-d", "sql:" + (home.path() / ".pki" / "nssdb").string(), "-n", "Morvalen Proxy Root CA"});
    EXPECT_TRUE(listed.succeeded()) << listed.err;
    // Run again, the existing database is kept and used.
    EXPECT_TRUE(setup::runCommand({"env", "HOME=" + home.path().string(), "sh", "-c", nssPart}).succeeded());
}

TEST(InstallCommandTest, PathsAreQuotedAsOneShellWordEach) {
    const setup::TrustStoreConfig config;
    EXPECT_EQ(setup::installCommand({}, config), "Certificate not generated yet");
    EXPECT_EQ(setup::installCommand("/home/o'neil/.morvalen-proxy/ca-cert.pem", config),
              "sudo install -m 0644 '/home/o'\\''neil/.morvalen-proxy/ca-cert.pem' "
              "'/usr/local/share/ca-certificates/morvalen-proxy.crt' && sudo update-ca-certificates && "
              "mkdir -p ~/.pki/nssdb && { [ -f ~/.pki/nssdb/cert9.db ] || "
              "certutil -d sql:$HOME/.pki/nssdb -N --empty-password; } && "
              "certutil -d sql:$HOME/.pki/nssdb -A -t C,, -n 'Morvalen Proxy Root CA' -i "
              "'/home/o'\\''neil/.morvalen-proxy/ca-cert.pem'");
    // The quoted text, read back by a real shell, is the path again.
    const std::string path = "/tmp/a b/$(x)/'q'";
    const auto read = setup::runCommand({"sh", "-c", "printf %s " + setup::shellQuoted(path)});
    EXPECT_EQ(read.out, path);
}

}  // namespace
}  // namespace morvalen::test
