// volmarks: the monitor, started by a scheduler on every node. Takes no arguments.

#include "monitorrun.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    return kestrom::monitor::Main(QCoreApplication::applicationDirPath());
}
