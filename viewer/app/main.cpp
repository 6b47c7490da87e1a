// volmarkc: the administrator's viewer of the central database.
#include "icons.h"
#include "kestromc.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(kestrom::icons::windowIcon());
    KestromC window;
    QObject::connect(&window, &KestromC::programEnded, &app, &QCoreApplication::quit);
    if (!window.Form_Load()) {
        return 0; // a second start, or no database to look at: its message has been shown
    }
    return QApplication::exec();
}
