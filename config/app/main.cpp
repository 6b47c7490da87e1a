// volmark: points this node at the central database and sets its directory level.
#include "frmkeszmonconf.h"
#include "icons.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(kestrom::icons::windowIcon());
    frmKeszMonConf window;
    if (window.hasEnded()) {
        return 1; // the start-up failed and its message has been shown
    }
    QObject::connect(&window, &frmKeszMonConf::programEnded, &app, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}
