// kvnet: the desktop program.
#include <QApplication>

#include "ui/TfMain.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kvui::TfMain w;
    w.show();
    return app.exec();
}
