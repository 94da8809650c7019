// An application using the cloud client: prints a component's specifications.
// Usage: catalogue-client <project> <component> <version>
// Reads ORNIS_STRUCTURE_ENDPOINT and ORNIS_TOKEN from the environment.
#include "catalogue.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

// The exit code is 2 for wrong arguments, 1 when the fetch fails and 0 otherwise, also when the
// component has no specifications.
int main(int argc, char** argv)
{
    // Has to exist before FetchSpecifications runs, because the event loop and timer there depend
    // on it.
    QCoreApplication app(argc, argv);
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: catalogue-client <project> <component> <version>\n");
        return 2;
    }
    bool isNumber = false;
    // The flag turns false for "2x", "1.5" or a number too large for int; "0" does parse and is
    // refused by the lower bound instead.
    const int version = QString::fromLocal8Bit(argv[3]).toInt(&isNumber);
    if (!isNumber || version < 1)
    {
        std::fprintf(stderr, "catalogue-client: the version is a whole number from 1: %s\n", argv[3]);
        return 2;
    }
    std::vector<SpecificationSummary> specifications;
    std::wstring error;
    if (!FetchSpecifications(QString::fromLocal8Bit(argv[1]).toStdWString(),
                             QString::fromLocal8Bit(argv[2]).toStdWString(), version, specifications, error))
    {
        std::fprintf(stderr, "catalogue-client: %s\n", QString::fromStdWString(error).toUtf8().constData());
        return 1;
    }
    for (const auto& specification : specifications)
        std::printf("%s (%zu parameters)\n", QString::fromStdWString(specification.name).toUtf8().constData(),
                    specification.parameterCount);
    return 0;
}
