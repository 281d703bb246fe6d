// kvnet: the desktop program.
#include <QApplication>
#include <QMessageBox>

#include "platform/Paths.h"
#include "protocol/KVBlowfish.h"
#include "ui/TfMain.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("Korvanta Net");
    if (!kv::blowfish::SelfTest()) {
        QMessageBox::critical(nullptr, "Error", "Damaged encryption module!");
        return 1;
    }
    kvui::TfMain w(kv::ProgramFolder());
    if (argc > 1 && std::string(argv[1]) == "-auto")
        w.showMinimized();
    else
        w.show();
    return app.exec();
}
