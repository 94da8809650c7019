#include "support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Every suite runs inside a Qt application so that network replies and signals have an event loop.
// Each suite process gets its own product root and log file before anything touches them.
int main(int argc, char** argv)
{
    ornistest::PrepareProcessHome();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
