#include "support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>

// Every suite runs inside a Qt application so that network replies and signals have an event loop.
// Each suite process gets its own product root and log file before anything touches them.
int main(int argc, char** argv)
{
    ornistest::PrepareProcessHome();
    // The machine's proxy would stand between the suites and their peers on loopback: the suites that test
    // proxies set their own.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // No suite may leave a token in any log file it produced.
    const QStringList leaking = ornistest::LogFilesLeakingSecrets();
    for (const QString& file : leaking)
        std::fprintf(stderr, "a token was written in clear to %s\n", file.toUtf8().constData());
    return leaking.isEmpty() ? result : 1;
}
