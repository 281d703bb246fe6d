// kvnet: the desktop program.
//   kvnet            normal start
//   kvnet -auto      started by the autostart entry: the main window starts minimized
#include <QApplication>
#include <QMessageBox>

#include <csignal>

#include "core/KVNet.h"
#include "platform/Paths.h"
#include "ui/KVNetApp.h"

int main(int argc, char** argv) {
    // SIGINT and SIGTERM are read through the event loop; they are blocked before Qt starts
    // any thread, so that no thread receives them instead.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a peer that closes while data is on its way

    QApplication qapp(argc, argv);
    const kv::StartChoice start = kv::ChooseStartMode(argc > 1 ? argv[1] : "");
    QApplication::setApplicationName(start.title);
    if (start.mode != kv::StartMode::kNormal) {
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // nothing to save: signals end it
        QMessageBox::information(nullptr, start.title,
                                 "The installer is not available in this build yet.");
        return 1;
    }

    kvui::KVNetAppOptions options;
    options.programFolder = kv::ProgramFolder();
    options.minimized = start.minimized;
    options.watchSignals = true;
    kvui::KVNetApp app(std::move(options));
    if (!app.Start()) return 1;
    return app.Run();
}
